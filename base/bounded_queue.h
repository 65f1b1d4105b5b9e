// A bounded queue with many senders and one receiver, for tasks on the
// runtime (the outgoing frames of a connection go through one of 32).
//
// make_bounded_queue<T>(n) gives the two ends. Senders are copyable and
// count themselves: when the last one goes, the queue closes. The receiver
// is move-only: when it goes, the queue closes and what it held is dropped.
// close() on either end wakes every waiter: blocked senders fail with
// `closed`; the receiver still gets every item queued before the close and
// then nullopt.
//
// Items leave in the order they were accepted; blocked senders are accepted
// in the order they started waiting. None of the calls blocks a thread.
#pragma once

#include <cassert>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "base/asio.h"
#include "base/clock.h"
#include "base/detail/wait_list.h"

namespace raz::base {

enum class SendStatus {
  sent,       // accepted into the queue (or handed to the waiting receiver)
  full,       // try_send only: no room right now
  closed,     // the queue is closed; the item was dropped
  timed_out,  // no room before the deadline; the item was dropped
};

namespace detail {

template <class T>
struct QueueState {
  explicit QueueState(std::size_t cap) : capacity(cap) {}

  // With mu held: accepts `item` if that is possible without waiting.
  std::optional<SendStatus> offer(T& item) {
    if (closed) return SendStatus::closed;
    if (!receivers.empty()) {
      receivers.resolve_front(std::optional<T>(std::move(item)));
      return SendStatus::sent;
    }
    if (items.size() < capacity && blocked.empty()) {
      items.push_back(std::move(item));
      return SendStatus::sent;
    }
    return std::nullopt;
  }

  // With mu held: the next item, or nullopt (closed and drained) inside the
  // outer optional; the outer one is empty when the receiver must wait.
  std::optional<std::optional<T>> take() {
    if (!items.empty()) {
      std::optional<T> v(std::move(items.front()));
      items.pop_front();
      if (!blocked.empty()) {
        items.push_back(std::move(*blocked.front().payload));
        blocked.resolve_front(SendStatus::sent);
      }
      return v;
    }
    if (closed) return std::optional<T>();
    return std::nullopt;
  }

  void close_locked() {
    closed = true;
    blocked.resolve_all([] { return SendStatus::closed; });
    receivers.resolve_all([] { return std::optional<T>(); });
  }

  std::mutex mu;
  const std::size_t capacity;
  std::deque<T> items;
  bool closed = false;
  std::size_t senders = 0;
  WaitList<SendStatus, std::optional<T>> blocked;  // senders waiting for room, with their item
  WaitList<std::optional<T>> receivers;
};

}  // namespace detail

template <class T>
class QueueReceiver;

template <class T>
class QueueSender {
 public:
  QueueSender(const QueueSender& o) : s_(o.s_) { retain(); }
  QueueSender(QueueSender&& o) noexcept : s_(std::move(o.s_)) {}
  QueueSender& operator=(QueueSender o) noexcept {
    std::swap(s_, o.s_);
    return *this;
  }
  ~QueueSender() { release(); }

  // Waits for room as long as it takes (or until the queue closes).
  asio::awaitable<SendStatus> send(T item) { return send_impl(std::move(item), std::nullopt); }

  // Waits for room, but not past `deadline`: then `timed_out`.
  asio::awaitable<SendStatus> send(T item, Clock::time_point deadline) { return send_impl(std::move(item), deadline); }

  // Never waits: `full` when there is no room now.
  SendStatus try_send(T item) {
    detail::Locked lock(s_->mu);
    if (auto r = s_->offer(item)) return *r;
    return SendStatus::full;
  }

  void close() {
    detail::Locked lock(s_->mu);
    s_->close_locked();
  }

  bool is_closed() const {
    detail::Locked lock(s_->mu);
    return s_->closed;
  }

  std::size_t capacity() const { return s_->capacity; }

 private:
  template <class>
  friend class QueueReceiver;
  template <class U>
  friend std::pair<QueueSender<U>, QueueReceiver<U>> make_bounded_queue(std::size_t);

  explicit QueueSender(std::shared_ptr<detail::QueueState<T>> s) : s_(std::move(s)) { retain(); }

  void retain() {
    detail::Locked lock(s_->mu);
    ++s_->senders;
  }
  void release() {
    if (!s_) return;
    detail::Locked lock(s_->mu);
    if (--s_->senders == 0) s_->close_locked();
  }

  asio::awaitable<SendStatus> send_impl(T item, std::optional<Clock::time_point> deadline) {
    {
      detail::Locked lock(s_->mu);
      if (auto r = s_->offer(item)) co_return *r;
      if (deadline && *deadline <= Clock::now()) co_return SendStatus::timed_out;
    }
    auto state = s_;
    auto wait = detail::park<SendStatus>(
        state, std::optional<T>(std::move(item)), deadline, SendStatus::timed_out,
        [state](const std::shared_ptr<detail::Waiter<SendStatus, std::optional<T>>>& w) -> std::optional<SendStatus> {
          if (auto r = state->offer(*w->payload)) return r;
          state->blocked.push(w);
          return std::nullopt;
        });
    co_return co_await std::move(wait);
  }

  std::shared_ptr<detail::QueueState<T>> s_;
};

template <class T>
class QueueReceiver {
 public:
  QueueReceiver(QueueReceiver&& o) noexcept : s_(std::move(o.s_)) {}
  QueueReceiver& operator=(QueueReceiver&& o) noexcept {
    if (this != &o) {
      drop();
      s_ = std::move(o.s_);
    }
    return *this;
  }
  QueueReceiver(const QueueReceiver&) = delete;
  QueueReceiver& operator=(const QueueReceiver&) = delete;
  ~QueueReceiver() { drop(); }

  // The next item; nullopt once the queue is closed and drained. Only one
  // task receives at a time.
  asio::awaitable<std::optional<T>> receive() {
    {
      detail::Locked lock(s_->mu);
      if (auto r = s_->take()) co_return std::move(*r);
    }
    auto state = s_;
    auto wait = detail::park<std::optional<T>>(
        state, std::monostate{}, std::nullopt, std::optional<T>(),
        [state](const std::shared_ptr<detail::Waiter<std::optional<T>>>& w) -> std::optional<std::optional<T>> {
          if (auto r = state->take()) return r;
          state->receivers.push(w);
          return std::nullopt;
        });
    co_return co_await std::move(wait);
  }

  // The next item if one is queued now.
  std::optional<T> try_receive() {
    detail::Locked lock(s_->mu);
    if (auto r = s_->take()) return std::move(*r);
    return std::nullopt;
  }

  void close() {
    detail::Locked lock(s_->mu);
    s_->close_locked();
  }

  bool is_closed() const {
    detail::Locked lock(s_->mu);
    return s_->closed;
  }

  // Items waiting in the queue (not counting blocked senders).
  std::size_t size() const {
    detail::Locked lock(s_->mu);
    return s_->items.size();
  }

 private:
  template <class U>
  friend std::pair<QueueSender<U>, QueueReceiver<U>> make_bounded_queue(std::size_t);

  explicit QueueReceiver(std::shared_ptr<detail::QueueState<T>> s) : s_(std::move(s)) {}

  void drop() {
    if (!s_) return;
    std::deque<T> dropped;
    {
      detail::Locked lock(s_->mu);
      s_->close_locked();
      dropped.swap(s_->items);
    }
    s_.reset();
  }

  std::shared_ptr<detail::QueueState<T>> s_;
};

// A queue that holds at most `capacity` items (at least 1).
template <class T>
std::pair<QueueSender<T>, QueueReceiver<T>> make_bounded_queue(std::size_t capacity) {
  auto s = std::make_shared<detail::QueueState<T>>(capacity == 0 ? 1 : capacity);
  return {QueueSender<T>(s), QueueReceiver<T>(s)};
}

}  // namespace raz::base
