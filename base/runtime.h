// The asynchronous runtime: one io_context run by a set of worker threads,
// with the blocking pool beside it (base/blocking_pool.h).
//
// Every task runs on a strand of its own, so the steps of one task never run
// on two workers at once; in particular the cancellation that the awaitable
// operators (and with_timeout) send to the losing branch arrives in the
// branch's own sequence.
//
// Exceptions stay inside tasks: spawn() reports one that escapes a task on
// standard error, block_on() turns it into a failure.
//
// A worker's step (one handler, or a coroutine from one resumption to its
// next suspension) must be short: work that reads or writes files, or may
// take more than a millisecond, goes to the blocking pool. Test builds
// (RAZ_TEST_SEAMS) watch for this: a thread watches every worker, and a step
// that keeps one busy for more than 50 ms (200 ms under the sanitizers;
// RAZ_TEST_STALL_MS sets another limit, 0 turns the watch off) is reported
// with the name of its task (the name given to spawn(), which the task's
// timers, posts, blocking jobs and the waits it is woken from carry on) and
// its handler's type. A step's time is its own: the processor time it used
// plus the time it sat blocked inside a system call (a read, a lock, a
// sleep); time the worker spent waiting for a processor, however long on a
// loaded machine, is not counted. The test programs fail the running test
// on a report (base/stall_reports.h).
//
// A g++ 12 fault to keep clear of in every coroutine: a temporary lambda
// whose captures need destroying (a string, a shared_ptr, a future...), or
// any other brace-initialised temporary of that kind, written inside a
// co_await expression that suspends is destroyed twice. Make the awaitable
// in a statement of its own and await it after:
//     auto job = run_blocking([path] { return read_file(path); });
//     auto text = co_await std::move(job);
// Lambdas that capture only references or pointers, and copies of named
// objects, are not affected.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <exception>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/asio.h"
#include "base/error.h"

namespace raz::base {

namespace detail {

template <class T>
struct IsResult : std::false_type {};
template <class T>
struct IsResult<expected<T, Error>> : std::true_type {};

// Result<T> for a plain T, T itself when it is a Result already.
template <class T>
struct AsResult {
  using type = Result<T>;
};
template <class T>
struct AsResult<expected<T, Error>> {
  using type = expected<T, Error>;
};
template <>
struct AsResult<void> {
  using type = Result<void>;
};

std::string describe_exception(const std::exception_ptr& e);
bool is_cancellation(const std::exception_ptr& e);
void report_task_failure(const std::exception_ptr& e);

}  // namespace detail

template <class T>
using AsResult = typename detail::AsResult<T>::type;

// How long a step may keep a worker busy before the detector reports it;
// zero when nothing watches (builds without RAZ_TEST_SEAMS, or turned off).
std::chrono::milliseconds stall_limit();

#if defined(ASIO_CUSTOM_HANDLER_TRACKING)
// Test builds: the calling worker's processor clock, as the detector reads
// it, jumps ahead by `amount` and stays ahead (what a virtual machine's
// pause does to it). Nothing on a thread that is no worker.
void jump_worker_cpu_clock(std::chrono::nanoseconds amount);
#endif

namespace detail {

// While it lives, what the calling thread hands to the runtime belongs to
// the task `name` (test builds only; an empty name changes nothing).
class TaskName {
 public:
  explicit TaskName(std::string_view name);
  ~TaskName();
  TaskName(const TaskName&) = delete;
  TaskName& operator=(const TaskName&) = delete;

 private:
  const char* outer_ = nullptr;
  bool set_ = false;
};

}  // namespace detail

// Starts `task` on a new strand of `ex`'s context and lets it run on its own.
// An exception that ends the task is reported on standard error (a
// cancellation is not reported). `name` names the task in stall reports.
template <class T>
void spawn_detached(const asio::any_io_executor& ex, asio::awaitable<T> task, std::string_view name = {}) {
  detail::TaskName named(name);
  asio::co_spawn(asio::make_strand(ex), std::move(task), [](std::exception_ptr e, auto&&...) {
    if (e && !detail::is_cancellation(e)) detail::report_task_failure(e);
  });
}

class Runtime {
 public:
  // 0 worker threads means the hardware concurrency, at least 2; 0 blocking
  // threads means the same count, at least 4.
  explicit Runtime(std::size_t worker_threads = 0, std::size_t blocking_threads = 0);
  ~Runtime();  // stop() and join()

  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Starts the worker threads (once; later calls do nothing).
  void start();
  // Ends the event loop: workers return after their current step; tasks
  // that were still suspended stay unfinished. block_on() callers waiting
  // on the runtime are released with a failure.
  void stop();
  // Waits for the worker threads to end (after stop()).
  void join();
  // stop(), then waits at most `limit` for the workers and the blocking
  // pool's running jobs to end (no further job starts); joins the workers
  // and answers true when all of them did (one still busy past the limit is
  // left running).
  bool stop_and_join_for(std::chrono::milliseconds limit);

  std::size_t worker_count() const { return worker_count_; }
  bool running_in_worker() const { return io_.get_executor().running_in_this_thread(); }
  bool stopped() const { return stopping_.load(); }

  asio::io_context& context() { return io_; }
  asio::any_io_executor executor() { return io_.get_executor(); }
  asio::thread_pool& blocking_pool() { return *pool_; }

  // Starts a detached task on a strand of its own; `name` names it in stall
  // reports.
  template <class T>
  void spawn(asio::awaitable<T> task, std::string_view name = {}) {
    spawn_detached(executor(), std::move(task), name);
  }

  // Runs `task` on the runtime and waits for it on the calling thread, which
  // must not be a worker of this runtime. Gives the task's value as a
  // Result (a task that yields a Result gives that Result), or a failure
  // when the task threw or the runtime stopped first.
  template <class T>
  AsResult<T> block_on(asio::awaitable<T> task);

 private:
  bool wait_ready(std::future<void>& ready) const;

  std::size_t worker_count_;
  mutable asio::io_context io_;  // mutable: asking which thread runs it changes nothing
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_;
  std::unique_ptr<asio::thread_pool> pool_;
  std::vector<std::thread> workers_;
  std::atomic<bool> started_{false};
  std::atomic<std::size_t> running_{0};  // workers not yet returned
  std::atomic<bool> stopping_{false};
};

template <class T>
AsResult<T> Runtime::block_on(asio::awaitable<T> task) {
  using R = AsResult<T>;
  if (running_in_worker()) return fail("block_on called on a worker of the same runtime");
  if (stopped()) return fail("the runtime has stopped");
  if (!started_.load()) return fail("the runtime has not been started");

  // Shared with the completion handler, which may outlive this call when the
  // runtime stops first.
  struct Slot {
    std::promise<void> ready;
    std::optional<R> result;
  };
  auto slot = std::make_shared<Slot>();
  std::future<void> ready = slot->ready.get_future();
  asio::co_spawn(asio::make_strand(io_), std::move(task), [slot](std::exception_ptr e, auto&&... value) {
    if (e) slot->result.emplace(fail(detail::describe_exception(e)));
    else slot->result.emplace(std::forward<decltype(value)>(value)...);
    slot->ready.set_value();
  });
  if (!wait_ready(ready)) return fail("the runtime stopped before the task finished");
  return std::move(*slot->result);
}

}  // namespace raz::base
