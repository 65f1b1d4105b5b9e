/*
 * Checks a broadcast channel in which each subscriber reads the items sent after it subscribed, at
 * its own pace. A receive yields one of three things: an item, a Lagged count of items overwritten
 * before they were read, or Closed. The drain coroutine folds these into a list of numbers that
 * the tests compare, and it returns only at Closed, so a sender must be closed or gone for it to
 * finish. try_receive covers the cases that need no runtime.
 */
#include "base/broadcast.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "base/runtime.h"
#include "base/timer.h"

namespace raz::base {
namespace {

using namespace std::chrono_literals;

// The lag tests count on 256: their totals of 300 and 257 unread items and the expected misses
// follow from it.
constexpr std::size_t kCapacity = 256;

// Everything a receiver gets until Closed, written as numbers; a lag is
// written as -missed.
asio::awaitable<std::vector<long>> drain(BroadcastReceiver<int>* rx) {
  std::vector<long> got;
  for (;;) {
    Broadcasted<int> b = co_await rx->receive();
    if (auto* v = std::get_if<0>(&b)) {
      got.push_back(*v);
    } else if (auto* lag = std::get_if<Lagged>(&b)) {
      // The sign tells lags from items, which works only while the items delivered to a drain are
      // not negative.
      got.push_back(-static_cast<long>(lag->missed));
    } else {
      co_return got;
    }
  }
}

std::vector<long> range(long from, long to) {
  std::vector<long> v;
  for (long i = from; i < to; ++i) v.push_back(i);
  return v;
}

TEST(Broadcast, EverySubscriberGetsWhatWasSentAfterItSubscribed) {
  Runtime rt;
  rt.start();
  BroadcastSender<int> tx(kCapacity);
  EXPECT_EQ(tx.send(-1), 0u);  // nobody listens: dropped
  auto early = tx.subscribe();
  EXPECT_EQ(tx.send(0), 1u);
  auto late = tx.subscribe();
  EXPECT_EQ(tx.send(1), 2u);
  EXPECT_EQ(tx.send(2), 2u);
  // Closing before draining is what lets drain end; the items already sent are still delivered
  // first.
  tx.close();
  Result<std::vector<long>> a = rt.block_on(drain(&early));
  Result<std::vector<long>> b = rt.block_on(drain(&late));
  ASSERT_TRUE(a && b);
  EXPECT_EQ(*a, (std::vector<long>{0, 1, 2}));
  EXPECT_EQ(*b, (std::vector<long>{1, 2}));
}

TEST(Broadcast, ASlowSubscriberIsToldOnceHowManyItMissed) {
  Runtime rt;
  rt.start();
  BroadcastSender<int> tx(kCapacity);
  auto slow = tx.subscribe();
  for (int i = 0; i < 300; ++i) tx.send(i);
  tx.close();
  Result<std::vector<long>> got = rt.block_on(drain(&slow));
  ASSERT_TRUE(got);
  std::vector<long> want{-44};  // 300 - 256 missed, then the oldest kept
  auto rest = range(44, 300);
  want.insert(want.end(), rest.begin(), rest.end());
  EXPECT_EQ(*got, want);
}

TEST(Broadcast, ExactlyCapacityBehindIsNoLag) {
  BroadcastSender<int> tx(kCapacity);
  auto rx = tx.subscribe();
  for (int i = 0; i < 256; ++i) tx.send(i);
  auto first = rx.try_receive();
  ASSERT_TRUE(first);
  EXPECT_EQ(std::get<0>(*first), 0);
  // Item 0 has been read, so 1 to 256 are now unread: exactly 256, still no lag. Sending 257
  // pushes out item 1, hence Lagged{1} and then item 2.
  tx.send(256);
  tx.send(257);  // now 257 unread were sent, one too many
  auto lag = rx.try_receive();
  ASSERT_TRUE(lag);
  EXPECT_EQ(std::get<Lagged>(*lag), Lagged{1});
  EXPECT_EQ(std::get<0>(*rx.try_receive()), 2);
}

TEST(Broadcast, ASubscriberAfterTheCloseEndsAtOnce) {
  BroadcastSender<int> tx(4);
  tx.close();
  auto rx = tx.subscribe();
  auto r = rx.try_receive();
  ASSERT_TRUE(r);
  EXPECT_TRUE(std::holds_alternative<Closed>(*r));
  EXPECT_EQ(tx.send(1), 0u);
}

TEST(Broadcast, TheLastSenderGoingClosesTheChannel) {
  // The optional lets the test destroy this sender at a chosen moment while its copy lives on.
  std::optional<BroadcastSender<int>> tx(std::in_place, 4);
  auto rx = tx->subscribe();
  auto copy = *tx;
  copy.send(1);
  tx.reset();
  EXPECT_FALSE(std::holds_alternative<Closed>(*rx.try_receive()));  // the item
  EXPECT_FALSE(rx.try_receive().has_value());                       // open, empty
  { auto last = std::move(copy); }
  EXPECT_TRUE(std::holds_alternative<Closed>(*rx.try_receive()));
}

// Owns the receiver in its own frame, so the pointer given to drain stays valid for the whole
// wait.
asio::awaitable<std::vector<long>> drain_task(BroadcastReceiver<int> rx) { co_return co_await drain(&rx); }

TEST(Broadcast, WaitingSubscribersOnManyWorkersEachGetEverythingInOrder) {
  Runtime rt;
  rt.start();
  BroadcastSender<int> tx(kCapacity);
  constexpr int kSubscribers = 4, kItems = 2000;
  std::vector<std::future<Result<std::vector<long>>>> results;
  for (int s = 0; s < kSubscribers; ++s) {
    // The capture subscribes here, on the test thread, before the first send. Subscribing inside
    // the new thread could miss early items.
    results.push_back(std::async(
        std::launch::async, [&rt, rx = tx.subscribe()]() mutable { return rt.block_on(drain_task(std::move(rx))); }));
  }
  // The sender paces itself so that nobody falls 256 behind.
  for (int i = 0; i < kItems; ++i) {
    tx.send(i);
    // Pauses after every 64 items, a quarter of the capacity, to give the subscribers time to
    // catch up.
    if (i % 64 == 63) std::this_thread::sleep_for(2ms);
  }
  tx.close();
  for (auto& f : results) {
    Result<std::vector<long>> got = f.get();
    ASSERT_TRUE(got);
    // Lag cannot be ruled out on a loaded machine; order always holds.
    long last = -1;
    long expected_next = 0;
    for (long v : *got) {
      if (v < 0) {
        // A lag moves the expectation past the missed items: with 0 expected, -44 makes 44 the
        // next one due.
        expected_next -= v;
        continue;
      }
      ASSERT_EQ(v, expected_next);
      ASSERT_GT(v, last);
      last = v;
      ++expected_next;
    }
    // Lag discards the oldest items, so the last one, 1999, arrives however far a subscriber fell
    // behind.
    EXPECT_EQ(last, kItems - 1);
  }
}

TEST(Broadcast, ItemsAreFreedOnceEverySubscriberHasThemOrLeft) {
  BroadcastSender<std::shared_ptr<int>> tx(kCapacity);
  auto a = std::make_optional(tx.subscribe());
  auto b = std::make_optional(tx.subscribe());
  auto item = std::make_shared<int>(7);
  std::weak_ptr<int> watch = item;
  // Moved in, so the test keeps no strong reference and the weak pointer follows the channel's
  // hold alone.
  tx.send(std::move(item));
  {
    // The inner scope drops the received copy; otherwise it would keep the item alive past the
    // checks below.
    auto got = a->try_receive();
    ASSERT_TRUE(got);
    EXPECT_EQ(*std::get<0>(*got), 7);
  }
  EXPECT_FALSE(watch.expired());  // b has not read it
  b.reset();
  EXPECT_TRUE(watch.expired());
}

// An empty outer optional means the time ran out, which differs from a Closed or Lagged outcome
// inside it.
asio::awaitable<std::optional<Broadcasted<int>>> receive_within(BroadcastReceiver<int>* rx, Clock::duration d) {
  co_return co_await with_timeout(rx->receive(), d);
}

TEST(Broadcast, AReceiveCanBeTimedOutAndTheSubscriberGoesOn) {
  Runtime rt;
  rt.start();
  BroadcastSender<int> tx(kCapacity);
  auto rx = tx.subscribe();
  Result<std::optional<Broadcasted<int>>> none = rt.block_on(receive_within(&rx, 20ms));
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_value());
  tx.send(9);
  Result<std::optional<Broadcasted<int>>> some = rt.block_on(receive_within(&rx, 5s));
  ASSERT_TRUE(some);
  ASSERT_TRUE(some->has_value());
  EXPECT_EQ(std::get<0>(**some), 9);
}

}  // namespace
}  // namespace raz::base
