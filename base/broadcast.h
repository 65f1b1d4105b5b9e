// A broadcast channel: every subscriber receives, in order, a copy of every
// item sent after it subscribed. The channel keeps the last `capacity` items
// (256 for service events). A subscriber that falls further behind loses
// the oldest ones: its next receive gives Lagged{n} with the number it
// missed, and the one after that the oldest item still kept.
//
// Senders are copyable; the channel closes with close() or when the last
// sender goes. After the close each subscriber still receives what it had
// not read yet, then Closed. Sending never waits: with no subscriber the
// item is dropped. An item is freed as soon as every subscriber that was
// there when it was sent has read it (or gone).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "base/asio.h"
#include "base/detail/wait_list.h"

namespace raz::base {

struct Lagged {
  std::uint64_t missed = 0;
  friend bool operator==(const Lagged&, const Lagged&) = default;
};

struct Closed {
  friend bool operator==(const Closed&, const Closed&) = default;
};

// What one receive gives: an item, a lag report, or the end.
template <class T>
using Broadcasted = std::variant<T, Lagged, Closed>;

namespace detail {

template <class T>
struct BroadcastState {
  struct Slot {
    std::uint64_t seq = 0;
    std::size_t unread = 0;  // subscribers that still have to read it
    std::optional<T> value;
  };

  explicit BroadcastState(std::size_t cap) : capacity(cap), ring(cap) {}

  std::uint64_t oldest() const { return next > capacity ? next - capacity : 0; }

  // With mu held: what the subscriber at `pos` gets now, if anything.
  std::optional<Broadcasted<T>> poll(std::uint64_t& pos) {
    if (pos < oldest()) {
      Lagged lag{oldest() - pos};
      pos = oldest();
      return Broadcasted<T>(std::in_place_index<1>, lag);
    }
    if (pos < next) {
      Slot& s = ring[pos % capacity];
      ++pos;
      if (--s.unread == 0) {
        Broadcasted<T> out(std::in_place_index<0>, std::move(*s.value));
        s.value.reset();
        return out;
      }
      return Broadcasted<T>(std::in_place_index<0>, *s.value);
    }
    if (closed) return Broadcasted<T>(std::in_place_index<2>);
    return std::nullopt;
  }

  // With mu held: the subscriber at `pos` leaves; it will read nothing more.
  void unsubscribe(std::uint64_t pos) {
    for (std::uint64_t seq = pos < oldest() ? oldest() : pos; seq < next; ++seq) {
      Slot& s = ring[seq % capacity];
      if (--s.unread == 0) s.value.reset();
    }
    --subscribers;
  }

  void close_locked() {
    closed = true;
    waiting.resolve_all([] { return true; });
  }

  std::mutex mu;
  const std::size_t capacity;
  std::vector<Slot> ring;
  std::uint64_t next = 0;  // sequence number of the next item sent
  std::size_t subscribers = 0;
  std::size_t senders = 0;
  bool closed = false;
  WaitList<bool> waiting;  // subscribers waiting for the next item
};

}  // namespace detail

template <class T>
class BroadcastReceiver {
 public:
  BroadcastReceiver(BroadcastReceiver&& o) noexcept : s_(std::move(o.s_)), pos_(o.pos_) {}
  BroadcastReceiver& operator=(BroadcastReceiver&& o) noexcept {
    if (this != &o) {
      leave();
      s_ = std::move(o.s_);
      pos_ = o.pos_;
    }
    return *this;
  }
  BroadcastReceiver(const BroadcastReceiver&) = delete;
  BroadcastReceiver& operator=(const BroadcastReceiver&) = delete;
  ~BroadcastReceiver() { leave(); }

  // The next item, a lag report, or Closed. One task receives at a time.
  asio::awaitable<Broadcasted<T>> receive() {
    for (;;) {
      {
        detail::Locked lock(s_->mu);
        if (auto r = s_->poll(pos_)) co_return std::move(*r);
      }
      auto state = s_;
      std::uint64_t* pos = &pos_;
      auto wait =
          detail::park<bool>(state, std::monostate{}, std::nullopt, false,
                             [state, pos](const std::shared_ptr<detail::Waiter<bool>>& w) -> std::optional<bool> {
                               if (*pos < state->next || state->closed) return true;
                               state->waiting.push(w);
                               return std::nullopt;
                             });
      co_await std::move(wait);
    }
  }

  // What receive() would give now, or nullopt when it would wait.
  std::optional<Broadcasted<T>> try_receive() {
    detail::Locked lock(s_->mu);
    return s_->poll(pos_);
  }

 private:
  template <class>
  friend class BroadcastSender;

  BroadcastReceiver(std::shared_ptr<detail::BroadcastState<T>> s, std::uint64_t pos) : s_(std::move(s)), pos_(pos) {}

  void leave() {
    if (!s_) return;
    std::vector<T> freed;  // destroyed outside the lock
    {
      detail::Locked lock(s_->mu);
      for (std::uint64_t seq = pos_ < s_->oldest() ? s_->oldest() : pos_; seq < s_->next; ++seq) {
        auto& slot = s_->ring[seq % s_->capacity];
        if (slot.unread == 1 && slot.value) freed.push_back(std::move(*slot.value));
      }
      s_->unsubscribe(pos_);
    }
    s_.reset();
  }

  std::shared_ptr<detail::BroadcastState<T>> s_;
  std::uint64_t pos_ = 0;
};

template <class T>
class BroadcastSender {
 public:
  explicit BroadcastSender(std::size_t capacity)
      : s_(std::make_shared<detail::BroadcastState<T>>(capacity == 0 ? 1 : capacity)) {
    s_->senders = 1;
  }
  BroadcastSender(const BroadcastSender& o) : s_(o.s_) {
    detail::Locked lock(s_->mu);
    ++s_->senders;
  }
  BroadcastSender(BroadcastSender&& o) noexcept : s_(std::move(o.s_)) {}
  BroadcastSender& operator=(BroadcastSender o) noexcept {
    std::swap(s_, o.s_);
    return *this;
  }
  ~BroadcastSender() {
    if (!s_) return;
    detail::Locked lock(s_->mu);
    if (--s_->senders == 0) s_->close_locked();
  }

  // A receiver of every item sent from now on (Closed at once when the
  // channel is closed).
  BroadcastReceiver<T> subscribe() {
    detail::Locked lock(s_->mu);
    ++s_->subscribers;
    return BroadcastReceiver<T>(s_, s_->next);
  }

  // Sends a copy to every subscriber; gives how many there are (0: dropped).
  std::size_t send(T item) {
    std::optional<T> overwritten;  // destroyed outside the lock
    detail::Locked lock(s_->mu);
    if (s_->closed || s_->subscribers == 0) return 0;
    auto& slot = s_->ring[s_->next % s_->capacity];
    overwritten = std::move(slot.value);
    slot.seq = s_->next;
    slot.unread = s_->subscribers;
    slot.value.emplace(std::move(item));
    ++s_->next;
    s_->waiting.resolve_all([] { return true; });
    return s_->subscribers;
  }

  void close() {
    detail::Locked lock(s_->mu);
    s_->close_locked();
  }

  std::size_t subscriber_count() const {
    detail::Locked lock(s_->mu);
    return s_->subscribers;
  }

  std::size_t capacity() const { return s_->capacity; }

 private:
  std::shared_ptr<detail::BroadcastState<T>> s_;
};

}  // namespace raz::base
