// Linked into every test program: a test that hangs fails within seconds
// instead of waiting for the test runner's time-out of minutes. Each test
// gets a deadline (RAZ_TEST_HANG_SECONDS, 30 by default); past it the
// test's name is printed and the program ends with a failure. When the last
// test has run, the background threads of the code under test are ended
// (base/shutdown.h).
//
// In test builds the runtime reports a step that keeps a worker busy too
// long (base/runtime.h): the test during which it was seen fails with the
// report, and a report after the last test fails the program
// (RAZ_TEST_STALLS=warn, or a test its program names in STALLS_WARN: they
// are only printed).
#include <fnmatch.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include "base/shutdown.h"
#include "base/stall_reports.h"

// Defined only in a program that names tests whose stalls only warn.
extern "C" __attribute__((weak)) const char* const raz_test_stalls_warn;

namespace {

// The watch itself outlives every static object: the test framework deletes
// its listeners at exit, and a condition variable destroyed while the
// watching thread waits on it blocks the exit.
class Watch {
 public:
  void start(const ::testing::TestInfo& info) {
    std::lock_guard lock(mu_);
    name_ = std::string(info.test_suite_name()) + "." + info.name();
    deadline_ = std::chrono::steady_clock::now() + limit();
    armed_ = true;
    if (!started_) {
      started_ = true;
      std::thread([this] { watch(); }).detach();
    }
    cv_.notify_all();
  }
  void end() {
    std::lock_guard lock(mu_);
    armed_ = false;
    cv_.notify_all();
  }

 private:
  static std::chrono::seconds limit() {
    const char* v = std::getenv("RAZ_TEST_HANG_SECONDS");
    long seconds = v ? std::strtol(v, nullptr, 10) : 0;
    return std::chrono::seconds(seconds > 0 ? seconds : 30);
  }
  void watch() {
    std::unique_lock lock(mu_);
    for (;;) {
      if (!armed_) {
        cv_.wait(lock);
        continue;
      }
      if (cv_.wait_until(lock, deadline_) == std::cv_status::timeout && armed_ &&
          std::chrono::steady_clock::now() >= deadline_) {
        std::fprintf(stderr, "\n%s hung: no end after %lld s\n", name_.c_str(),
                     static_cast<long long>(limit().count()));
        std::fflush(stderr);
        ::_exit(1);
      }
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::string name_;
  std::chrono::steady_clock::time_point deadline_;
  bool armed_ = false;
  bool started_ = false;
};

class Watchdog : public ::testing::EmptyTestEventListener {
 public:
  void OnTestStart(const ::testing::TestInfo& info) override { watch().start(info); }
  // Runs before the result printer's, which then counts the failure.
  void OnTestEnd(const ::testing::TestInfo& info) override {
    watch().end();
    auto stalls = raz::base::stall_reports().take();
    if (stalls_only_warn(std::string(info.test_suite_name()) + "." + info.name())) return;  // printed already
    for (const auto& stall : stalls) ADD_FAILURE() << "a step on the runtime blocked its worker: " << stall;
  }
  // After the last test and every environment's tear-down, while every
  // static object still stands: background threads of the code under test
  // end here, not during the destruction of static objects at exit.
  void OnTestProgramEnd(const ::testing::UnitTest&) override {
    raz::base::shutdown();
    auto late = raz::base::stall_reports().take();
    if (late.empty() || stalls_only_warn()) return;
    for (const auto& stall : late)
      std::fprintf(stderr, "a step on the runtime blocked its worker after the last test: %s\n", stall.c_str());
    std::fflush(stderr);
    ::_exit(1);
  }

 private:
  // RAZ_TEST_STALLS=warn: a program whose stalls are known and not yet
  // mended only prints them.
  // A program's STALLS_WARN patterns (raz_add_tests), ':' between them: a
  // test whose full name matches one (fnmatch) only prints them.
  static bool stalls_only_warn(const std::string& test = {}) {
    const char* v = std::getenv("RAZ_TEST_STALLS");
    if (v && std::string(v) == "warn") return true;
    const char* patterns = &raz_test_stalls_warn ? raz_test_stalls_warn : nullptr;
    if (!patterns || test.empty()) return false;
    std::string all(patterns);
    for (std::size_t at = 0; at <= all.size();) {
      std::size_t end = all.find(':', at);
      if (end == std::string::npos) end = all.size();
      std::string one = all.substr(at, end - at);
      if (!one.empty() && ::fnmatch(one.c_str(), test.c_str(), 0) == 0) return true;
      at = end + 1;
    }
    return false;
  }
  static Watch& watch() {
    static Watch* const w = new Watch;  // never freed, see Watch
    return *w;
  }
};

// The listener list owns what it is given.
const bool registered = [] {
  ::testing::UnitTest::GetInstance()->listeners().Append(new Watchdog);
  return true;
}();

}  // namespace
