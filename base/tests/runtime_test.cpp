#include "base/runtime.h"

#include <gtest/gtest.h>

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/async_mutex.h"
#include "base/blocking_pool.h"
#include "base/oneshot.h"
#include "base/shutdown.h"
#include "base/stall_reports.h"

namespace raz::base {
namespace {

using namespace std::chrono_literals;

asio::awaitable<int> forty_two() { co_return 42; }
asio::awaitable<Result<int>> failing() { co_return fail("boom"); }
asio::awaitable<int> throwing() {
  throw std::runtime_error("thrown inside");
  co_return 0;
}
asio::awaitable<void> nothing() { co_return; }

TEST(Runtime, BlockOnGivesTheTaskValueAsAResult) {
  Runtime rt;
  rt.start();
  EXPECT_GE(rt.worker_count(), 2u);

  Result<int> v = rt.block_on(forty_two());
  ASSERT_TRUE(v);
  EXPECT_EQ(*v, 42);

  Result<int> f = rt.block_on(failing());  // a Result is passed on, not nested
  ASSERT_FALSE(f);
  EXPECT_EQ(f.error().to_string(), "boom");

  Result<int> t = rt.block_on(throwing());
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error().to_string(), "thrown inside");

  EXPECT_TRUE(rt.block_on(nothing()));
}

TEST(Runtime, BlockOnRefusesToRunOnItsOwnWorker) {
  Runtime rt;
  rt.start();
  auto inner = [](Runtime* rt) -> asio::awaitable<Result<int>> { co_return rt->block_on(forty_two()); };
  Result<int> r = rt.block_on(inner(&rt));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "block_on called on a worker of the same runtime");
}

TEST(Runtime, BlockOnBeforeStartOrAfterStopFails) {
  Runtime rt;
  EXPECT_FALSE(rt.block_on(forty_two()));
  rt.start();
  rt.stop();
  rt.join();
  EXPECT_FALSE(rt.block_on(forty_two()));
}

TEST(Runtime, StopReleasesAWaitingBlockOn) {
  Runtime rt;
  rt.start();
  auto ends = make_oneshot<int>();  // the sender stays, so the receive waits
  auto& rx = ends.second;
  auto forever = [](OneShotReceiver<int>* rx) -> asio::awaitable<std::optional<int>> {
    co_return co_await rx->receive();
  };
  auto waiter = std::async(std::launch::async, [&] { return rt.block_on(forever(&rx)); });
  EXPECT_EQ(waiter.wait_for(100ms), std::future_status::timeout);
  rt.stop();
  ASSERT_EQ(waiter.wait_for(5s), std::future_status::ready);
  Result<std::optional<int>> r = waiter.get();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "the runtime stopped before the task finished");
}

TEST(Runtime, SpawnedTasksRunOnSeveralWorkersAtOnce) {
  // Two tasks that each wait (blocking) for the other can only both finish
  // when two workers run them at the same time.
  ToleratedStalls blocked_on_purpose;
  Runtime rt(2);
  rt.start();
  std::promise<void> a_ran, b_ran;
  std::promise<bool> a_done, b_done;
  auto task = [](std::promise<void>* mine, std::shared_future<void> other,
                 std::promise<bool>* done) -> asio::awaitable<void> {
    mine->set_value();
    done->set_value(other.wait_for(5s) == std::future_status::ready);
    co_return;
  };
  rt.spawn(task(&a_ran, b_ran.get_future().share(), &a_done));
  // b_ran's future was taken above; a_ran's is taken here for b.
  rt.spawn(task(&b_ran, a_ran.get_future().share(), &b_done));
  EXPECT_TRUE(a_done.get_future().get());
  EXPECT_TRUE(b_done.get_future().get());
}

TEST(Runtime, SpawnReportsAFailedTaskOnStandardErrorAndGoesOn) {
  Runtime rt;
  rt.start();
  testing::internal::CaptureStderr();
  rt.spawn(throwing());
  // A later task still runs; the failure went to standard error.
  Result<int> v = rt.block_on(forty_two());
  std::this_thread::sleep_for(200ms);  // the report is written by another worker
  std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(v);
  EXPECT_NE(err.find("thrown inside"), std::string::npos) << err;
}

TEST(Runtime, StopAndJoinForEndsIdleWorkersAndLeavesABusyOneRunning) {
  {
    Runtime rt(3);
    rt.start();
    EXPECT_TRUE(rt.stop_and_join_for(2s));
    EXPECT_TRUE(rt.stopped());
  }
  // A worker inside a step that does not end in time is left to finish it.
  ToleratedStalls blocked_on_purpose;
  Runtime rt(2);
  rt.start();
  std::promise<void> entered, release;
  auto busy = [](std::promise<void>* entered, std::shared_future<void> release) -> asio::awaitable<void> {
    entered->set_value();
    release.wait();
    co_return;
  };
  std::shared_future<void> released = release.get_future().share();
  rt.spawn(busy(&entered, released));
  entered.get_future().wait();
  EXPECT_FALSE(rt.stop_and_join_for(50ms));
  release.set_value();
  EXPECT_TRUE(rt.stop_and_join_for(5s));
}

// --- the steps that end background work before main returns ---

TEST(ShutdownSteps, RunOnceLatestFirstAndALateStepRunsAtOnce) {
  ShutdownSteps steps;
  std::string order;
  steps.add([&] { order += 'a'; });
  steps.add([&] { order += 'b'; });
  steps.run();
  steps.run();
  EXPECT_EQ(order, "ba");
  steps.add([&] { order += 'c'; });
  EXPECT_EQ(order, "bac");
}

// --- the blocking pool ---

asio::awaitable<Result<bool>> blocking_runs_off_the_workers(Runtime* rt) {
  Result<bool> in_worker = co_await run_blocking([rt] { return rt->running_in_worker(); });
  bool back_on_worker = rt->running_in_worker();
  if (!in_worker) co_return in_worker;
  co_return !*in_worker && back_on_worker;
}

TEST(BlockingPool, RunsTheFunctionOffTheWorkersAndResumesOnTheRuntime) {
  Runtime rt;
  rt.start();
  Result<bool> r = rt.block_on(blocking_runs_off_the_workers(&rt));
  ASSERT_TRUE(r);
  EXPECT_TRUE(*r);
}

asio::awaitable<void> blocking_results(std::vector<std::string>* out) {
  Result<int> v = co_await run_blocking([] { return 7; });
  out->push_back(v ? std::to_string(*v) : v.error().to_string());
  Result<int> r = co_await run_blocking([]() -> Result<int> { return fail("no luck"); });
  out->push_back(r ? std::to_string(*r) : r.error().to_string());
  Result<std::string> t = co_await run_blocking([]() -> std::string { throw std::runtime_error("pool threw"); });
  out->push_back(t ? *t : t.error().to_string());
  int side = 0;
  Result<void> nothing = co_await run_blocking([&side] { side = 5; });
  out->push_back(nothing ? "void:" + std::to_string(side) : nothing.error().to_string());
}

TEST(BlockingPool, ResultsAreValuesAndExceptionsBecomeFailures) {
  Runtime rt;
  rt.start();
  std::vector<std::string> out;
  ASSERT_TRUE(rt.block_on(blocking_results(&out)));
  EXPECT_EQ(out, (std::vector<std::string>{"7", "no luck", "pool threw", "void:5"}));
}

asio::awaitable<bool> wait_in_pool(std::shared_future<void> release) {
  // Bound first: the closure owns a future (see the note in base/runtime.h).
  auto job = run_blocking([release] { return release.wait_for(5s) == std::future_status::ready; });
  Result<bool> r = co_await std::move(job);
  co_return r&&* r;
}

asio::awaitable<void> release_it(std::promise<void>* p) {
  p->set_value();
  co_return;
}

TEST(BlockingPool, AWaitingJobDoesNotHoldTheOnlyWorker) {
  Runtime rt(1);
  rt.start();
  std::promise<void> release;
  auto waiting =
      std::async(std::launch::async, [&] { return rt.block_on(wait_in_pool(release.get_future().share())); });
  // With one worker, this task runs only if the job above does not block it.
  ASSERT_TRUE(rt.block_on(release_it(&release)));
  Result<bool> r = waiting.get();
  ASSERT_TRUE(r);
  EXPECT_TRUE(*r);
}

asio::awaitable<void> blocking_job(std::promise<void>* entered, std::chrono::milliseconds work,
                                   std::atomic<bool>* done) {
  auto job = run_blocking([entered, work, done] {
    if (entered) entered->set_value();
    std::this_thread::sleep_for(work);
    done->store(true);
  });
  co_await std::move(job);
}

TEST(BlockingPool, StopAndJoinForWaitsForTheRunningJobsAndStartsNoOther) {
  // One blocking thread: the second job waits behind the first.
  Runtime rt(2, 1);
  rt.start();
  std::promise<void> entered;
  std::atomic<bool> first_done{false}, second_ran{false};
  rt.spawn(blocking_job(&entered, 200ms, &first_done));
  entered.get_future().wait();
  rt.spawn(blocking_job(nullptr, 0ms, &second_ran));
  EXPECT_TRUE(rt.stop_and_join_for(5s));
  EXPECT_TRUE(first_done.load());
  // Longer than the first job's own time: a second job started after it
  // would have run by now.
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE(second_ran.load());

  // A job that outlasts the limit is left to end by itself.
  Runtime slow(2, 1);
  slow.start();
  std::promise<void> slow_entered;
  std::atomic<bool> slow_done{false};
  slow.spawn(blocking_job(&slow_entered, 300ms, &slow_done));
  slow_entered.get_future().wait();
  EXPECT_FALSE(slow.stop_and_join_for(20ms));
  EXPECT_FALSE(slow_done.load());
}

TEST(BlockingPool, FailsWithoutAnAttachedPool) {
  asio::io_context io;
  Result<int> got = fail("not run");
  asio::co_spawn(
      io, []() -> asio::awaitable<Result<int>> { co_return co_await run_blocking([] { return 1; }); }(),
      [&](std::exception_ptr, Result<int> r) { got = std::move(r); });
  io.run();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().to_string(), "no blocking pool is attached to this executor");
}

// A step that keeps its worker busy past the limit is reported with the
// name of its task, also after the task went through a timer or a job on
// the blocking pool; a short one is not.
enum class Before { nothing, timer, blocking_job };

// Takes the stall reports of one step: until one has come where one is
// expected (such a step goes on until `seen` is set), or else until the step
// has ended; then once more, after the watcher has looked at the idle
// worker.
std::vector<std::string> reports_of_step(std::future<void>& finished, bool one_expected, std::atomic<bool>& seen) {
  std::vector<std::string> reports;
  const auto until = std::chrono::steady_clock::now() + 20s;
  while (std::chrono::steady_clock::now() < until) {
    for (auto& r : stall_reports().take()) reports.push_back(std::move(r));
    if (one_expected ? !reports.empty() : finished.wait_for(0s) == std::future_status::ready) break;
    std::this_thread::sleep_for(5ms);
  }
  seen = true;
  EXPECT_EQ(finished.wait_for(20s), std::future_status::ready);
  std::this_thread::sleep_for(stall_limit() * 2);
  for (auto& r : stall_reports().take()) reports.push_back(std::move(r));
  return reports;
}

void expect_reports(const std::vector<std::string>& reports, bool one_expected, const char* task) {
  if (one_expected) {
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].rfind(std::string(task) + ": ", 0), 0u) << reports[0];
  } else {
    EXPECT_TRUE(reports.empty()) << reports.front();
  }
}

// Sleeps until `seen` is set (or 20 s have passed): a long step stays asleep
// on its worker until its report is seen, since on a busy machine the
// watching thread may not look while a step of a fixed length lasts, and a
// stall it never saw is no fault of the step's.
void sleep_until_seen(const std::atomic<bool>& seen) {
  const auto until = std::chrono::steady_clock::now() + 20s;
  while (!seen.load() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
}

asio::awaitable<void> busy_step(Before before, std::chrono::milliseconds busy, const std::atomic<bool>* seen,
                                std::promise<void>* done) {
  if (before == Before::timer) {
    asio::steady_timer timer(co_await asio::this_coro::executor, 1ms);
    co_await timer.async_wait(asio::use_awaitable);
  } else if (before == Before::blocking_job) {
    co_await run_blocking([] { return 1; });
  }
  // On the worker, as a fault would.
  std::this_thread::sleep_for(busy);
  if (seen) sleep_until_seen(*seen);
  done->set_value();
}

TEST(StallDetector, ReportsALongStepWithItsTaskNameAndNotAShortOne) {
  const auto limit = stall_limit();
  if (limit.count() == 0) GTEST_SKIP() << "nothing watches the runtime in this build";
  struct Case {
    const char* task;
    Before before;
    std::chrono::milliseconds busy;  // 80 and 10 ms under the usual limit of 50
    bool reported;
  };
  const Case cases[] = {
      {"long step at the start", Before::nothing, limit * 8 / 5, true},
      {"long step after a timer", Before::timer, limit * 8 / 5, true},
      {"long step after a blocking job", Before::blocking_job, limit * 8 / 5, true},
      {"short step", Before::nothing, limit / 5, false},
  };
  Runtime rt(2);
  rt.start();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.task);
    stall_reports().take();
    std::atomic<bool> reported{false};
    std::promise<void> done;
    auto finished = done.get_future();
    rt.spawn(busy_step(c.before, c.busy, c.reported ? &reported : nullptr, &done), c.task);
    expect_reports(reports_of_step(finished, c.reported, reported), c.reported, c.task);
  }
}

TEST(StallDetector, AStallDuringToleranceIsNotKept) {
  if (stall_limit().count() == 0) GTEST_SKIP() << "nothing watches the runtime in this build";
  Runtime rt(2);
  rt.start();
  stall_reports().take();
  {
    ToleratedStalls blocking_on_purpose;
    std::promise<void> done;
    rt.spawn(busy_step(Before::nothing, stall_limit() * 2, nullptr, &done), "tolerated");
    ASSERT_EQ(done.get_future().wait_for(10s), std::future_status::ready);
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_TRUE(stall_reports().take().empty());
}

// Every processor of the machine kept busy twice over by threads of this
// process (no workers of a runtime), for as long as it lives: a machine
// that runs other work besides the tests. Bounded in time whatever happens.
class BusyMachine {
 public:
  BusyMachine() {
    const unsigned n = 2 * std::max(1u, std::thread::hardware_concurrency());
    const auto until = std::chrono::steady_clock::now() + 60s;
    for (unsigned i = 0; i < n; ++i)
      threads_.emplace_back([this, until] {
        volatile std::uint64_t x = 0;
        while (!stop_.load(std::memory_order_relaxed) && std::chrono::steady_clock::now() < until)
          for (int k = 0; k < 10000; ++k) x = x + k;
      });
  }
  ~BusyMachine() {
    stop_.store(true);
    for (auto& t : threads_) t.join();
  }
  BusyMachine(const BusyMachine&) = delete;
  BusyMachine& operator=(const BusyMachine&) = delete;

 private:
  std::atomic<bool> stop_{false};
  std::vector<std::thread> threads_;
};

std::chrono::nanoseconds thread_cpu_time() {
  timespec t{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
}

// Computes on the worker until the thread has used `amount` of processor
// time: on a loaded machine that takes longer, the step's own work stays
// the same.
void compute_for(std::chrono::nanoseconds amount) {
  const auto until = thread_cpu_time() + amount;
  volatile std::uint64_t x = 0;
  while (thread_cpu_time() < until)
    for (int k = 0; k < 1000; ++k) x = x + k;
}

enum class Fault { slow_pipe, computation };

// Computes for `least`, then on until `seen` is set (or 20 s have passed):
// on a machine whose host starves it the detector takes off the time its
// processor lost, and a computation it is sure of is one that goes on.
void compute_until(std::chrono::nanoseconds least, const std::atomic<bool>& seen) {
  compute_for(least);
  const auto until = std::chrono::steady_clock::now() + 20s;
  while (!seen.load() && std::chrono::steady_clock::now() < until) compute_for(1ms);
}

// One step that blocks its worker: a read of a pipe whose writer is slow,
// or a computation of 80 ms at least (the usual limit is 50).
asio::awaitable<void> faulty_step(Fault fault, int pipe_end, const std::atomic<bool>* seen, std::promise<void>* done) {
  if (fault == Fault::slow_pipe) {
    char c = 0;
    (void)::read(pipe_end, &c, 1);  // on the worker, as a fault would
  } else {
    compute_until(stall_limit() * 8 / 5, *seen);
  }
  done->set_value();
  co_return;
}

// The detector counts a step's own time: what it computes and how long it
// sits blocked in a system call. A blocking read and a long computation are
// reported whether the machine is idle or busy.
TEST(StallDetector, ABlockingReadAndALongComputationAreReportedIdleOrBusy) {
  if (stall_limit().count() == 0) GTEST_SKIP() << "nothing watches the runtime in this build";
  struct Case {
    const char* task;
    Fault fault;
    bool busy_machine;
  };
  const Case cases[] = {
      {"slow pipe, idle machine", Fault::slow_pipe, false},
      {"computation, idle machine", Fault::computation, false},
      {"slow pipe, busy machine", Fault::slow_pipe, true},
      {"computation, busy machine", Fault::computation, true},
  };
  Runtime rt(2);
  rt.start();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.task);
    std::optional<BusyMachine> load;
    if (c.busy_machine) load.emplace();
    stall_reports().take();
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    std::promise<void> done;
    auto finished = done.get_future();
    std::atomic<bool> reported{false};
    rt.spawn(faulty_step(c.fault, ends[0], &reported, &done), c.task);
    std::vector<std::string> seen;
    // The writer answers once the read is reported (or gives up).
    const auto until = std::chrono::steady_clock::now() + 20s;
    while (seen.empty() && std::chrono::steady_clock::now() < until) {
      for (auto& r : stall_reports().take()) seen.push_back(std::move(r));
      std::this_thread::sleep_for(5ms);
    }
    reported = true;
    ASSERT_EQ(::write(ends[1], "x", 1), 1);
    ASSERT_EQ(finished.wait_for(20s), std::future_status::ready);
    ::close(ends[0]);
    ::close(ends[1]);
    for (auto& r : stall_reports().take()) seen.push_back(std::move(r));
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].rfind(std::string(c.task) + ": a runtime worker busy on one step for more than", 0), 0u)
        << seen[0];
  }
}

// A virtual machine its host pauses (one kept busy past its processors)
// charges the pause to whatever thread ran: that thread's processor clock
// jumps ahead with no time passed. A step that computes across such a jump
// is judged by what it computed; a long computation after one is still
// reported.
asio::awaitable<void> compute_across_a_clock_jump(std::chrono::milliseconds after, const std::atomic<bool>* seen,
                                                  std::promise<void>* done) {
  jump_worker_cpu_clock(std::chrono::milliseconds(100));
  if (seen) compute_until(after, *seen);
  else compute_for(after);
  done->set_value();
  co_return;
}

TEST(StallDetector, AJumpOfTheProcessorClockIsNoStepsOwnTime) {
  if (stall_limit().count() == 0) GTEST_SKIP() << "nothing watches the runtime in this build";
  struct Case {
    const char* task;
    std::chrono::milliseconds computed;
    bool reported;
  };
  const Case cases[] = {
      {"a short computation across a jump", stall_limit() * 3 / 5, false},
      {"a long computation after a jump", stall_limit() * 8 / 5, true},
  };
  Runtime rt(2);
  rt.start();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.task);
    stall_reports().take();
    std::promise<void> done;
    auto finished = done.get_future();
    std::atomic<bool> reported{false};
    rt.spawn(compute_across_a_clock_jump(c.computed, c.reported ? &reported : nullptr, &done), c.task);
    expect_reports(reports_of_step(finished, c.reported, reported), c.reported, c.task);
  }
}

// A task woken by another (a lock handed over, a value sent) goes on under
// its own name: a long step after the wake is its own, not the waker's.
// Once woken, it stays asleep on its worker until its report is seen (or
// 20 s have passed).
asio::awaitable<void> wait_then_block(AsyncMutex* gate, const std::atomic<bool>* seen, std::promise<void>* parked,
                                      std::promise<void>* done) {
  auto lock = gate->lock();
  parked->set_value();
  auto pass = co_await std::move(lock);
  // On the worker, as a fault would.
  std::this_thread::sleep_for(stall_limit() * 8 / 5);
  sleep_until_seen(*seen);
  done->set_value();
}

asio::awaitable<void> let_go(std::optional<AsyncMutex::Guard>* hold) {
  hold->reset();
  co_return;
}

TEST(StallDetector, AWokenTaskIsReportedUnderItsOwnName) {
  if (stall_limit().count() == 0) GTEST_SKIP() << "nothing watches the runtime in this build";
  Runtime rt(2);
  rt.start();
  AsyncMutex gate;
  std::optional<AsyncMutex::Guard> hold = gate.try_lock();
  ASSERT_TRUE(hold);
  stall_reports().take();
  std::promise<void> parked, done;
  auto finished = done.get_future();
  std::atomic<bool> reported{false};
  rt.spawn(wait_then_block(&gate, &reported, &parked, &done), "the waiting task");
  parked.get_future().wait();
  // Time for the waiter to get in line (the lock says nothing of its line):
  // let go earlier, it would take the lock in its own step, which shows
  // nothing either way.
  std::this_thread::sleep_for(100ms);
  rt.spawn(let_go(&hold), "the task that lets go");
  expect_reports(reports_of_step(finished, true, reported), true, "the waiting task");
}

asio::awaitable<void> lock_step(std::mutex* m, std::promise<void>* done) {
  { std::lock_guard hold(*m); }  // on the worker, as a fault would
  done->set_value();
  co_return;
}

// A step that waits for a mutex waits for the thread that holds it: the
// worker stalls when that thread sleeps with the mutex held, not while it
// only works with it (or waits for a processor, which looks the same).
TEST(StallDetector, AWaitForAMutexCountsWhileItsHolderSleepsWithIt) {
  if (stall_limit().count() == 0) GTEST_SKIP() << "nothing watches the runtime in this build";
  struct Case {
    const char* task;
    bool holder_sleeps;
    bool reported;
  };
  const Case cases[] = {
      {"a mutex held by a sleeper", true, true},
      {"a mutex held by a busy thread", false, false},
  };
  Runtime rt(2);
  rt.start();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.task);
    stall_reports().take();
    std::mutex m;
    std::atomic<bool> reported{false};
    std::promise<void> held;
    // The sleeper keeps the mutex until the report comes; the busy thread
    // for 80 ms of work, well over the limit.
    std::thread holder([&] {
      std::lock_guard hold(m);
      held.set_value();
      if (c.holder_sleeps) {
        sleep_until_seen(reported);
      } else {
        const auto until = std::chrono::steady_clock::now() + stall_limit() * 8 / 5;
        volatile std::uint64_t x = 0;
        while (std::chrono::steady_clock::now() < until) x = x + 1;
      }
    });
    held.get_future().wait();
    std::promise<void> done;
    auto finished = done.get_future();
    rt.spawn(lock_step(&m, &done), c.task);
    const auto reports = reports_of_step(finished, c.reported, reported);
    holder.join();
    expect_reports(reports, c.reported, c.task);
  }
}

// Short steps of many tasks, the way the application's run: computations
// well under the limit, hand-overs, timers. On a machine kept busy twice
// over they wait for a processor far longer than the limit, and nothing is
// reported.
asio::awaitable<void> ordinary_steps(int rounds, std::promise<void>* done) {
  auto ex = co_await asio::this_coro::executor;
  for (int i = 0; i < rounds; ++i) {
    compute_for(std::chrono::microseconds(500));
    if (i % 2 == 0) {
      co_await asio::post(ex, asio::use_awaitable);
    } else {
      asio::steady_timer timer(ex, 100us);
      co_await timer.async_wait(asio::use_awaitable);
    }
  }
  done->set_value();
}

TEST(StallDetector, OrdinaryStepsOnABusyMachineAreNotReported) {
  if (stall_limit().count() == 0) GTEST_SKIP() << "nothing watches the runtime in this build";
  Runtime rt(4);
  rt.start();
  stall_reports().take();
  {
    BusyMachine load;
    constexpr int kTasks = 8;
    std::vector<std::promise<void>> done(kTasks);
    for (auto& d : done) rt.spawn(ordinary_steps(200, &d), "ordinary steps");
    for (auto& d : done) ASSERT_EQ(d.get_future().wait_for(60s), std::future_status::ready);
  }
  const auto reports = stall_reports().take();
  EXPECT_TRUE(reports.empty()) << reports.front();
}

}  // namespace
}  // namespace raz::base
