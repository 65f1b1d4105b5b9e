// The parking machinery under the channels and the lock: a coroutine that
// cannot go on parks itself as a Waiter in one of its primitive's WaitLists
// and is resumed exactly once, by whichever comes first: the primitive (under
// its mutex, handing over a result), its deadline, or a cancellation of the
// awaiting task. All three decide under the primitive's mutex, so a value
// that was handed over is never also reported as timed out or cancelled.
//
// A resumed coroutine always continues through its own executor (never
// inline on the thread that resolved it), so a primitive may resolve waiters
// while holding its mutex. Handing a resumption to the executor is itself
// put off until the primitive's mutex is released (see `Locked`): an
// executor whose context has shut down destroys the handler on the spot,
// and the coroutine frame it owns may well lock the same primitive on its
// way out.
#pragma once

#include <chrono>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "base/asio.h"
#include "base/clock.h"

namespace raz::base::detail {

template <class R, class P>
class WaitList;

// Work put off until the thread holds no primitive's mutex.
class Deferred {
 public:
  virtual ~Deferred() = default;
  virtual void run() = 0;
};

struct DeferredWork {
  int depth = 0;  // primitive mutexes this thread holds
  std::vector<std::unique_ptr<Deferred>> queue;
};

inline DeferredWork& deferred_work() {
  thread_local DeferredWork work;
  return work;
}

// Runs `f` now, or when this thread lets go of the last primitive mutex it
// holds.
template <class F>
void run_unlocked(F f) {
  struct Fn final : Deferred {
    explicit Fn(F g) : f(std::move(g)) {}
    void run() override { f(); }
    F f;
  };
  auto& work = deferred_work();
  if (work.depth == 0) {
    f();
    return;
  }
  work.queue.push_back(std::make_unique<Fn>(std::move(f)));
}

// The lock every primitive takes on its mutex: on release it runs the work
// put off while it (and any lock around it) was held.
class Locked {
 public:
  explicit Locked(std::mutex& m) : lock_(m) { ++deferred_work().depth; }
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;
  ~Locked() {
    lock_.unlock();
    auto& work = deferred_work();
    if (--work.depth != 0) return;
    while (!work.queue.empty()) {
      auto batch = std::move(work.queue);
      work.queue.clear();
      for (auto& d : batch) d->run();
    }
  }

 private:
  std::unique_lock<std::mutex> lock_;
};

// One parked coroutine. R is what it is resumed with; P is what it brought
// along (for example the item a blocked sender hands over). Every member is
// guarded by the owning primitive's mutex.
template <class R, class P = std::monostate>
class Waiter {
 public:
  virtual ~Waiter() = default;

  P payload{};

  bool parked() const { return list_ != nullptr; }

  // Takes the waiter out of its list and resumes it; false when it was
  // resolved already. The caller holds the owner's mutex and a reference to
  // the waiter (the list's own reference goes here).
  bool withdraw(std::error_code ec, R r) {
    if (list_ == nullptr) return false;
    WaitList<R, P>* list = list_;
    list->erase(*this, ec, std::move(r));
    return true;
  }

 private:
  friend class WaitList<R, P>;
  virtual void resume(std::error_code ec, R r) = 0;
  virtual void stop_timer() = 0;

  WaitList<R, P>* list_ = nullptr;
  typename std::list<std::shared_ptr<Waiter>>::iterator pos_{};
};

// Waiters in arrival order. Not locked itself: the owner's mutex guards it.
template <class R, class P = std::monostate>
class WaitList {
 public:
  using Node = std::shared_ptr<Waiter<R, P>>;

  WaitList() = default;
  WaitList(const WaitList&) = delete;
  WaitList& operator=(const WaitList&) = delete;
  ~WaitList() {
    for (auto& n : q_) n->list_ = nullptr;
  }

  bool empty() const { return q_.empty(); }
  std::size_t size() const { return q_.size(); }
  Waiter<R, P>& front() { return *q_.front(); }

  void push(Node n) {
    Waiter<R, P>* w = n.get();
    w->pos_ = q_.insert(q_.end(), std::move(n));
    w->list_ = this;
  }

  // Resumes the first waiter with r.
  void resolve_front(R r) {
    Node n = std::move(q_.front());
    q_.pop_front();
    finish(*n, {}, std::move(r));
  }

  // Resumes every waiter, each with a fresh make().
  template <class Make>
  void resolve_all(Make make) {
    while (!q_.empty()) resolve_front(make());
  }

 private:
  friend class Waiter<R, P>;

  void erase(Waiter<R, P>& w, std::error_code ec, R r) {
    Node keep = std::move(*w.pos_);
    q_.erase(w.pos_);
    finish(w, ec, std::move(r));
  }

  static void finish(Waiter<R, P>& w, std::error_code ec, R r) {
    w.list_ = nullptr;
    w.stop_timer();
    w.resume(ec, std::move(r));
  }

  std::list<Node> q_;
};

template <class R, class P, class Handler>
class WaiterFor final : public Waiter<R, P> {
 public:
  WaiterFor(Handler h, P p)
      : handler_(std::move(h)),
        work_(asio::prefer(asio::get_associated_executor(*handler_), asio::execution::outstanding_work.tracked)) {
    this->payload = std::move(p);
  }

  Handler& handler() { return *handler_; }
  std::optional<asio::steady_timer> timer;

 private:
  void resume(std::error_code ec, R r) override {
    run_unlocked([work = work_, h = std::move(*handler_), ec, r = std::move(r), task = task_]() mutable {
#if defined(ASIO_CUSTOM_HANDLER_TRACKING)
      // The resumption goes on as the waiting task, not as whichever task
      // let it go: the stall detector names the steps after it.
      const char* outer = steps::exchange_current(task);
#endif
      asio::post(work, [h = std::move(h), ec, r = std::move(r)]() mutable { std::move(h)(ec, std::move(r)); });
#if defined(ASIO_CUSTOM_HANDLER_TRACKING)
      steps::exchange_current(outer);
#endif
    });
    handler_.reset();
  }
  void stop_timer() override {
    if (timer) timer->cancel();
  }

  std::optional<Handler> handler_;
  // The name of the task that parked (test builds; see base/runtime.h).
#if defined(ASIO_CUSTOM_HANDLER_TRACKING)
  const char* task_ = steps::current();
#else
  const char* task_ = nullptr;
#endif
  std::decay_t<decltype(asio::prefer(asio::get_associated_executor(std::declval<Handler&>()),
                                     asio::execution::outstanding_work.tracked))>
      work_;
};

// Parks the calling coroutine on a primitive whose shared state `state` has
// a member `std::mutex mu`. `reg` runs with `mu` held and the new waiter:
// it returns a result at once (the waiter is then not parked), or pushes the
// waiter onto one of the state's lists and returns nullopt. With a deadline
// the waiter is resumed with `on_deadline` when still parked at that time.
// A cancellation of the awaiting task resumes it with operation_aborted,
// which ends the await the way every cancelled Asio operation does.
// Callers make the awaitable in a statement of its own and await it after
// (`reg` is a lambda with captures: see the g++ note in base/runtime.h).
template <class R, class P, class State, class Register>
auto park(std::shared_ptr<State> state, P payload, std::optional<Clock::time_point> deadline, R on_deadline,
          Register reg) {
  static_assert(std::is_default_constructible_v<R>);
  auto init = [](auto handler, std::shared_ptr<State> state, P payload, std::optional<Clock::time_point> deadline,
                 R on_deadline, Register reg) {
    using H = decltype(handler);
    using Node = WaiterFor<R, P, H>;
    auto node = std::make_shared<Node>(std::move(handler), std::move(payload));
    std::weak_ptr<Node> weak = node;
    auto slot = asio::get_associated_cancellation_slot(node->handler());
    auto ex = asio::get_associated_executor(node->handler());

    Locked lock(state->mu);
    std::shared_ptr<Waiter<R, P>> base = node;
    if (std::optional<R> now = reg(base)) {
      // Not parked: resume with the result straight away (still posted).
      WaitList<R, P> once;
      once.push(std::move(base));
      once.resolve_front(std::move(*now));
      return;
    }
    if (deadline) {
      node->timer.emplace(ex, *deadline);
      node->timer->async_wait([state, weak, on_deadline = std::move(on_deadline)](std::error_code ec) mutable {
        if (ec) return;  // stopped because the waiter was resolved
        if (auto n = weak.lock()) {
          Locked lock(state->mu);
          n->withdraw({}, std::move(on_deadline));
        }
      });
    }
    if (slot.is_connected()) {
      slot.assign([state, weak](asio::cancellation_type) {
        if (auto n = weak.lock()) {
          Locked lock(state->mu);
          n->withdraw(asio::error::operation_aborted, R{});
        }
      });
    }
  };
  return asio::async_initiate<const asio::use_awaitable_t<>&, void(std::error_code, R)>(
      std::move(init), asio::use_awaitable, std::move(state), std::move(payload), deadline, std::move(on_deadline),
      std::move(reg));
}

}  // namespace raz::base::detail
