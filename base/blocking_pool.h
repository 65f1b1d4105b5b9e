// The blocking pool: an asio::thread_pool beside the runtime's io_context,
// for work that blocks (files, processes, dialogs, hashing). A task hands a
// function to the pool with `co_await run_blocking(std::move(job))` and
// continues on its own executor with the job's result; no worker of the
// runtime waits meanwhile.
//
// Name the function first (`auto job = [...] { ... };`): g++ 12 may destroy
// a lambda with captures that is made inside the co_await expression twice,
// which corrupts the heap when it captures a string or a container.
//
// The function's value comes back as a Result (a function that returns a
// Result gives that Result); an exception it throws comes back as a failure
// carrying the exception's text and never crosses into the task.
//
// run_blocking does not react to cancellation: once started, the function
// runs to its end and the awaiting task resumes only then. Work that must be
// stopped at a deadline needs a deadline of its own (as process waits have).
#pragma once

#include <atomic>
#include <chrono>
#include <exception>
#include <functional>
#include <type_traits>
#include <utility>

#include "base/asio.h"
#include "base/error.h"
#include "base/runtime.h"

namespace raz::base {

// Makes `pool` the blocking pool of tasks that run on `ctx` (a Runtime does
// this for its own context). The pool must outlive the context's tasks.
void attach_blocking_pool(asio::execution_context& ctx, asio::thread_pool& pool);

namespace detail {

class BlockingPoolService : public asio::execution_context::service {
 public:
  static inline asio::execution_context::id id;

  BlockingPoolService(asio::execution_context& ctx, asio::thread_pool& pool)
      : asio::execution_context::service(ctx), pool_(&pool) {}
  // Only for Asio's use_service, which is asked only once the service exists.
  explicit BlockingPoolService(asio::execution_context& ctx) : asio::execution_context::service(ctx) {}
  asio::thread_pool* pool() { return pool_; }

  // A job calls enter() before its function and leave() after it; once
  // end_jobs() has begun, enter() refuses and the function is not run.
  bool enter() {
    busy_.fetch_add(1);
    if (!ending_.load()) return true;
    busy_.fetch_sub(1);
    return false;
  }
  void leave() { busy_.fetch_sub(1); }
  // Starts no further job and waits until `until` for the running ones to
  // end; answers whether they all did.
  bool end_jobs(std::chrono::steady_clock::time_point until);

 private:
  void shutdown() override {}
  asio::thread_pool* pool_ = nullptr;
  std::atomic<bool> ending_{false};
  std::atomic<std::size_t> busy_{0};
};

// The blocking pool's service of the executor's context; null without one.
template <class Executor>
BlockingPoolService* blocking_service_of(const Executor& ex) {
  asio::execution_context& ctx = asio::query(ex, asio::execution::context);
  if (!asio::has_service<BlockingPoolService>(ctx)) return nullptr;
  return &asio::use_service<BlockingPoolService>(ctx);
}

template <class R, class F>
R invoke_catching(F& fn) noexcept {
  try {
    if constexpr (std::is_void_v<std::invoke_result_t<F&>>) {
      std::invoke(fn);
      return R();
    } else {
      return R(std::invoke(fn));
    }
  } catch (...) {
    return fail(describe_exception(std::current_exception()));
  }
}

inline constexpr const char* kNoBlockingPool = "no blocking pool is attached to this executor";
inline constexpr const char* kRuntimeEnded = "the runtime has ended";

}  // namespace detail

// Runs `fn` on the blocking pool of the awaiting task's runtime.
template <class F>
auto run_blocking(F fn) {
  using R = AsResult<std::invoke_result_t<F&>>;
  auto init = [](auto handler, F fn) {
    auto ex = asio::get_associated_executor(handler);
    auto work = asio::prefer(ex, asio::execution::outstanding_work.tracked);
    detail::BlockingPoolService* jobs = detail::blocking_service_of(ex);
    asio::thread_pool* pool = jobs ? jobs->pool() : nullptr;
    if (pool == nullptr) {
      asio::post(work, [h = std::move(handler)]() mutable { std::move(h)(R(fail(detail::kNoBlockingPool))); });
      return;
    }
    asio::post(*pool, [h = std::move(handler), fn = std::move(fn), work, jobs]() mutable {
      // A job that would start while the runtime ends is not run: what it
      // reads (static objects among them) may be going. Its task is handed
      // back to its context, which no longer runs, like every other.
      if (!jobs->enter()) {
        asio::post(work, [h = std::move(h)]() mutable { std::move(h)(R(fail(detail::kRuntimeEnded))); });
        return;
      }
      R r = detail::invoke_catching<R>(fn);
      jobs->leave();
      asio::post(work, [h = std::move(h), r = std::move(r)]() mutable { std::move(h)(std::move(r)); });
    });
  };
  return asio::async_initiate<const asio::use_awaitable_t<>&, void(R)>(std::move(init), asio::use_awaitable,
                                                                       std::move(fn));
}

}  // namespace raz::base
