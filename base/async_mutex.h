// An asynchronous lock for tasks: `auto guard = co_await m.lock();` waits
// without blocking a thread, and the guard releases the lock when it goes.
// Waiters acquire the lock in the order they asked for it: on release the
// lock passes straight to the first waiter, so a newcomer never overtakes.
// A waiter whose task is cancelled leaves the line without the lock.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "base/asio.h"
#include "base/detail/wait_list.h"

namespace raz::base {

namespace detail {

struct AsyncMutexState {
  std::mutex mu;
  bool locked = false;
  WaitList<bool> waiting;

  void unlock() {
    detail::Locked lock(mu);
    if (!waiting.empty()) waiting.resolve_front(true);  // ownership passes to the first waiter
    else locked = false;
  }
};

}  // namespace detail

class AsyncMutex {
 public:
  class Guard {
   public:
    Guard(Guard&& o) noexcept : s_(std::move(o.s_)) {}
    Guard& operator=(Guard&& o) noexcept {
      if (this != &o) {
        unlock();
        s_ = std::move(o.s_);
      }
      return *this;
    }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard() { unlock(); }

    bool owns_lock() const { return s_ != nullptr; }

    // Releases the lock early.
    void unlock() {
      if (auto s = std::move(s_)) s->unlock();
    }

   private:
    friend class AsyncMutex;
    explicit Guard(std::shared_ptr<detail::AsyncMutexState> s) : s_(std::move(s)) {}
    std::shared_ptr<detail::AsyncMutexState> s_;
  };

  AsyncMutex() : s_(std::make_shared<detail::AsyncMutexState>()) {}
  AsyncMutex(const AsyncMutex&) = delete;
  AsyncMutex& operator=(const AsyncMutex&) = delete;

  // Waits until the lock is free and takes it, first come first served.
  asio::awaitable<Guard> lock() {
    if (auto g = try_lock()) co_return std::move(*g);
    auto state = s_;
    auto wait = detail::park<bool>(state, std::monostate{}, std::nullopt, false,
                                   [state](const std::shared_ptr<detail::Waiter<bool>>& w) -> std::optional<bool> {
                                     if (!state->locked && state->waiting.empty()) {
                                       state->locked = true;
                                       return true;
                                     }
                                     state->waiting.push(w);
                                     return std::nullopt;
                                   });
    co_await std::move(wait);
    co_return Guard(s_);
  }

  // Takes the lock if it is free and nobody waits for it.
  std::optional<Guard> try_lock() {
    detail::Locked lock(s_->mu);
    if (s_->locked || !s_->waiting.empty()) return std::nullopt;
    s_->locked = true;
    return Guard(s_);
  }

  bool is_locked() const {
    detail::Locked lock(s_->mu);
    return s_->locked;
  }

 private:
  std::shared_ptr<detail::AsyncMutexState> s_;
};

}  // namespace raz::base
