// A one-shot channel: one value from one producer to one awaiting consumer
// (the reply to one request). Both ends are move-only.
//
// The consumer's receive() gives the value, or nullopt ("closed") when the
// producer went away without sending. The producer can ask whether the
// consumer is gone, and send() tells whether the value was delivered.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "base/asio.h"
#include "base/detail/wait_list.h"

namespace raz::base {

namespace detail {

template <class T>
struct OneShotState {
  // With mu held: the outcome if there is one (nullopt inside: closed).
  std::optional<std::optional<T>> poll() {
    if (value) {
      std::optional<T> v = std::move(value);
      value.reset();
      return v;
    }
    if (!sender_alive) return std::optional<T>();
    return std::nullopt;
  }

  std::mutex mu;
  std::optional<T> value;
  bool sender_alive = true;
  bool receiver_alive = true;
  WaitList<std::optional<T>> waiting;
};

}  // namespace detail

template <class T>
class OneShotReceiver;

template <class T>
class OneShotSender {
 public:
  OneShotSender(OneShotSender&& o) noexcept : s_(std::move(o.s_)) {}
  OneShotSender& operator=(OneShotSender&& o) noexcept {
    if (this != &o) {
      drop();
      s_ = std::move(o.s_);
    }
    return *this;
  }
  OneShotSender(const OneShotSender&) = delete;
  OneShotSender& operator=(const OneShotSender&) = delete;
  ~OneShotSender() { drop(); }

  // Delivers the value; false (and the value is dropped) when the receiver
  // is gone or a value was sent already. Never waits.
  bool send(T value) {
    if (!s_) return false;
    auto s = std::move(s_);
    detail::Locked lock(s->mu);
    s->sender_alive = false;
    if (!s->receiver_alive) return false;
    if (!s->waiting.empty()) {
      s->waiting.resolve_front(std::optional<T>(std::move(value)));
    } else {
      s->value.emplace(std::move(value));
    }
    return true;
  }

  // True when nobody will receive any more: the receiver was dropped (or
  // this sender has sent already).
  bool is_closed() const {
    if (!s_) return true;
    detail::Locked lock(s_->mu);
    return !s_->receiver_alive;
  }

 private:
  template <class U>
  friend std::pair<OneShotSender<U>, OneShotReceiver<U>> make_oneshot();

  explicit OneShotSender(std::shared_ptr<detail::OneShotState<T>> s) : s_(std::move(s)) {}

  void drop() {
    if (!s_) return;
    detail::Locked lock(s_->mu);
    s_->sender_alive = false;
    s_->waiting.resolve_all([] { return std::optional<T>(); });
  }

  std::shared_ptr<detail::OneShotState<T>> s_;
};

template <class T>
class OneShotReceiver {
 public:
  OneShotReceiver(OneShotReceiver&& o) noexcept : s_(std::move(o.s_)) {}
  OneShotReceiver& operator=(OneShotReceiver&& o) noexcept {
    if (this != &o) {
      drop();
      s_ = std::move(o.s_);
    }
    return *this;
  }
  OneShotReceiver(const OneShotReceiver&) = delete;
  OneShotReceiver& operator=(const OneShotReceiver&) = delete;
  ~OneShotReceiver() { drop(); }

  // The value, or nullopt when the sender went away without sending (also
  // on a second call after the value was taken).
  asio::awaitable<std::optional<T>> receive() {
    {
      detail::Locked lock(s_->mu);
      if (auto r = s_->poll()) co_return std::move(*r);
    }
    auto state = s_;
    auto wait = detail::park<std::optional<T>>(
        state, std::monostate{}, std::nullopt, std::optional<T>(),
        [state](const std::shared_ptr<detail::Waiter<std::optional<T>>>& w) -> std::optional<std::optional<T>> {
          if (auto r = state->poll()) return r;
          state->waiting.push(w);
          return std::nullopt;
        });
    co_return co_await std::move(wait);
  }

  // The value if it has arrived; nullopt when it has not or never will.
  std::optional<T> try_receive() {
    detail::Locked lock(s_->mu);
    if (auto r = s_->poll()) return std::move(*r);
    return std::nullopt;
  }

  // True when a receive() would not wait (a value is there, or the sender
  // is gone).
  bool is_ready() const {
    detail::Locked lock(s_->mu);
    return s_->value.has_value() || !s_->sender_alive;
  }

 private:
  template <class U>
  friend std::pair<OneShotSender<U>, OneShotReceiver<U>> make_oneshot();

  explicit OneShotReceiver(std::shared_ptr<detail::OneShotState<T>> s) : s_(std::move(s)) {}

  void drop() {
    if (!s_) return;
    std::optional<T> dropped;  // destroyed outside the lock
    {
      detail::Locked lock(s_->mu);
      s_->receiver_alive = false;
      dropped = std::move(s_->value);
      s_->value.reset();
    }
    s_.reset();
  }

  std::shared_ptr<detail::OneShotState<T>> s_;
};

template <class T>
std::pair<OneShotSender<T>, OneShotReceiver<T>> make_oneshot() {
  auto s = std::make_shared<detail::OneShotState<T>>();
  return {OneShotSender<T>(s), OneShotReceiver<T>(s)};
}

}  // namespace raz::base
