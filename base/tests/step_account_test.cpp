#include "base/detail/step_account.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace raz::base::detail {
namespace {

constexpr std::int64_t kMs = 1000000;

// A worker's step as a series of looks 5 ms apart, each saying what moved
// since the look before it.
struct Moves {
  int looks;
  std::int64_t cpu;     // the thread's clock
  std::int64_t queued;  // its wait for a processor
  std::int64_t booked;  // its processor's booked time
  std::int64_t stolen;  // of which the host took
  bool asleep = false;
  int processor = 3;
};

struct Case {
  const char* what;
  std::vector<Moves> moves;
  std::int64_t computing_ms;
  std::int64_t blocked_ms;
};

// Processors book their time in steps of 10 ms, as /proc/stat does.
std::int64_t in_ticks(std::int64_t ns) { return ns / (10 * kMs) * (10 * kMs); }

// A step's looks, 5 ms apart on processor 3 unless a move says otherwise;
// `after_look` is called after each.
template <class F>
StepAccount replay(const std::vector<Moves>& moves, F after_look) {
  const std::int64_t look = 5 * kMs;
  const std::int64_t since = 1000 * kMs;
  std::int64_t booked = 7 * kMs, stolen = 0;
  // The last look before the step began.
  ThreadLook l;
  l.at = since - 2 * kMs;
  l.cpu = 50 * kMs;
  l.queued = 0;
  l.processor = 3;
  l.booked = in_ticks(booked);
  l.stolen = 0;
  StepAccount account;
  account.begin(since, l.cpu, l);
  l.at = since;
  for (const Moves& m : moves) {
    for (int i = 0; i < m.looks; ++i) {
      l.at += look;
      l.cpu += m.cpu;
      l.queued += m.queued;
      booked += m.booked;
      stolen += m.stolen;
      l.booked = in_ticks(booked);
      l.stolen = in_ticks(stolen);
      l.asleep = m.asleep;
      l.processor = m.processor;
      account.look(l);
      after_look(account);
    }
  }
  return account;
}

TEST(StepAccount, CountsOnlyWhatTheStepItselfTook) {
  const std::int64_t look = 5 * kMs;
  const Case cases[] = {
      {"a computation on a live processor", {{12, look, 0, look, 0}}, 60, 0},
      // Half the processor, and the host takes a quarter of the time while
      // other threads have it: that is taken off the step's (100 ms), which
      // is still well past the limit.
      {"a computation on a processor shared, the host taking from it",
       {{40, look / 2, look / 2, look, look / 4}},
       63,
       0},
      {"waiting for a processor", {{12, 0, look, look, 0}}, 0, 0},
      {"asleep in a system call", {{12, 0, 0, look, 0, true}}, 0, 60},
      // The host holds the processor: the clock runs on, nothing is booked;
      // once it is back, the pause is booked as stolen. What the step is
      // credited with is what its clock says less what its processor lost,
      // within the counters' steps.
      {"a pause of the host, under way", {{1, look, 0, look, 0}, {20, look, 0, 0, 0}}, 23, 0},
      {"a pause of the host, booked once over",
       {{1, look, 0, look, 0}, {20, look, 0, 0, 0}, {1, look, 0, 105 * kMs, 100 * kMs}},
       23,
       0},
      {"a jump of the clock", {{1, look, 0, look, 0}, {1, 100 * kMs, 0, look, 0}, {1, look, 0, look, 0}}, 15, 0},
      // Another processor's counters say nothing of the time on the first.
      {"a move to another processor",
       {{1, look, 0, look, 0}, {10, look, 0, 0, 0}, {1, look, 0, look, 0, false, 4}, {2, look, 0, look, 0, false, 4}},
       38,
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const StepAccount account = replay(c.moves, [](StepAccount&) {});
    EXPECT_EQ(account.computing() / kMs, c.computing_ms);
    EXPECT_EQ(account.blocked() / kMs, c.blocked_ms);
  }
}

// Past the limit, a step is a stall once it goes on working or blocked;
// one that stops there (waits for a processor, or ends) is not.
TEST(StepAccount, APastStepIsAStallOnlyOnceItGoesOn) {
  const std::int64_t look = 5 * kMs;
  const std::int64_t limit = 50 * kMs;
  struct Stall {
    const char* what;
    std::vector<Moves> moves;
    int stalled_at;  // the look that finds the stall; 0: none
  };
  const Stall cases[] = {
      {"a computation going on", {{14, look, 0, look, 0}}, 13},
      {"a computation sharing its processor, going on", {{30, look / 2, look / 2, look, 0}}, 23},
      {"a blocked call going on", {{14, 0, 0, look, 0, true}}, 13},
      {"a step ending just past the limit", {{11, look, 0, look, 0}}, 0},
      {"past the limit, then waiting for a processor", {{11, look, 0, look, 0}, {10, 0, look, look, 0}}, 0},
      {"past the limit, waiting, then computing again",
       {{11, look, 0, look, 0}, {4, 0, look, look, 0}, {4, look, 0, look, 0}},
       17},
  };
  for (const Stall& c : cases) {
    SCOPED_TRACE(c.what);
    int looks = 0, found = 0;
    (void)replay(c.moves, [&](StepAccount& account) {
      ++looks;
      if (account.stalled(limit) && found == 0) found = looks;
    });
    EXPECT_EQ(found, c.stalled_at);
  }
}

}  // namespace
}  // namespace raz::base::detail
