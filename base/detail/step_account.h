// How the stall detector of test builds (base/stall_watcher.cpp) counts one
// step's own time from its looks at the worker thread: what the thread
// computed and how long it sat asleep in a system call, never the time it
// waited for a processor.
//
// Two ways a processor can be lost leave no trace in the thread's own
// counts, and both are seen on a virtual machine kept busy past its
// processors:
// - The host takes the virtual processor away for a while (about 100 ms at
//   a time here). The thread still counts as running, and read from another
//   processor its clock goes on at the wall clock's pace: to the watcher the
//   step computes all that time. The processor's own counters stop meanwhile
//   (no ticks reach it), and once it runs again the kernel books the pause as
//   stolen. So on one processor a step computes at most what that processor
//   booked, stolen time aside, and what its processor lost (booked nothing
//   for, or booked as stolen) is taken off what its clock says. A step that
//   waited for that processor while another thread had it loses some of its
//   own time that way: a stall of a step close to the limit may pass on a
//   machine its host starves, one that goes on is reported all the same.
// - The thread's clock jumps ahead between two readings with hardly any time
//   between them (seen: 100 ms). Between two looks a thread computes at most
//   the time that passed.
//
// A step a lost processor lifted over the limit does not go on working:
// once its processor runs again the kernel pays the stolen time back out of
// the clocks of the threads on it, and the step ends. So a step past the
// limit is a stall only once it goes on past it: over some 10 ms after it
// passed, its own time grows by a quarter of the time that passed at least
// (a computation sharing its processor with one other thread grows by half,
// a blocked call by all of it). A stall that ends within 10 ms of passing
// the limit goes unreported.
//
// No I/O here: the watcher reads each look, this only counts.
#pragma once

#include <algorithm>
#include <cstdint>

namespace raz::base::detail {

// One look at a worker thread, in nanoseconds; -1 where the system did not
// say.
struct ThreadLook {
  std::int64_t at = 0;       // steady clock; 0: no look
  std::int64_t cpu = -1;     // the thread's processor time
  std::int64_t queued = -1;  // its time spent waiting for a processor, so far
  bool asleep = false;       // inside a system call, neither running nor ready
  int processor = -1;        // the processor it ran on last
  std::int64_t stolen = -1;  // that processor's time taken by the host, so far
  std::int64_t booked = -1;  // that processor's time booked to anything (stolen included), so far
};

class StepAccount {
 public:
  // A processor's counters move in steps of 10 ms, once a tick (4 ms).
  static constexpr std::int64_t kBookingStep = 15'000'000;
  // How long a step past the limit is watched going on before it is a stall.
  static constexpr std::int64_t kGoingOn = 10'000'000;

  // A new step, begun at `since` with the thread's processor time then
  // (-1: unknown); `before` is the last look at the worker before it began.
  void begin(std::int64_t since, std::int64_t cpu_at_start, const ThreadLook& before) {
    *this = StepAccount();
    since_ = since;
    cpu_at_start_ = cpu_at_start;
    last_ = before;
  }

  void look(const ThreadLook& l) {
    const std::int64_t passed = std::max<std::int64_t>(l.at - (looked_ ? last_.at : since_), 0);
    std::int64_t used = 0;
    if (l.cpu >= 0) {
      if (looked_ && last_.cpu >= 0) used = l.cpu - last_.cpu;
      else if (!looked_ && cpu_at_start_ > 0) used = l.cpu - cpu_at_start_;
    }
    const std::int64_t computed = std::clamp<std::int64_t>(used, 0, passed);
    const bool booked = last_.at != 0 && l.processor >= 0 && l.processor == last_.processor && l.booked >= 0 &&
                        last_.booked >= 0 && l.stolen >= 0 && last_.stolen >= 0;
    if (booked) {
      span_wall_ += l.at - last_.at;
      span_computed_ += computed;
      // Summed as it comes: the counters move in steps, and only their sum
      // over the looks tells.
      span_booked_ += (l.booked - last_.booked) - (l.stolen - last_.stolen);
    } else {
      // Another processor, or none known: what the last one booked says
      // nothing of this time.
      done_ += span();
      span_wall_ = span_computed_ = span_booked_ = 0;
      done_ += computed;
    }
    if (l.asleep && (looked_ ? last_.asleep : last_.queued >= 0)) {
      std::int64_t off = passed - computed;
      if (l.queued >= 0 && last_.queued >= 0) off -= l.queued - last_.queued;
      if (off > 0) blocked_ += off;
    }
    looked_ = true;
    last_ = l;
  }

  // After a look: whether the step is a stall, past `limit` and still
  // going on (above).
  bool stalled(std::int64_t limit) {
    const std::int64_t now_own = own();
    if (now_own <= limit) {
      past_at_ = 0;
      return false;
    }
    if (past_at_ == 0) {
      past_at_ = last_.at;
      past_own_ = now_own;
      return false;
    }
    const std::int64_t window = last_.at - past_at_;
    if (window < kGoingOn) return false;
    if ((now_own - past_own_) * 4 >= window) return true;
    past_at_ = last_.at;
    past_own_ = now_own;
    return false;
  }

  std::int64_t computing() const { return done_ + span(); }
  std::int64_t blocked() const { return blocked_; }
  std::int64_t own() const { return computing() + blocked_; }

 private:
  std::int64_t span() const {
    const std::int64_t booked = std::max<std::int64_t>(span_booked_, 0);
    const std::int64_t lost = std::max<std::int64_t>(span_wall_ - booked - kBookingStep, 0);
    return std::max<std::int64_t>(std::min(span_computed_ - lost, booked + kBookingStep), 0);
  }

  std::int64_t since_ = 0;
  std::int64_t cpu_at_start_ = -1;
  bool looked_ = false;
  ThreadLook last_;
  std::int64_t done_ = 0;           // computed on processors left, or unknown
  std::int64_t span_wall_ = 0;      // the time of the looks on the processor of the last looks
  std::int64_t span_computed_ = 0;  // what the step computed there, as its clock says
  std::int64_t span_booked_ = 0;    // what that processor booked meanwhile, stolen time aside
  std::int64_t blocked_ = 0;
  std::int64_t past_at_ = 0;   // the look that found the step past the limit last; 0: not past
  std::int64_t past_own_ = 0;  // its own time then
};

}  // namespace raz::base::detail
