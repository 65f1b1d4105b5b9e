/*
 * Checks a channel that carries a single value from one sender to one receiver. The value may be
 * sent before or during the receive, and the receiver gets an empty optional once the sender is
 * spent or gone with nothing left to take. In the other direction, the sender learns through
 * is_closed and the result of send that its value can no longer be delivered. Waiting receives run
 * on a Runtime, from a second thread where the test must act meanwhile.
 */
#include "base/oneshot.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "base/runtime.h"
#include "base/timer.h"

namespace raz::base {
namespace {

using namespace std::chrono_literals;

asio::awaitable<std::optional<std::string>> receive(OneShotReceiver<std::string>* rx) {
  co_return co_await rx->receive();
}

TEST(OneShot, AWaitingConsumerGetsTheValue) {
  Runtime rt;
  rt.start();
  auto ends = make_oneshot<std::string>();
  auto& tx = ends.first;
  auto& rx = ends.second;
  auto waiting = std::async(std::launch::async, [&] { return rt.block_on(receive(&rx)); });
  // Gives the receive time to start waiting. Should it be late, the value waits for it and the
  // result is the same.
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(tx.is_closed());
  EXPECT_TRUE(tx.send("reply"));
  Result<std::optional<std::string>> r = waiting.get();
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, std::optional<std::string>("reply"));
}

TEST(OneShot, AValueSentBeforeTheReceiveWaitsForIt) {
  Runtime rt;
  rt.start();
  auto ends = make_oneshot<std::string>();
  auto& tx = ends.first;
  auto& rx = ends.second;
  EXPECT_TRUE(tx.send("early"));
  EXPECT_TRUE(rx.is_ready());
  Result<std::optional<std::string>> r = rt.block_on(receive(&rx));
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, std::optional<std::string>("early"));
  // Taken once; the sender is spent, so a second receive sees the end.
  r = rt.block_on(receive(&rx));
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, std::nullopt);
}

TEST(OneShot, ADroppedProducerClosesTheWaitingConsumer) {
  Runtime rt;
  rt.start();
  auto ends = make_oneshot<std::string>();
  auto& tx = ends.first;
  auto& rx = ends.second;
  auto waiting = std::async(std::launch::async, [&] { return rt.block_on(receive(&rx)); });
  std::this_thread::sleep_for(20ms);
  { auto gone = std::move(tx); }
  Result<std::optional<std::string>> r = waiting.get();
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, std::nullopt);
}

TEST(OneShot, TheProducerSeesThatTheConsumerIsGone) {
  auto ends = make_oneshot<std::unique_ptr<int>>();
  auto& tx = ends.first;
  auto& rx = ends.second;
  EXPECT_FALSE(tx.is_closed());
  { auto gone = std::move(rx); }
  EXPECT_TRUE(tx.is_closed());
  // send reports the missing consumer by returning false.
  EXPECT_FALSE(tx.send(std::make_unique<int>(1)));
}

TEST(OneShot, OnlyTheFirstSendCounts) {
  auto ends = make_oneshot<int>();
  auto& tx = ends.first;
  auto& rx = ends.second;
  EXPECT_TRUE(tx.send(1));
  EXPECT_FALSE(tx.send(2));
  // A sender that has sent counts as closed even though the receiver is still there and has not
  // taken the value.
  EXPECT_TRUE(tx.is_closed());
  EXPECT_EQ(rx.try_receive(), std::optional<int>(1));
}

// Two layers of optional: the outer is empty when the time ran out, the inner when the channel
// ended without a value.
asio::awaitable<std::optional<std::optional<std::string>>> receive_within(OneShotReceiver<std::string>* rx,
                                                                          Clock::duration d) {
  co_return co_await with_timeout(rx->receive(), d);
}

TEST(OneShot, ATimedOutReceiveLeavesTheChannelUsable) {
  Runtime rt;
  rt.start();
  auto ends = make_oneshot<std::string>();
  auto& tx = ends.first;
  auto& rx = ends.second;
  auto r = rt.block_on(receive_within(&rx, 20ms));
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->has_value());
  EXPECT_FALSE(tx.is_closed());  // the consumer is still there
  EXPECT_TRUE(tx.send("late"));
  // The 5 s is only a limit; the value is already there.
  r = rt.block_on(receive_within(&rx, 5s));
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, std::optional<std::optional<std::string>>(std::string("late")));
}

}  // namespace
}  // namespace raz::base
