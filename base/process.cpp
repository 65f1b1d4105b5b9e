/*
 * Starts child programs, feeds their piped output back and reaps them. start_process checks the
 * command, makes the pipes, builds the argument and environment arrays, and launches through
 * posix_spawn, or through fork_spawn when the parent-death signal or kept descriptors are asked
 * for. The Child it returns owns our pipe ends and, where the kernel gives one, a pidfd. collect
 * drains the pipes and then joins wait and wait_for in wait_until, which reaps the process and
 * stores its status; once that is stored, the process id is not signalled again, as the system may
 * reuse it.
 */
#include "base/process.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <string_view>
#include <thread>

extern char** environ;

namespace raz::base {
namespace {

unexpected<Error> os_failure(int err) { return fail(std::strerror(err)); }

// Resetting to -1 makes a second close harmless, which matters because the number may by then
// belong to another file.
void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Milliseconds left until `deadline` for poll(), rounded up; -1 without one.
int poll_timeout(std::optional<Clock::time_point> deadline) {
  // poll() takes -1 as no limit.
  if (!deadline) return -1;
  auto left = *deadline - Clock::now();
  if (left <= Clock::duration::zero()) return 0;
  // Rounding down would turn the last 0.3 ms into 0, which wait_until takes as the deadline having
  // passed; rounded up, it waits 1 ms.
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}

// At most one of the two fields is set, since a process either exits or is ended by a signal.
ExitStatus decode(int st) {
  ExitStatus s;
  if (WIFEXITED(st)) s.code = WEXITSTATUS(st);
  if (WIFSIGNALED(st)) s.signal = WTERMSIG(st);
  return s;
}

bool has_nul(std::string_view s) { return s.find('\0') != std::string_view::npos; }

// Our environment with `extra` set on top.
std::vector<std::string> child_environment(const std::vector<std::pair<std::string, std::string>>& extra) {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) env.emplace_back(*e);
  for (const auto& [name, value] : extra) {
    std::string entry = name + "=" + value;
    bool replaced = false;
    for (auto& existing : env) {
      // The "=" right after the name keeps PATH from matching PATHX=1. The search goes on after a
      // match, so a name that occurs twice in the environment is replaced in both places, and
      // entry is copied, not moved.
      if (existing.size() > name.size() && existing.compare(0, name.size(), name) == 0 &&
          existing[name.size()] == '=') {
        existing = entry;
        replaced = true;
      }
    }
    if (!replaced) env.push_back(std::move(entry));
  }
  return env;
}

// Closes whatever is still in it. start_process takes our end out by swapping in -1, so an early
// return closes both ends and a success only the child's.
struct Pipe {
  int read = -1;
  int write = -1;
  ~Pipe() {
    close_fd(read);
    close_fd(write);
  }
};

// Owns posix_spawn's two attribute objects.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
};

// Wires child descriptor `target` as `mode` asks; `p` receives the pipe.
int wire(SpawnSetup& s, int target, Stdio mode, Pipe& p) {
  switch (mode) {
    case Stdio::inherit: return 0;
    case Stdio::null:
      return posix_spawn_file_actions_addopen(&s.actions, target, "/dev/null", target == 0 ? O_RDONLY : O_WRONLY, 0);
    case Stdio::pipe: {
      int fds[2];
      // Close-on-exec keeps both ends out of other programs started meanwhile; the copy made by
      // dup2 in the child does not carry the flag.
      if (::pipe2(fds, O_CLOEXEC) != 0) return errno;
      p.read = fds[0];
      p.write = fds[1];
      return posix_spawn_file_actions_adddup2(&s.actions, target == 0 ? p.read : p.write, target);
    }
  }
  return EINVAL;
}

// The child's half of fork_spawn: only calls that are safe between fork
// and exec in a program with threads. Failures are written to `report` as
// an errno value; the parent reads them.
[[noreturn]] void exec_in_child(const Command& cmd, int report, pid_t parent, const Pipe& in, const Pipe& out,
                                const Pipe& err, int null_fd, char* const* argv, char* const* envp, bool search) {
  auto die = [report](int e) {
    [[maybe_unused]] auto n = ::write(report, &e, sizeof e);
    ::_exit(127);
  };
  if (cmd.die_with_parent) {
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) die(errno);
    // The parent may have ended before the signal was armed: then nobody
    // would send it.
    if (::getppid() != parent) ::_exit(127);
  }
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  // Handled signals go back to the default on exec by themselves, but ignored ones would stay
  // ignored in the program. SIGKILL and SIGSTOP cannot be changed.
  for (int sig = 1; sig < NSIG; ++sig)
    if (sig != SIGKILL && sig != SIGSTOP) ::sigaction(sig, &dfl, nullptr);
  // The signal mask survives exec, so signals blocked in the forking thread would stay blocked in
  // the program.
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  if (cmd.detached && ::setsid() < 0) die(errno);
  auto wire_stream = [&](int target, Stdio mode, const Pipe& p) {
    int from = -1;
    switch (mode) {
      case Stdio::inherit: return;
      case Stdio::null: from = null_fd; break;
      case Stdio::pipe: from = target == 0 ? p.read : p.write; break;
    }
    // All three streams are wired before the descriptors from 3 up are marked, and the copies at 0
    // to 2 lie outside that range.
    if (::dup2(from, target) < 0) die(errno);
  };
  wire_stream(0, cmd.in, in);
  wire_stream(1, cmd.out, out);
  if (cmd.err_fd) {
    if (::dup2(*cmd.err_fd, 2) < 0) die(errno);
  } else {
    wire_stream(2, cmd.err, err);
  }
  if (cmd.working_directory && ::chdir(cmd.working_directory->c_str()) != 0) die(errno);
  // Nothing of ours but the three streams and the kept descriptors reaches
  // the program.
  if (::syscall(SYS_close_range, 3u, ~0u, 4u /* CLOSE_RANGE_CLOEXEC */) != 0) {
    // Used when the system call fails. Descriptors are marked, not closed, because report must
    // still be able to carry an exec error; numbers that are not open just fail here.
    for (int fd = 3; fd < 65536; ++fd) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  }
  // Must come after the marking above, which covers these descriptors too.
  for (int fd : cmd.keep_fds)
    if (::fcntl(fd, F_SETFD, 0) != 0) die(errno);
  if (search) ::execvpe(argv[0], argv, envp);
  else ::execve(argv[0], argv, envp);
  // Reached only when exec failed, as a successful one does not return.
  die(errno);
}

// Starts the child with fork and exec, for what posix_spawn cannot arrange
// (the parent-death signal, descriptors kept open). Returns the child's id,
// or the errno value of the step that failed.
int fork_spawn(const Command& cmd, const Pipe& in, const Pipe& out, const Pipe& err, char* const* argv,
               char* const* envp, bool search, pid_t& pid) {
  // Numbers below 3 are the streams, which are wired separately. Checking before the fork means
  // there is nothing to undo yet.
  for (int fd : cmd.keep_fds)
    if (fd < 3 || ::fcntl(fd, F_GETFD) < 0) return EBADF;
  // Opened for reading and writing, since the one descriptor may serve as input and as output.
  int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null_fd < 0) return errno;
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) {
    int e = errno;
    ::close(null_fd);
    return e;
  }
  // Taken before the fork, so that the child can compare it with getppid() and notice that we are
  // gone.
  const pid_t parent = ::getpid();
  pid = ::fork();
  if (pid == 0) exec_in_child(cmd, report[1], parent, in, out, err, null_fd, argv, envp, search);
  // Saved before the closes can change errno. Our copy of the report's write end must be closed
  // before the read, which would otherwise never see the end of the pipe.
  int e = pid < 0 ? errno : 0;
  ::close(report[1]);
  ::close(null_fd);
  if (pid > 0) {
    int child_errno = 0;
    ssize_t got;
    do {
      got = ::read(report[0], &child_errno, sizeof child_errno);
    } while (got < 0 && errno == EINTR);
    // A whole int means a step failed before the program ran. For a missing program, exec fails
    // with ENOENT, the child writes that and exits, and the parent returns it. A successful exec
    // closes the pipe instead, so read gives 0.
    if (got == static_cast<ssize_t>(sizeof child_errno)) {
      int st;
      // The caller gets no Child after a failure, so the process has to be reaped here.
      while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
      }
      e = child_errno;
    }
  }
  ::close(report[0]);
  return e;
}

// Gives -1 where the call is not available; wait_until then checks at short intervals instead.
int open_pidfd(int pid) {
#ifdef SYS_pidfd_open
  long fd = ::syscall(SYS_pidfd_open, pid, 0);
  if (fd >= 0) {
    ::fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
    return static_cast<int>(fd);
  }
#endif
  (void)pid;
  return -1;
}

}  // namespace

// A child killed at its deadline reads "killed by signal 9 after the time-out".
std::string ExitStatus::to_string() const {
  std::string s;
  if (code) s = fmt::format("exit code {}", *code);
  else if (signal) s = fmt::format("killed by signal {}", *signal);
  else s = "unknown exit status";
  if (timed_out) s += " after the time-out";
  return s;
}

Result<Child> start_process(const Command& cmd) {
  if (cmd.program.empty()) return fail("no program given");
  // The system takes C strings, so a NUL byte would silently cut the text short.
  if (has_nul(cmd.program)) return fail("the program name contains a NUL byte");
  for (const auto& a : cmd.args) {
    if (has_nul(a)) return fail("an argument contains a NUL byte");
  }
  for (const auto& [name, value] : cmd.env) {
    // A name with "=" in it would be split in the wrong place: "A=B" set to "c" gives "A=B=c",
    // which the child reads as A with the value "B=c".
    if (name.empty() || name.find('=') != std::string::npos || has_nul(name) || has_nul(value)) {
      return fail(fmt::format("invalid environment variable name or value: {}", name));
    }
  }
  if (cmd.working_directory) {
    struct stat st;
    if (::stat(cmd.working_directory->c_str(), &st) != 0) return os_failure(errno);
    if (!S_ISDIR(st.st_mode)) return os_failure(ENOTDIR);
  }

  // The file actions run in the child in the order they are added: streams, folder, then the
  // closing from 3 up, which must be last because the pipe ends are copied from there. fork_spawn
  // uses the pipes made here but not these actions.
  SpawnSetup s;
  Pipe in, out, err;
  if (int rc = wire(s, 0, cmd.in, in)) return os_failure(rc);
  if (int rc = wire(s, 1, cmd.out, out)) return os_failure(rc);
  if (cmd.err_fd) {
    if (int rc = posix_spawn_file_actions_adddup2(&s.actions, *cmd.err_fd, 2)) return os_failure(rc);
  } else if (int rc = wire(s, 2, cmd.err, err)) {
    return os_failure(rc);
  }
  if (cmd.working_directory) {
    if (int rc = posix_spawn_file_actions_addchdir_np(&s.actions, cmd.working_directory->c_str()))
      return os_failure(rc);
  }
  // Nothing of ours but the three streams reaches the child.
  if (int rc = posix_spawn_file_actions_addclosefrom_np(&s.actions, 3)) return os_failure(rc);

  // The attributes set below take effect only when their flag is given.
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (cmd.detached) flags |= POSIX_SPAWN_SETSID;
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  sigdelset(&all, SIGKILL);
  sigdelset(&all, SIGSTOP);
  posix_spawnattr_setsigmask(&s.attr, &none);
  posix_spawnattr_setsigdefault(&s.attr, &all);
  posix_spawnattr_setflags(&s.attr, flags);

  // envp points into these strings, so env must stay unchanged until the child has started.
  std::vector<std::string> env = child_environment(cmd.env);
  std::vector<char*> envp;
  envp.reserve(env.size() + 1);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  std::string program = cmd.program;
  std::vector<std::string> argv_store;
  argv_store.reserve(cmd.args.size() + 1);
  argv_store.push_back(program);
  for (const auto& a : cmd.args) argv_store.push_back(a);
  // Filled only after argv_store is complete, because growing that vector could move the strings
  // and leave these pointers dangling.
  std::vector<char*> argv;
  for (auto& a : argv_store) argv.push_back(a.data());
  argv.push_back(nullptr);

  pid_t pid = -1;
  // A name without a slash is looked up in PATH. A relative path with one is resolved after the
  // change of folder, so against working_directory.
  bool search = program.find('/') == std::string::npos;
  int rc = cmd.die_with_parent || !cmd.keep_fds.empty()
               ? fork_spawn(cmd, in, out, err, argv.data(), envp.data(), search, pid)
           : search ? ::posix_spawnp(&pid, program.c_str(), &s.actions, &s.attr, argv.data(), envp.data())
                    : ::posix_spawn(&pid, program.c_str(), &s.actions, &s.attr, argv.data(), envp.data());
  if (rc != 0) return os_failure(rc);

  Child c;
  c.pid_ = pid;
  c.pidfd_ = open_pidfd(pid);
  // Keep our ends; the child's ends close with the Pipes.
  std::swap(c.in_, in.write);
  std::swap(c.out_, out.read);
  std::swap(c.err_, err.read);
  // Our copies of the child's ends close on return. If the write ends stayed open here, collect
  // would not see the output end.
  return c;
}

// The source is left with -1 everywhere, so its destructor closes nothing that now belongs to this
// object.
Child::Child(Child&& o) noexcept
    : pid_(std::exchange(o.pid_, -1)),
      pidfd_(std::exchange(o.pidfd_, -1)),
      in_(std::exchange(o.in_, -1)),
      out_(std::exchange(o.out_, -1)),
      err_(std::exchange(o.err_, -1)),
      status_(std::move(o.status_)) {}

Child& Child::operator=(Child&& o) noexcept {
  if (this != &o) {
    // Closes the descriptors of the process held so far, but neither ends nor reaps it.
    close_all();
    pid_ = std::exchange(o.pid_, -1);
    pidfd_ = std::exchange(o.pidfd_, -1);
    in_ = std::exchange(o.in_, -1);
    out_ = std::exchange(o.out_, -1);
    err_ = std::exchange(o.err_, -1);
    status_ = std::move(o.status_);
  }
  return *this;
}

Child::~Child() { close_all(); }

void Child::close_all() {
  close_fd(in_);
  close_fd(out_);
  close_fd(err_);
  close_fd(pidfd_);
}

void Child::close_stdin() { close_fd(in_); }

Result<void> Child::kill(int sig) {
  // A reaped id may already belong to another process, and an id of 0 or below would make kill()
  // address a whole group of them.
  if (pid_ <= 0 || status_) return fail("the process has already been reaped");
  if (::kill(pid_, sig) != 0) return os_failure(errno);
  return {};
}

// Without a deadline it blocks in waitpid; with one it alternates between asking and a bounded
// sleep, and kills the child when the time is up.
Result<ExitStatus> Child::wait_until(std::optional<Clock::time_point> deadline) {
  // A process can be reaped only once, so later calls get the stored status.
  if (status_) return *status_;
  if (pid_ <= 0) return fail("no process to wait for");
  for (;;) {
    int st = 0;
    pid_t r = ::waitpid(pid_, &st, deadline ? WNOHANG : 0);
    if (r == pid_) {
      status_ = decode(st);
      close_fd(pidfd_);
      return *status_;
    }
    if (r < 0) {
      if (errno == EINTR) continue;
      return os_failure(errno);
    }
    // Still running (only with a deadline).
    int left = poll_timeout(deadline);
    // waitpid has just said the child still runs, so it is killed and then reaped with a blocking
    // wait. It may exit by itself in between; the status then holds an exit code, with timed_out
    // set all the same.
    if (left == 0) {
      ::kill(pid_, SIGKILL);
      int kst = 0;
      pid_t k;
      do {
        k = ::waitpid(pid_, &kst, 0);
      } while (k < 0 && errno == EINTR);
      if (k < 0) return os_failure(errno);
      ExitStatus s = decode(kst);
      s.timed_out = true;
      status_ = s;
      close_fd(pidfd_);
      return s;
    }
    if (pidfd_ >= 0) {
      pollfd p{pidfd_, POLLIN, 0};
      ::poll(&p, 1, left);  // readable once the child has ended; EINTR just loops
    } else {
      // Without a pidfd there is nothing to poll, so the child's end is noticed up to about 10 ms
      // late.
      std::this_thread::sleep_for(std::chrono::milliseconds(left < 10 ? left : 10));
    }
  }
}

Result<ExitStatus> Child::wait() { return wait_until(std::nullopt); }

Result<ExitStatus> Child::wait_for(Clock::duration timeout) { return wait_until(Clock::now() + timeout); }

Result<ProcessOutput> Child::collect(std::optional<Clock::duration> timeout) {
  std::optional<Clock::time_point> deadline;
  // Fixed once and used for both reading and waiting, so the two together share the one time-out.
  if (timeout) deadline = Clock::now() + *timeout;
  // A child that reads its input to the end would otherwise wait for more and never finish.
  close_stdin();
  ProcessOutput result;
  bool killed = false;
  char buf[65536];
  // Both streams are watched together, because a child blocked on one full pipe would never reach
  // the end of the other.
  while (out_ >= 0 || err_ >= 0) {
    pollfd fds[2];
    std::string* sinks[2];
    // Points at the member itself, so closing through it sets that to -1 and drops the stream from
    // the next round.
    int* owners[2];
    nfds_t n = 0;
    if (out_ >= 0) {
      fds[n] = {out_, POLLIN, 0};
      sinks[n] = &result.out;
      owners[n++] = &out_;
    }
    if (err_ >= 0) {
      fds[n] = {err_, POLLIN, 0};
      sinks[n] = &result.err;
      owners[n++] = &err_;
    }
    int r = ::poll(fds, n, poll_timeout(deadline));
    if (r < 0) {
      if (errno == EINTR) continue;
      break;  // cannot watch the pipes: stop reading, still wait below
    }
    if (r == 0) {  // the deadline passed while the child still wrote or ran
      if (!status_) ::kill(pid_, SIGKILL);
      killed = true;
      break;
    }
    for (nfds_t i = 0; i < n; ++i) {
      // A hang-up or error counts as well as data; the read then tells the end of the stream from
      // a failure.
      if (fds[i].revents == 0) continue;
      ssize_t got = ::read(fds[i].fd, buf, sizeof buf);
      if (got > 0) {
        sinks[i]->append(buf, static_cast<std::size_t>(got));
      } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
        close_fd(*owners[i]);  // end of the stream, or a broken pipe
      }
    }
  }
  close_fd(out_);
  close_fd(err_);
  // After a kill the deadline is now, so wait_until reaps the child at once or kills it again and
  // waits. Otherwise a child that closed its output but still runs gets the rest of the time.
  auto status = wait_until(killed ? std::optional<Clock::time_point>(Clock::now()) : deadline);
  if (!status) return unexpected(std::move(status).error());
  result.status = *status;
  // wait_until may find the child already ended and leave the flag unset, for instance when the
  // program had exited but a process it started kept the pipe open past the deadline.
  if (killed) result.status.timed_out = true;
  return result;
}

Result<void> Child::wait_in_background(std::function<void(Result<ExitStatus>)> done) && {
  try {
    // The thread owns the Child, so our pipe ends stay open until it is done. This object is
    // emptied even when no thread can be started.
    std::thread([child = std::move(*this), done = std::move(done)]() mutable {
      auto r = child.wait();
      if (done) done(std::move(r));
    }).detach();
  } catch (const std::system_error& e) {
    return fail(e.what());
  }
  return {};
}

Result<ProcessOutput> run_process(const Command& cmd, std::optional<Clock::duration> timeout) {
  Child c = RAZ_TRY(start_process(cmd));
  return c.collect(timeout);
}

bool process_exists(std::uint32_t pid) {
  // 0 would address our own process group, and larger values turn negative in pid_t: 4294967295
  // becomes -1, which means every process we may signal.
  if (pid == 0 || pid > static_cast<std::uint32_t>(INT_MAX)) return false;
  // Signal 0 checks without sending anything; a process that has ended but is not yet reaped still
  // counts.
  if (::kill(static_cast<pid_t>(pid), 0) == 0) return true;
  return errno == EPERM;
}

}  // namespace raz::base
