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
#include <string>
#include <thread>
#include <vector>

#include "base/async_mutex.h"
#include "base/blocking_pool.h"
#include "base/stall_reports.h"

namespace raz::base {
namespace {

using namespace std::chrono_literals;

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
