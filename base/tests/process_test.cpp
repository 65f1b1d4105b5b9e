#include "base/process.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>

#include "base/runtime.h"

namespace raz::base {
namespace {

using namespace std::chrono_literals;

Command sh(std::string script, std::vector<std::string> extra = {}) {
  Command c;
  c.program = "/bin/sh";
  c.args = {"-c", std::move(script), "sh"};
  c.args.insert(c.args.end(), extra.begin(), extra.end());
  return c;
}

ProcessOutput run_ok(const Command& c, std::optional<Clock::duration> timeout = 10s) {
  Result<ProcessOutput> r = run_process(c, timeout);
  EXPECT_TRUE(r) << (r ? "" : r.error().to_string());
  return r ? *r : ProcessOutput{};
}

TEST(Process, ReportsExitCodesAndSignals) {
  struct Case {
    std::string script;
    std::optional<int> code;
    std::optional<int> signal;
    bool success;
  };
  const Case cases[] = {
      {"exit 0", 0, std::nullopt, true},
      {"exit 1", 1, std::nullopt, false},
      {"exit 3", 3, std::nullopt, false},
      {"exit 255", 255, std::nullopt, false},
      {"kill -TERM $$", std::nullopt, SIGTERM, false},
  };
  for (const auto& c : cases) {
    ProcessOutput out = run_ok(sh(c.script));
    EXPECT_EQ(out.status.code, c.code) << c.script;
    EXPECT_EQ(out.status.signal, c.signal) << c.script;
    EXPECT_EQ(out.status.success(), c.success) << c.script;
    EXPECT_FALSE(out.status.timed_out);
  }
}

TEST(Process, CapturesBothStreamsAtOnce) {
  ProcessOutput small = run_ok(sh("printf 'to out'; printf 'to err' >&2"));
  EXPECT_EQ(small.out, "to out");
  EXPECT_EQ(small.err, "to err");
  // Far more than a pipe holds on each stream: neither may block the other.
  ProcessOutput big = run_ok(sh("head -c 3000000 /dev/zero >&2; head -c 2000000 /dev/zero"));
  EXPECT_EQ(big.err.size(), 3000000u);
  EXPECT_EQ(big.out.size(), 2000000u);
  EXPECT_TRUE(big.status.success());
}

TEST(Process, PassesArgumentsVerbatim) {
  const std::vector<std::string> args = {
      "two words", "\"double\"", "it's", "$HOME", "*", "", "back\\slash", "semi;colon | pipe", "日本語",
  };
  Command c;
  c.program = "printf";  // looked up in PATH
  c.args = {"[%s]\n"};
  c.args.insert(c.args.end(), args.begin(), args.end());
  ProcessOutput out = run_ok(c);
  std::string want;
  for (const auto& a : args) want += "[" + a + "]\n";
  EXPECT_EQ(out.out, want);
}

TEST(Process, KillsAChildThatOutlivesItsTimeOut) {
  Command c;
  c.program = "sleep";
  c.args = {"10"};
  auto t0 = Clock::now();
  ProcessOutput out = run_ok(c, 200ms);
  EXPECT_LT(Clock::now() - t0, 5s);
  EXPECT_TRUE(out.status.timed_out);
  EXPECT_EQ(out.status.signal, SIGKILL);
  EXPECT_FALSE(out.status.success());

  Result<Child> child = start_process(c);
  ASSERT_TRUE(child);
  Result<ExitStatus> st = child->wait_for(100ms);
  ASSERT_TRUE(st);
  EXPECT_TRUE(st->timed_out);
  EXPECT_EQ(st->signal, SIGKILL);
  EXPECT_FALSE(process_exists(static_cast<std::uint32_t>(child->pid())));
}

TEST(Process, KeepsWhatWasWrittenBeforeTheTimeOut) {
  ProcessOutput out = run_ok(sh("printf started; exec sleep 10"), 200ms);
  EXPECT_TRUE(out.status.timed_out);
  EXPECT_EQ(out.out, "started");
}

TEST(Process, UsesTheWorkingDirectoryAndTheExtraEnvironment) {
  auto dir = std::filesystem::temp_directory_path() / ("raz-process-test-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  Command c = sh("pwd; printf '%s|%s' \"$RAZ_TEST_ADDED\" \"$HOME\"");
  c.working_directory = dir;
  c.env = {{"RAZ_TEST_ADDED", "added value"}, {"HOME", "/replaced"}};
  ProcessOutput out = run_ok(c);
  EXPECT_EQ(out.out, std::filesystem::canonical(dir).string() + "\nadded value|/replaced");
  std::filesystem::remove_all(dir);

  c.working_directory = "/nonexistent/raz/dir";
  Result<ProcessOutput> bad = run_process(c);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().to_string(), "No such file or directory");
}

TEST(Process, AMissingProgramFailsWithTheSystemError) {
  Command c;
  c.program = "/nonexistent/raz-tool";
  Result<Child> r = start_process(c);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "No such file or directory");
  c.program = "raz-no-such-program-on-path";
  r = start_process(c);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "No such file or directory");
}

TEST(Process, NullStreamsReadNothingAndSwallowOutput) {
  Command c = sh("cat; printf gone; printf also >&2");
  c.out = Stdio::null;
  c.err = Stdio::null;
  ProcessOutput out = run_ok(c);  // cat reads the null device: ends at once
  EXPECT_TRUE(out.status.success());
  EXPECT_EQ(out.out, "");
  EXPECT_EQ(out.err, "");
}

TEST(Process, TheChildGetsNoneOfOurOtherDescriptors) {
  int fd = ::open("/dev/null", O_RDONLY);  // deliberately without O_CLOEXEC
  ASSERT_GE(fd, 3);
  ProcessOutput out = run_ok(sh("[ -e /proc/$$/fd/" + std::to_string(fd) + " ] && echo leaked || echo clean"));
  ::close(fd);
  EXPECT_EQ(out.out, "clean\n");
}

// Whether the process runs; a zombie nobody reaped has ended.
bool running(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), {});
  auto end = stat.rfind(") ");
  return end != std::string::npos && end + 2 < stat.size() && stat[end + 2] != 'Z' && stat[end + 2] != 'X';
}

// A child started to die with its parent ends when the process that
// started it is killed, also with its start still on the way; one started
// plainly runs on.
TEST(Process, AChildStartedToDieWithItsParentEndsWithIt) {
  for (bool die : {true, false}) {
    SCOPED_TRACE(die ? "die_with_parent" : "plain");
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    pid_t parent = ::fork();
    if (parent == 0) {
      // The shell becomes the sleep (dash runs a lone command as a child
      // of its own otherwise): the process watched and ended below is the
      // only one started, and nothing of the case outlives it.
      Command c = sh("exec sleep 30");
      c.die_with_parent = die;
      c.out = c.err = Stdio::null;
      Result<Child> child = start_process(c);
      int pid = child ? child->pid() : -1;
      [[maybe_unused]] auto n = ::write(report[1], &pid, sizeof pid);
      ::pause();
      ::_exit(0);
    }
    ::close(report[1]);
    int child = -1;
    ASSERT_EQ(::read(report[0], &child, sizeof child), static_cast<ssize_t>(sizeof child));
    ::close(report[0]);
    ASSERT_GT(child, 0);
    ::kill(parent, SIGKILL);
    ::waitpid(parent, nullptr, 0);
    if (die) {
      auto deadline = std::chrono::steady_clock::now() + 30s;
      while (running(child) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
      EXPECT_FALSE(running(child));
    } else {
      EXPECT_TRUE(running(child));
      ::kill(child, SIGKILL);
    }
  }
}

// A kept descriptor reaches the child under its number (and a lock on it
// is the child's too), the child's standard error can be a descriptor of
// ours, and nothing else of ours leaks on the forked path either.
TEST(Process, KeptDescriptorsAndAGivenStandardError) {
  char lock_name[] = "/tmp/raz-process-lock-XXXXXX";
  int lock = ::mkstemp(lock_name);
  ASSERT_GE(lock, 3);
  ::unlink(lock_name);
  int leaked = ::open("/dev/null", O_RDONLY);  // deliberately without O_CLOEXEC
  char err_name[] = "/tmp/raz-process-err-XXXXXX";
  int err = ::mkstemp(err_name);
  ASSERT_GE(err, 3);
  ::unlink(err_name);
  std::string n = std::to_string(lock), l = std::to_string(leaked);
  Command c =
      sh("[ -e /proc/$$/fd/" + n + " ] && echo kept; [ -e /proc/$$/fd/" + l + " ] && echo leaked; echo to-err >&2");
  c.keep_fds = {lock};
  c.die_with_parent = true;
  c.err_fd = err;
  ProcessOutput out = run_ok(c);
  EXPECT_EQ(out.out, "kept\n");
  EXPECT_EQ(out.err, "");
  char buf[16] = {};
  EXPECT_EQ(::pread(err, buf, sizeof buf, 0), 7);
  EXPECT_EQ(std::string(buf), "to-err\n");
  // A descriptor that is not open is refused before anything starts.
  Command bad = sh("true");
  bad.keep_fds = {1000};
  EXPECT_FALSE(start_process(bad));
  for (int fd : {lock, leaked, err}) ::close(fd);
}

TEST(Process, ADetachedChildLeadsASessionOfItsOwn) {
  Command c = sh("cut -d' ' -f6 /proc/$$/stat");
  c.detached = true;
  Result<Child> child = start_process(c);
  ASSERT_TRUE(child);
  int pid = child->pid();
  Result<ProcessOutput> out = child->collect(10s);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->out, std::to_string(pid) + "\n");
  EXPECT_NE(std::to_string(::getsid(0)) + "\n", out->out);
}

TEST(Process, AChildCanBeReapedInTheBackground) {
  Command c = sh("exit 4");
  c.out = c.err = Stdio::null;
  Result<Child> child = start_process(c);
  ASSERT_TRUE(child);
  std::promise<Result<ExitStatus>> done;
  ASSERT_TRUE(std::move(*child).wait_in_background([&done](Result<ExitStatus> r) { done.set_value(std::move(r)); }));
  auto f = done.get_future();
  ASSERT_EQ(f.wait_for(10s), std::future_status::ready);
  Result<ExitStatus> st = f.get();
  ASSERT_TRUE(st);
  EXPECT_EQ(st->code, 4);
}

TEST(Process, TellsWhetherAProcessExists) {
  EXPECT_TRUE(process_exists(static_cast<std::uint32_t>(::getpid())));
  EXPECT_TRUE(process_exists(1));  // init: someone else's when we are not root
  EXPECT_FALSE(process_exists(0));
  EXPECT_FALSE(process_exists(0xFFFFFFFFu));  // not a group kill of everything
}

asio::awaitable<Result<ProcessOutput>> run_on_pool(Runtime* rt, bool* worker_free) {
  Command c = sh("printf hi");
  auto r = co_await run_process_async(c, 10s);
  *worker_free = rt->running_in_worker();
  co_return r;
}

TEST(Process, RunsOnTheBlockingPoolWhenAwaited) {
  Runtime rt;
  rt.start();
  bool on_worker = false;
  Result<ProcessOutput> out = rt.block_on(run_on_pool(&rt, &on_worker));
  ASSERT_TRUE(out);
  EXPECT_EQ(out->out, "hi");
  EXPECT_TRUE(on_worker);  // resumed on the runtime afterwards
}

}  // namespace
}  // namespace raz::base
