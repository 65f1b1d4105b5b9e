// Running programs: an argument vector handed to the program as it is
// (never through a shell), an optional working directory, variables added to
// the inherited environment, each standard stream inherited, tied to the
// null device or piped, and optionally a session of its own so that the
// child outlives us and our terminal.
//
// Waiting with a time-out kills the child with SIGKILL when it is still
// running at the deadline. Everything here blocks the calling thread;
// run_process_async runs it on the blocking pool for tasks.
//
// Failures carry the operating system's error text alone, so that callers
// can put their own context over it.
#pragma once

#include <chrono>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/asio.h"
#include "base/blocking_pool.h"
#include "base/clock.h"
#include "base/error.h"

namespace raz::base {

enum class Stdio {
  inherit,  // the child shares ours
  null,     // the null device
  pipe,     // a pipe to us
};

struct Command {
  std::string program;            // a path, or a name looked up in our PATH
  std::vector<std::string> args;  // after the program name, passed verbatim
  std::optional<std::filesystem::path> working_directory;
  // Set in the child on top of our own environment (replacing equal names).
  std::vector<std::pair<std::string, std::string>> env;
  Stdio in = Stdio::null;
  Stdio out = Stdio::pipe;
  Stdio err = Stdio::pipe;
  // Starts the child in a new session (setsid): it gets a process group of
  // its own, has no controlling terminal and is not ended with us.
  bool detached = false;
  // The child's standard error is this descriptor of ours (`err` is then
  // not used); it stays ours to close.
  std::optional<int> err_fd;
  // The kernel ends the child with SIGKILL when the thread that started it
  // ends, whether that thread returns or the whole process is killed: a
  // child doing work on our behalf never runs on without us. The thread
  // must therefore live as long as the child should (run_process waits on
  // it). A parent gone before the signal was armed is noticed too: the
  // child then ends before it runs the program.
  bool die_with_parent = false;
  // Descriptors of ours (3 and up) that the child keeps under the same
  // numbers, for a lock that must be held as long as the child or we run.
  std::vector<int> keep_fds;
};

struct ExitStatus {
  std::optional<int> code;    // set when the program exited
  std::optional<int> signal;  // set when a signal ended it
  // The deadline passed before the program (and its output) ended; it was
  // killed with SIGKILL if it still ran.
  bool timed_out = false;

  bool success() const { return code && *code == 0; }
  std::string to_string() const;
};

struct ProcessOutput {
  ExitStatus status;
  std::string out;  // everything written to standard output (when piped)
  std::string err;  // everything written to standard error (when piped)
};

// A started child process. Dropping it closes our ends of its pipes; it does
// not kill the child (wait for it, or hand it to wait_in_background, so that
// it is reaped).
class Child {
 public:
  Child(Child&& o) noexcept;
  Child& operator=(Child&& o) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child();

  int pid() const { return pid_; }
  // Our ends of the pipes, -1 for streams that are not piped.
  int stdin_fd() const { return in_; }
  int stdout_fd() const { return out_; }
  int stderr_fd() const { return err_; }
  void close_stdin();

  // Waits for the child to end.
  Result<ExitStatus> wait();
  // Waits at most `timeout`; then kills the child and reports timed_out.
  Result<ExitStatus> wait_for(Clock::duration timeout);
  // Closes standard input, reads piped standard output and error to their
  // ends (both at once), then waits. With a time-out, a child still running
  // at the deadline is killed and what it wrote so far is kept.
  Result<ProcessOutput> collect(std::optional<Clock::duration> timeout);

  // Sends `sig`, unless the child has been reaped already.
  Result<void> kill(int sig = SIGKILL);

  // Reaps the child on a detached thread of its own; `done` (if given) runs
  // there with the outcome. Fails only when no thread could be started.
  Result<void> wait_in_background(std::function<void(Result<ExitStatus>)> done = {}) &&;

 private:
  friend Result<Child> start_process(const Command& cmd);
  Child() = default;
  Result<ExitStatus> wait_until(std::optional<Clock::time_point> deadline);
  void close_all();

  int pid_ = -1;
  int pidfd_ = -1;
  int in_ = -1;
  int out_ = -1;
  int err_ = -1;
  std::optional<ExitStatus> status_;  // once reaped
};

Result<Child> start_process(const Command& cmd);

// Starts `cmd` and collects its output and exit status (Child::collect).
Result<ProcessOutput> run_process(const Command& cmd, std::optional<Clock::duration> timeout = {});

// run_process on the blocking pool.
inline asio::awaitable<Result<ProcessOutput>> run_process_async(Command cmd,
                                                                std::optional<Clock::duration> timeout = {}) {
  return run_blocking([cmd = std::move(cmd), timeout] { return run_process(cmd, timeout); });
}

// Whether a process with this id exists (signal 0; EPERM counts as existing,
// the process belongs to someone else). Id 0 never exists.
bool process_exists(std::uint32_t pid);

}  // namespace raz::base
