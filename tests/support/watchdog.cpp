// Linked into every test program: a test that hangs fails within seconds
// instead of waiting for the test runner's time-out of minutes. Each test
// gets a deadline (RAZ_TEST_HANG_SECONDS, 30 by default); past it the
// test's name is printed, the processes the program started are ended (the
// stand-in services of its tests among them, which its normal end would
// have stopped) and the program ends with a failure. When the last
// test has run, the background threads of the code under test are ended
// (base/shutdown.h).
//
// In test builds the runtime reports a step that keeps a worker busy too
// long (base/runtime.h): the test during which it was seen fails with the
// report, and a report after the last test fails the program
// (RAZ_TEST_STALLS=warn, or a test its program names in STALLS_WARN: they
// are only printed).
#include <dirent.h>
#include <fnmatch.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/shutdown.h"
#include "base/stall_reports.h"

// Defined only in a program that names tests whose stalls only warn.
extern "C" __attribute__((weak)) const char* const raz_test_stalls_warn;

namespace {

// Every process the program starts carries this in its environment, and so
// does whatever those start: a service started by a child that is gone
// since (its parent is then the system's first process) is still known as
// this program's.
constexpr const char* kProgramMarker = "RAZ_TEST_PROGRAM";

const std::string& program_marker() {
  static const std::string marker = [] {
    std::string pid = std::to_string(::getpid());
    ::setenv(kProgramMarker, pid.c_str(), 1);
    return std::string(kProgramMarker) + "=" + pid;
  }();
  return marker;
}

std::string read_proc(const std::string& pid, const char* name) {
  std::ifstream in("/proc/" + pid + "/" + name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The processes still running (not ended and waiting to be collected) that
// this program started: its descendants, and every process that carries
// the program's marker.
std::set<pid_t> started_processes() {
  const pid_t self = ::getpid();
  std::map<pid_t, pid_t> parent;
  std::set<pid_t> marked;
  DIR* proc = ::opendir("/proc");
  if (!proc) return {};
  while (dirent* e = ::readdir(proc)) {
    std::string name = e->d_name;
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = static_cast<pid_t>(std::stol(name));
    if (pid == self) continue;
    // "pid (name) state ppid ...": the name may hold spaces and brackets.
    std::string stat = read_proc(name, "stat");
    auto close = stat.rfind(')');
    if (close == std::string::npos || close + 4 > stat.size() || stat[close + 2] == 'Z') continue;
    parent[pid] = static_cast<pid_t>(std::strtol(stat.c_str() + close + 4, nullptr, 10));
    std::string environment = read_proc(name, "environ");
    for (std::size_t at = 0; at < environment.size();) {
      std::size_t end = environment.find('\0', at);
      if (end == std::string::npos) end = environment.size();
      if (environment.compare(at, end - at, program_marker()) == 0) {
        marked.insert(pid);
        break;
      }
      at = end + 1;
    }
  }
  ::closedir(proc);
  std::set<pid_t> found = marked;
  for (const auto& [pid, _] : parent) {
    // A descendant: some ancestor is this program (a chain ends at 1 or 0).
    pid_t up = parent[pid];
    for (int depth = 0; up > 1 && depth < 64; ++depth) {
      if (up == self) {
        found.insert(pid);
        break;
      }
      auto it = parent.find(up);
      if (it == parent.end()) break;
      up = it->second;
    }
  }
  return found;
}

// Ends what the program started, as the tests would have at their end: a
// request to stop first (a stand-in service ends cleanly on it), then a
// kill for whatever is still running after a few seconds.
void end_started_processes() {
  auto found = started_processes();
  for (pid_t pid : found) ::kill(pid, SIGTERM);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!found.empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    found = started_processes();
  }
  // Killed until none is left: one may have started another meanwhile.
  for (int round = 0; round < 10 && !found.empty(); ++round) {
    for (pid_t pid : found) ::kill(pid, SIGKILL);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    found = started_processes();
  }
  for (pid_t pid : found) std::fprintf(stderr, "still running after the hang: pid %d\n", static_cast<int>(pid));
}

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
        end_started_processes();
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
  (void)program_marker();
  ::testing::UnitTest::GetInstance()->listeners().Append(new Watchdog);
  return true;
}();

}  // namespace
