#include "base/runtime.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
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

}  // namespace
}  // namespace raz::base
