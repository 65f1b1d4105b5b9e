/*
 * Checks that a keyed registry of shared pointers finds, replaces and removes entries, and that it
 * lets go of a leaving entry only once its lock is free. The lock check rests on a record whose
 * destructor starts a thread that reads the registry, and logs whether that read finished in time.
 * The test body then joins the thread and compares the log.
 */
#include "base/registry.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace raz::base {
namespace {

using namespace std::chrono_literals;

// A record that, when it goes, asks another thread to read the registry:
// that thread gets in only when the registry's lock is free. The thread is
// joined by the test (under the lock it would wait until the lock is let
// go).
struct Record;
using Records = Registry<std::string, Record>;

struct Record {
  Records* registry = nullptr;
  std::vector<std::string>* log = nullptr;
  std::vector<std::thread>* threads = nullptr;
  std::string name;
  ~Record() {
    if (!registry) return;
    // Shared with the thread, because after a timed-out wait the destructor returns while the
    // thread may still have to set the promise.
    auto read = std::make_shared<std::promise<void>>();
    auto done = read->get_future();
    threads->emplace_back([r = registry, read] {
      r->size();
      read->set_value();
    });
    bool free = done.wait_for(2s) == std::future_status::ready;
    log->push_back(name + (free ? " released outside the lock" : " released under the lock"));
  }
};

TEST(Registry, InsertFindTake) {
  Registry<int, std::string> r;
  EXPECT_EQ(r.find(1), nullptr);
  EXPECT_EQ(r.take(1), nullptr);
  r.insert(1, std::make_shared<std::string>("a"));
  r.insert(2, std::make_shared<std::string>("b"));
  EXPECT_EQ(*r.find(1), "a");
  EXPECT_EQ(r.size(), 2u);
  auto found = r.find(2);
  auto taken = r.take(2);
  EXPECT_EQ(taken, found);
  EXPECT_EQ(r.find(2), nullptr);
  EXPECT_EQ(r.take(2), nullptr);
  EXPECT_EQ(r.size(), 1u);
  // Inserting under a key in use replaces its entry, so the count stays at one.
  r.insert(1, std::make_shared<std::string>("c"));
  EXPECT_EQ(*r.find(1), "c");
  auto all = r.take_all();
  EXPECT_EQ(all.size(), 1u);
  EXPECT_EQ(r.size(), 0u);
  EXPECT_TRUE(r.snapshot().empty());
}

TEST(Registry, ALeavingRecordIsReleasedOutsideTheLock) {
  struct Case {
    const char* name;
    std::function<void(Records&)> leave;
  };
  for (const Case& c : std::vector<Case>{
           {"replaced", [](Records& r) { r.insert("k", nullptr); }},
           {"taken", [](Records& r) { r.take("k"); }},
           {"all_taken", [](Records& r) { r.take_all(); }},
       }) {
    std::vector<std::string> log;
    std::vector<std::thread> threads;
    // Declared after the log and the threads, so it is destroyed before them: a record it still
    // held would use both in its destructor.
    Records records;
    auto record = std::make_shared<Record>();
    record->registry = &records;
    record->log = &log;
    record->threads = &threads;
    record->name = c.name;
    std::weak_ptr<Record> watch = record;
    // The move leaves the registry as the only owner, so the destructor runs within the call to
    // leave.
    records.insert("k", std::move(record));
    c.leave(records);
    for (auto& t : threads) t.join();
    EXPECT_TRUE(watch.expired()) << c.name;
    EXPECT_EQ(log, std::vector<std::string>{std::string(c.name) + " released outside the lock"});
  }
}

TEST(Registry, AFoundRecordOutlivesItsEntry) {
  Registry<int, std::string> r;
  r.insert(1, std::make_shared<std::string>("kept"));
  auto held = r.find(1);
  r.take(1);
  EXPECT_EQ(*held, "kept");
}

}  // namespace
}  // namespace raz::base
