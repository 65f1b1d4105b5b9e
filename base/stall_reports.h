// The stalls the runtime's detector saw (test builds: a worker busy on one
// step past the limit, see base/runtime.h), kept until the test programs'
// watchdog takes them and fails the running test with them.
//
// A test that blocks a worker on purpose says so with a ToleratedStalls for
// as long as it does: stalls seen meanwhile are printed as tolerated and not
// kept. A test of the detector itself takes the reports it expects.
//
// Header only, so that a test program that links no runtime can still ask.
#pragma once

#include <cstddef>
#include <cstdio>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace raz::base {

class StallReports {
 public:
  void add(std::string text) {
    std::lock_guard lock(mu_);
    std::fprintf(stderr, "raz: %sstall: %s\n", tolerated_ > 0 ? "tolerated " : "", text.c_str());
    std::fflush(stderr);
    // A program with no test to take them (the application of a test
    // build) keeps only the first few.
    if (tolerated_ == 0 && reports_.size() < kKept) reports_.push_back(std::move(text));
  }
  // The stalls kept since the last call.
  std::vector<std::string> take() {
    std::lock_guard lock(mu_);
    return std::exchange(reports_, {});
  }
  void tolerate(int change) {
    std::lock_guard lock(mu_);
    tolerated_ += change;
  }

 private:
  static constexpr std::size_t kKept = 100;
  std::mutex mu_;
  std::vector<std::string> reports_;
  int tolerated_ = 0;
};

inline StallReports& stall_reports() {
  // Never destroyed: the watching thread may report while the process ends.
  static StallReports* const r = new StallReports;
  return *r;
}

class ToleratedStalls {
 public:
  ToleratedStalls() { stall_reports().tolerate(1); }
  ~ToleratedStalls() { stall_reports().tolerate(-1); }
  ToleratedStalls(const ToleratedStalls&) = delete;
  ToleratedStalls& operator=(const ToleratedStalls&) = delete;
};

}  // namespace raz::base
