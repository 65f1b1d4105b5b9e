#include "base/async_mutex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <vector>

#include "base/runtime.h"
#include "base/timer.h"

namespace raz::base {
namespace {

using namespace std::chrono_literals;

asio::awaitable<void> take_and_record(AsyncMutex* m, int id, std::vector<int>* order) {
  auto guard = co_await m->lock();
  order->push_back(id);  // guarded by m
  co_await sleep_for(100us);
}

asio::awaitable<void> queue_up(AsyncMutex* m, int n, std::vector<int>* order) {
  auto held = co_await m->lock();
  // Started one after another on this strand, the waiters line up in
  // order; the post runs after each has parked.
  auto ex = co_await asio::this_coro::executor;
  for (int i = 0; i < n; ++i) asio::co_spawn(ex, take_and_record(m, i, order), asio::detached);
  co_await asio::post(ex, asio::use_awaitable);
  EXPECT_FALSE(m->try_lock());
  // `held` goes here: the line starts moving.
}

TEST(AsyncMutex, WaitersAcquireInArrivalOrder) {
  Runtime rt;
  rt.start();
  AsyncMutex m;
  std::vector<int> order;
  constexpr int kWaiters = 64;
  ASSERT_TRUE(rt.block_on(queue_up(&m, kWaiters, &order)));
  // The waiters finish on their own; wait until the lock is free again.
  Result<void> done = rt.block_on([](AsyncMutex* m) -> asio::awaitable<void> {
    for (int i = 0; i < 2000; ++i) {
      if (auto g = m->try_lock()) co_return;
      co_await sleep_for(1ms);
    }
  }(&m));
  ASSERT_TRUE(done);
  std::vector<int> want;
  for (int i = 0; i < kWaiters; ++i) want.push_back(i);
  EXPECT_EQ(order, want);
}

struct Shared {
  AsyncMutex m;
  std::atomic<int> inside{0};
  std::atomic<bool> overlap{false};
  long counter = 0;  // guarded by m
};

asio::awaitable<void> hammer(Shared* s, int rounds) {
  for (int i = 0; i < rounds; ++i) {
    auto g = co_await s->m.lock();
    if (s->inside.fetch_add(1) != 0) s->overlap = true;
    long c = s->counter;
    if (i % 8 == 0) co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
    s->counter = c + 1;
    s->inside.fetch_sub(1);
  }
}

asio::awaitable<void> hammer_all(Shared* s, int tasks, int rounds) {
  auto ex = co_await asio::this_coro::executor;
  // Every task on a strand of its own, so they contend from many workers.
  std::atomic<int> left{tasks};
  for (int t = 0; t < tasks; ++t) {
    asio::co_spawn(asio::make_strand(ex), hammer(s, rounds), [&left](std::exception_ptr) { left.fetch_sub(1); });
  }
  while (left.load() > 0) co_await sleep_for(1ms);
}

TEST(AsyncMutex, ExcludesUnderContentionFromManyTasks) {
  Runtime rt(4);
  rt.start();
  Shared s;
  ASSERT_TRUE(rt.block_on(hammer_all(&s, 50, 200)));
  EXPECT_FALSE(s.overlap.load());
  EXPECT_EQ(s.counter, 50 * 200);
  EXPECT_FALSE(s.m.is_locked());
}

asio::awaitable<std::vector<std::string>> cancelled_waiter(AsyncMutex* m) {
  std::vector<std::string> log;
  auto held = co_await m->lock();
  auto timed = co_await with_timeout(m->lock(), 20ms);
  log.push_back(timed ? "got it" : "timed out");
  held.unlock();
  // The withdrawn waiter holds no place in the line.
  auto again = m->try_lock();
  log.push_back(again ? "free" : "stuck");
  co_return log;
}

TEST(AsyncMutex, ACancelledWaiterLeavesTheLineWithoutTheLock) {
  Runtime rt;
  rt.start();
  AsyncMutex m;
  auto log = rt.block_on(cancelled_waiter(&m));
  ASSERT_TRUE(log);
  EXPECT_EQ(*log, (std::vector<std::string>{"timed out", "free"}));
  EXPECT_FALSE(m.is_locked());
}

TEST(AsyncMutex, TheGuardReleasesWhenItGoes) {
  AsyncMutex m;
  {
    auto g = m.try_lock();
    ASSERT_TRUE(g);
    EXPECT_TRUE(g->owns_lock());
    EXPECT_TRUE(m.is_locked());
    EXPECT_FALSE(m.try_lock());
    auto moved = std::move(*g);
    EXPECT_FALSE(g->owns_lock());
    EXPECT_TRUE(m.is_locked());
  }
  EXPECT_FALSE(m.is_locked());
  auto g = m.try_lock();
  ASSERT_TRUE(g);
  g->unlock();
  EXPECT_FALSE(m.is_locked());
}

}  // namespace
}  // namespace raz::base
