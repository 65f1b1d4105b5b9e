/*
 * Runs the sleeps and time limits on a real runtime, a new one started in each test, and checks
 * them by their results and the steady passing of time. Results come in layers: block_on's Result
 * fails when the coroutine throws, while a time-out is a successful Result holding nullopt, or
 * false for an awaitable without a value.
 */
#include "base/timer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <stdexcept>

#include "base/runtime.h"

namespace raz::base {
namespace {

using namespace std::chrono_literals;

asio::awaitable<int> after(Clock::duration d, int v) {
  co_await sleep_for(d);
  co_return v;
}

asio::awaitable<std::optional<int>> nothing_inside() { co_return std::nullopt; }

asio::awaitable<int> throws_now() {
  throw std::runtime_error("inner failure");
  // Never reached, but it makes this a coroutine: without it the exception would leave the call
  // itself, before with_timeout had an awaitable to run.
  co_return 0;
}

TEST(Timer, SleepWaitsAtLeastTheDuration) {
  Runtime rt;
  rt.start();
  auto t0 = Clock::now();
  ASSERT_TRUE(rt.block_on(sleep_for(30ms)));
  EXPECT_GE(Clock::now() - t0, 30ms);
  auto t1 = Clock::now();
  ASSERT_TRUE(rt.block_on(sleep_until(t1 + 20ms)));
  EXPECT_GE(Clock::now(), t1 + 20ms);
}

TEST(Timer, WithTimeoutGivesTheValueWhenInTime) {
  Runtime rt;
  rt.start();
  Result<std::optional<int>> r = rt.block_on(with_timeout(after(1ms, 5), 5s));
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, std::optional<int>(5));
}

TEST(Timer, WithTimeoutCancelsASlowAwaitable) {
  Runtime rt;
  rt.start();
  auto t0 = Clock::now();
  Result<std::optional<int>> r = rt.block_on(with_timeout(after(10s, 5), 50ms));
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->has_value());
  EXPECT_LT(Clock::now() - t0, 5s);  // the ten-second sleep was cancelled
  EXPECT_GE(Clock::now() - t0, 50ms);
}

TEST(Timer, ATimeOutIsDistinctFromAnEmptyValue) {
  Runtime rt;
  rt.start();
  // The outer optional is with_timeout's, the inner one the awaitable's own.
  Result<std::optional<std::optional<int>>> r = rt.block_on(with_timeout(nothing_inside(), 5s));
  ASSERT_TRUE(r);
  ASSERT_TRUE(r->has_value());      // finished in time...
  EXPECT_FALSE((*r)->has_value());  // ...with its own empty value
}

TEST(Timer, WithTimeoutOfAVoidAwaitable) {
  Runtime rt;
  rt.start();
  Result<bool> in_time = rt.block_on(with_timeout(sleep_for(1ms), 5s));
  ASSERT_TRUE(in_time);
  EXPECT_TRUE(*in_time);
  Result<bool> late = rt.block_on(with_timeout(sleep_for(10s), 20ms));
  ASSERT_TRUE(late);
  EXPECT_FALSE(*late);
}

TEST(Timer, ADeadlineInThePastTimesOut) {
  Runtime rt;
  rt.start();
  // The timer has expired before the race starts, so the ten-second sleep loses and is cancelled.
  Result<std::optional<int>> r = rt.block_on(with_deadline(after(10s, 1), Clock::now() - 1s));
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->has_value());
}

TEST(Timer, AnExceptionOfTheAwaitableIsNotATimeOut) {
  Runtime rt;
  rt.start();
  Result<std::optional<int>> r = rt.block_on(with_timeout(throws_now(), 5s));
  // The exception is captured as a value, which ends the race at once, then rethrown, so it
  // arrives here as block_on's error.
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "inner failure");
}

}  // namespace
}  // namespace raz::base
