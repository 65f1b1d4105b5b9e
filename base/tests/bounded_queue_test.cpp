/*
 * Exercises a bounded queue whose sender and receiver ends are made together. Immediate results
 * are checked with try_send and try_receive on the test thread, while waiting is done by
 * coroutines on a started Runtime, run through block_on, or through spawn or std::async when the
 * test thread must act meanwhile. The usual setup fills the 32 slots so that the next send has to
 * wait, then frees a slot, closes the queue or lets time run out. Items queued before the sending
 * side closes can still be received.
 */
#include "base/bounded_queue.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/runtime.h"
#include "base/timer.h"

namespace raz::base {
namespace {

using namespace std::chrono_literals;
using Item = std::pair<int, int>;  // producer, sequence

// The tests below write 32, 37 and the expected values out as literals, so a change here must be
// carried through them.
constexpr std::size_t kCapacity = 32;

// Takes the sender by value: the coroutine holds an end of its own, which keeps the queue open
// until the task finishes. A status other than sent ends it early.
asio::awaitable<void> produce(QueueSender<Item> tx, int producer, int count) {
  for (int i = 0; i < count; ++i) {
    if (co_await tx.send({producer, i}) != SendStatus::sent) co_return;
  }
}

// The loop stops at the first empty optional, which comes when the queue is closed and drained.
// The receiver is borrowed and must outlive the task.
asio::awaitable<std::vector<Item>> consume_all(QueueReceiver<Item>* rx) {
  std::vector<Item> got;
  while (auto item = co_await rx->receive()) got.push_back(*item);
  co_return got;
}

TEST(BoundedQueue, ManyProducersKeepTheirOwnOrder) {
  Runtime rt;
  rt.start();
  auto ends = make_bounded_queue<Item>(kCapacity);
  auto& tx = ends.first;
  auto& rx = ends.second;
  constexpr int kProducers = 8, kEach = 500;
  // The call copies tx into each task, making eight senders besides the original. The original has
  // to go as well, or consume_all would wait for an end that never comes.
  for (int p = 0; p < kProducers; ++p) rt.spawn(produce(tx, p, kEach));
  { auto drop = std::move(tx); }  // the queue closes when the producers are done
  Result<std::vector<Item>> got = rt.block_on(consume_all(&rx));
  ASSERT_TRUE(got);
  ASSERT_EQ(got->size(), static_cast<std::size_t>(kProducers * kEach));
  // next[p] is the sequence number due from producer p. Together with the total of 8 * 500 = 4000
  // this catches lost, repeated and reordered items, while leaving the interleaving between
  // producers free.
  std::vector<int> next(kProducers, 0);
  for (auto [p, i] : *got) {
    ASSERT_EQ(i, next[p]) << "producer " << p;
    ++next[p];
  }
}

TEST(BoundedQueue, HoldsExactlyItsCapacity) {
  auto ends = make_bounded_queue<int>(kCapacity);
  auto& tx = ends.first;
  auto& rx = ends.second;
  for (int i = 0; i < 32; ++i) ASSERT_EQ(tx.try_send(i), SendStatus::sent);
  EXPECT_EQ(tx.try_send(32), SendStatus::full);
  EXPECT_EQ(rx.size(), 32u);
  EXPECT_EQ(rx.try_receive(), std::optional<int>(0));
  // Taking 0 freed one slot, so 33 goes in behind 31; the refused 32 must not turn up in the drain
  // that follows.
  EXPECT_EQ(tx.try_send(33), SendStatus::sent);
  for (int want = 1; want < 32; ++want) ASSERT_EQ(rx.try_receive(), std::optional<int>(want));
  EXPECT_EQ(rx.try_receive(), std::optional<int>(33));
  EXPECT_EQ(rx.try_receive(), std::nullopt);
}

// The status stays at the caller's initial -1 until the send completes, which lets the test thread
// tell waiting from done.
asio::awaitable<void> send_flagged(QueueSender<int> tx, int v, std::atomic<int>* status) {
  SendStatus s = co_await tx.send(v);
  status->store(static_cast<int>(s));
}

TEST(BoundedQueue, AFullQueueMakesTheSenderWaitForRoom) {
  Runtime rt;
  rt.start();
  auto ends = make_bounded_queue<int>(kCapacity);
  auto& tx = ends.first;
  auto& rx = ends.second;
  for (int i = 0; i < 32; ++i) ASSERT_EQ(tx.try_send(i), SendStatus::sent);
  std::atomic<int> status{-1};
  rt.spawn(send_flagged(tx, 32, &status));
  // A task slow to start also leaves -1, so a short pause here can hide a fault but cannot fail a
  // correct queue.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(status.load(), -1);  // still waiting
  EXPECT_EQ(rx.try_receive(), std::optional<int>(0));
  // The freed slot is filled by a runtime thread at some later moment, so poll for up to 500 * 10
  // ms = 5 s.
  for (int i = 0; i < 500 && status.load() == -1; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(status.load(), static_cast<int>(SendStatus::sent));
  for (int want = 1; want <= 32; ++want) ASSERT_EQ(rx.try_receive(), std::optional<int>(want));
}

asio::awaitable<SendStatus> send_by(QueueSender<int>* tx, int v, Clock::time_point deadline) {
  co_return co_await tx->send(v, deadline);
}

TEST(BoundedQueue, ASendNeverWaitsPastItsDeadline) {
  Runtime rt;
  rt.start();
  auto ends = make_bounded_queue<int>(kCapacity);
  auto& tx = ends.first;
  auto& rx = ends.second;
  for (int i = 0; i < 32; ++i) ASSERT_EQ(tx.try_send(i), SendStatus::sent);
  // Taken before the deadline is computed from it, so the elapsed time below is at least the full
  // 100 ms. The 5 s upper bound leaves room for a loaded machine.
  auto t0 = Clock::now();
  Result<SendStatus> r = rt.block_on(send_by(&tx, 99, t0 + 100ms));
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, SendStatus::timed_out);
  EXPECT_GE(Clock::now() - t0, 100ms);
  EXPECT_LT(Clock::now() - t0, 5s);
  // The timed-out item never entered the queue.
  for (int want = 0; want < 32; ++want) ASSERT_EQ(rx.try_receive(), std::optional<int>(want));
  EXPECT_EQ(rx.try_receive(), std::nullopt);
  // With room, even a past deadline sends.
  r = rt.block_on(send_by(&tx, 7, Clock::now() - 1s));
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, SendStatus::sent);
  EXPECT_EQ(rx.try_receive(), std::optional<int>(7));
}

TEST(BoundedQueue, ASenderThatWaitedGetsInBeforeItsDeadlineWhenRoomAppears) {
  Runtime rt;
  rt.start();
  auto ends = make_bounded_queue<int>(kCapacity);
  auto& tx = ends.first;
  auto& rx = ends.second;
  for (int i = 0; i < 32; ++i) ASSERT_EQ(tx.try_send(i), SendStatus::sent);
  // block_on holds its calling thread until the send ends, so it runs on another one and leaves
  // this thread free to make room.
  auto pending = std::async(std::launch::async, [&] { return rt.block_on(send_by(&tx, 32, Clock::now() + 10s)); });
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(rx.try_receive(), std::optional<int>(0));
  Result<SendStatus> r = pending.get();
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, SendStatus::sent);
  // One of 32 items was taken and the waiting one took its place, so the queue is full again.
  EXPECT_EQ(rx.size(), 32u);
}

using Statuses = std::array<std::atomic<int>, 5>;

asio::awaitable<void> send_recorded(QueueSender<int> tx, int v, std::atomic<int>* status) {
  status->store(static_cast<int>(co_await tx.send(v)));
}

asio::awaitable<void> start_in_order(QueueSender<int> tx, Statuses* statuses) {
  // Started on this task's strand one after another, the senders park in
  // this order; the post below runs after all of them have parked.
  auto ex = co_await asio::this_coro::executor;
  for (std::size_t i = 0; i < statuses->size(); ++i) {
    asio::co_spawn(ex, send_recorded(tx, 100 + static_cast<int>(i), &(*statuses)[i]), asio::detached);
  }
  co_await asio::post(ex, asio::use_awaitable);
}

// Dereferences each item unchecked, so n must not exceed the number of items that will arrive
// before the queue closes.
asio::awaitable<std::vector<int>> receive_n(QueueReceiver<int>* rx, int n) {
  std::vector<int> v;
  for (int i = 0; i < n; ++i) v.push_back(*(co_await rx->receive()));
  co_return v;
}

TEST(BoundedQueue, BlockedSendersGetInInTheOrderTheyCame) {
  Statuses statuses;  // outlives the runtime: the senders write it last
  for (auto& s : statuses) s = -1;
  Runtime rt;
  rt.start();
  auto ends = make_bounded_queue<int>(kCapacity);
  auto& tx = ends.first;
  auto& rx = ends.second;
  for (int i = 0; i < 32; ++i) ASSERT_EQ(tx.try_send(i), SendStatus::sent);
  ASSERT_TRUE(rt.block_on(start_in_order(tx, &statuses)));
  EXPECT_EQ(tx.try_send(999), SendStatus::full);  // no overtaking the waiters
  // 32 queued items plus 5 from the parked senders. Each receive makes room for a waiter, so the
  // count is reached without further sends.
  Result<std::vector<int>> got = rt.block_on(receive_n(&rx, 37));
  ASSERT_TRUE(got);
  for (int i = 0; i < 32; ++i) EXPECT_EQ((*got)[static_cast<std::size_t>(i)], i);
  for (int i = 0; i < 5; ++i) EXPECT_EQ((*got)[static_cast<std::size_t>(32 + i)], 100 + i);
  for (auto& s : statuses) {
    // An item can be received before its sender has resumed and stored the status, hence the wait.
    for (int i = 0; i < 500 && s.load() == -1; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(s.load(), static_cast<int>(SendStatus::sent));
  }
}

TEST(BoundedQueue, CloseWakesBlockedSendersAndLetsTheReceiverDrain) {
  Runtime rt;
  rt.start();
  auto ends = make_bounded_queue<int>(kCapacity);
  auto& tx = ends.first;
  auto& rx = ends.second;
  for (int i = 0; i < 32; ++i) ASSERT_EQ(tx.try_send(i), SendStatus::sent);
  auto blocked = std::async(std::launch::async, [&] { return rt.block_on(send_by(&tx, 32, Clock::now() + 10s)); });
  std::this_thread::sleep_for(30ms);
  tx.close();
  Result<SendStatus> r = blocked.get();
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, SendStatus::closed);
  EXPECT_EQ(tx.try_send(1), SendStatus::closed);
  // The receiver is passed as a parameter, not captured: a coroutine keeps its parameters in its
  // own frame, while captures stay in the lambda object.
  Result<std::vector<int>> rest = rt.block_on([](QueueReceiver<int>* rx) -> asio::awaitable<std::vector<int>> {
    std::vector<int> v;
    while (auto x = co_await rx->receive()) v.push_back(*x);
    co_return v;
  }(&rx));
  ASSERT_TRUE(rest);
  EXPECT_EQ(rest->size(), 32u);
  // The last item is 31: the blocked 32 was turned away by the close and must not appear.
  EXPECT_EQ(rest->back(), 31);
}

asio::awaitable<std::optional<int>> receive_one(QueueReceiver<int>* rx) { co_return co_await rx->receive(); }

TEST(BoundedQueue, AWaitingReceiverSeesTheEndWhenTheLastSenderGoes) {
  Runtime rt;
  rt.start();
  auto ends = make_bounded_queue<int>(kCapacity);
  auto& tx = ends.first;
  auto& rx = ends.second;
  auto copy = tx;
  auto waiting = std::async(std::launch::async, [&] { return rt.block_on(receive_one(&rx)); });
  std::this_thread::sleep_for(30ms);
  { auto a = std::move(tx); }
  EXPECT_FALSE(rx.is_closed());  // one sender is left
  EXPECT_EQ(copy.try_send(5), SendStatus::sent);
  Result<std::optional<int>> first = waiting.get();
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, std::optional<int>(5));
  // The queue is empty now, so this receive can end only by the last sender going.
  auto again = std::async(std::launch::async, [&] { return rt.block_on(receive_one(&rx)); });
  std::this_thread::sleep_for(30ms);
  { auto b = std::move(copy); }
  Result<std::optional<int>> end = again.get();
  ASSERT_TRUE(end);
  EXPECT_EQ(*end, std::nullopt);
}

TEST(BoundedQueue, DroppingTheReceiverClosesTheQueueForSenders) {
  // A move-only item type makes this test also prove that try_send does not need to copy.
  auto ends = make_bounded_queue<std::unique_ptr<int>>(1);
  auto& tx = ends.first;
  auto& rx = ends.second;
  EXPECT_EQ(tx.try_send(std::make_unique<int>(1)), SendStatus::sent);
  { auto gone = std::move(rx); }
  EXPECT_TRUE(tx.is_closed());
  EXPECT_EQ(tx.try_send(std::make_unique<int>(2)), SendStatus::closed);
}

TEST(BoundedQueue, ACancelledSendLeavesNothingBehind) {
  Runtime rt;
  rt.start();
  auto ends = make_bounded_queue<int>(1);
  auto& tx = ends.first;
  auto& rx = ends.second;
  ASSERT_EQ(tx.try_send(1), SendStatus::sent);
  // The outer optional is empty when with_timeout gives up, and holds the send's own status
  // otherwise.
  auto cancelled = [](QueueSender<int>* tx) -> asio::awaitable<std::optional<SendStatus>> {
    co_return co_await with_timeout(tx->send(2), 30ms);
  };
  Result<std::optional<SendStatus>> r = rt.block_on(cancelled(&tx));
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->has_value());  // timed out by with_timeout, waiter withdrawn
  EXPECT_EQ(rx.try_receive(), std::optional<int>(1));
  EXPECT_EQ(rx.try_receive(), std::nullopt);
  // With capacity 1 this succeeds only if the cancelled send left neither its item nor a claim on
  // the slot.
  EXPECT_EQ(tx.try_send(3), SendStatus::sent);
}

}  // namespace
}  // namespace raz::base
