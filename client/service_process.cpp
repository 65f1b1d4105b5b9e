#include "client/service_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "base/atomic_file.h"
#include "base/blocking_pool.h"
#include "base/text.h"
#include "base/timer.h"

namespace raz::client {

namespace {

// The largest process id of this system (4194304 when it cannot be read).
uint64_t max_pid() {
  static const uint64_t value = [] {
    std::ifstream in("/proc/sys/kernel/pid_max");
    uint64_t v = 0;
    if (in >> v && v > 0) return v;
    return uint64_t{4194304};
  }();
  return value;
}

}  // namespace

std::optional<std::string> LaunchedService::ended() const {
  std::lock_guard lock(mutex_);
  return reason_;
}

void LaunchedService::set_ended(std::string reason) {
  std::lock_guard lock(mutex_);
  reason_ = std::move(reason);
}

namespace {

// Why a service could not have started on the data directory, as far as
// this side can tell without the service's own words: its instance lock
// cannot be opened for writing, or cannot be created there.
std::optional<std::string> data_directory_refusal(const std::filesystem::path& dir) {
  const auto lock = dir / kInstanceLockFile;
  struct stat st {};
  if (::lstat(lock.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return fmt::format("cannot open {}: {}", lock.string(), std::strerror(EISDIR));
    if (S_ISLNK(st.st_mode)) return fmt::format("cannot open {}: {}", lock.string(), std::strerror(ELOOP));
    if (!S_ISREG(st.st_mode)) return fmt::format("cannot open {}: not a regular file", lock.string());
    if (::access(lock.c_str(), W_OK) != 0)
      return fmt::format("cannot open {}: {}", lock.string(), std::strerror(errno));
    if (::access(dir.c_str(), W_OK | X_OK) != 0)
      return fmt::format("cannot write to {}: {}", dir.string(), std::strerror(errno));
    return std::nullopt;
  }
  if (errno != ENOENT) return fmt::format("cannot open {}: {}", lock.string(), std::strerror(errno));
  if (::access(dir.c_str(), W_OK | X_OK) != 0)
    return fmt::format("cannot create {}: {}", lock.string(), std::strerror(errno));
  return std::nullopt;
}

// The reason given for a service that ended with `status` at its start:
// what keeps a service from the data directory, if anything does, then
// the status.
std::string start_failure_reason(const std::filesystem::path& data_directory, const std::string& status) {
  std::string reason = "the service ended with " + status;
  if (auto refusal = data_directory_refusal(data_directory)) reason = *refusal + "; " + reason;
  return reason;
}

}  // namespace

base::Result<std::shared_ptr<const LaunchedService>> launch_service(const std::filesystem::path& data_directory,
                                                                    const std::filesystem::path& cli_path) {
  base::Command cmd;
  cmd.program = cli_path.string();
  cmd.args = {"service", "serve"};
  cmd.env = {{"RAZ_DATA_DIR", data_directory.string()}};
  cmd.in = cmd.out = cmd.err = base::Stdio::null;
  cmd.detached = true;
  auto child = base::start_process(cmd);
  if (!child) return base::fail(child.error().context(fmt::format(fmt::runtime(kLaunchFailed), cli_path.string())));
  auto launched = std::make_shared<LaunchedService>();
  // The waiter is a plain thread of its own: the look at the data
  // directory after a failed start may wait on the disk.
  auto waiter = std::move(*child).wait_in_background([launched, data_directory](base::Result<base::ExitStatus> r) {
    if (!r) {
      std::fprintf(stderr, "%s\n", fmt::format(fmt::runtime(kWaitFailed), r.error().to_string()).c_str());
      return;
    }
    // A process that ends well may have handed the service to another (a
    // daemon of its own): only a failure is a reason to stop waiting.
    if (r->success()) return;
    launched->set_ended(start_failure_reason(data_directory, r->to_string()));
  });
  // Without a waiter thread the child is reaped by nobody; it still serves.
  if (!waiter) std::fprintf(stderr, "%s\n", fmt::format(fmt::runtime(kWaitFailed), waiter.error().to_string()).c_str());
  return launched;
}

bool instance_lock_held(const std::filesystem::path& data_directory) {
  const auto path = data_directory / kInstanceLockFile;
  // Read-only is enough for the lock, and works on a read-only folder.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return false;
  bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  ::close(fd);
  return held;
}

bool service_process_alive(uint32_t pid) {
  if (pid == 0 || pid > max_pid()) return false;
  return ::kill(static_cast<pid_t>(pid), 0) == 0;
}

base::Result<base::ProcessOutput> run_for_output(const base::Command& cmd,
                                                 std::optional<base::Clock::duration> timeout) {
  base::Command c = cmd;
  c.in = base::Stdio::pipe;
  c.out = base::Stdio::pipe;
  c.err = base::Stdio::pipe;
  return base::run_process(c, timeout);
}

base::Result<BuildInfo> query_build_info(const std::filesystem::path& cli_path, base::Clock::duration timeout) {
  base::Command cmd;
  cmd.program = cli_path.string();
  cmd.args = {"--build-info"};
  const std::string context = fmt::format(fmt::runtime(kBuildQueryFailed), cli_path.string());
  auto out = run_for_output(cmd, timeout);
  if (!out) return base::fail(out.error().context(context));
  if (out->status.timed_out) return base::fail(base::Error(context).caused_by("the tool did not answer in time"));
  if (!out->status.success())
    return base::fail(fmt::format(fmt::runtime(kBuildQueryFailed), base::utf8_lossy(out->err)));
  auto info = read_build_info(out->out);
  if (!info) return base::fail(info.error().context(std::string(kBuildIdentityMissing)));
  return std::move(*info);
}

asio::awaitable<base::Result<BuildInfo>> query_build_info_async(std::filesystem::path cli_path,
                                                                base::Clock::duration timeout) {
  auto job = base::run_blocking([cli_path, timeout] { return query_build_info(cli_path, timeout); });
  co_return co_await std::move(job);
}

asio::awaitable<base::Result<std::shared_ptr<const LaunchedService>>> launch_service_async(
    std::filesystem::path data_directory, std::filesystem::path cli_path) {
  auto job = base::run_blocking([data_directory, cli_path] { return launch_service(data_directory, cli_path); });
  co_return co_await std::move(job);
}

namespace {

enum class StopProbe { stopped, running };

base::Result<StopProbe> probe_stop(const std::filesystem::path& dir) {
  const auto lock_path = dir / kInstanceLockFile;
  // Never waits on a FIFO in the lock's place.
  int err = 0;
  auto opened = base::open_data_file(lock_path, O_WRONLY, 0, &err);
  if (!opened && err != ENOENT) return err ? base::fail(std::string(std::strerror(err))) : base::fail(opened.error());
  int fd = opened ? *opened : -1;
  if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    int e = errno;
    ::close(fd);
    if (e == EWOULDBLOCK) return StopProbe::running;
    return base::fail(std::string(std::strerror(e)));
  }
  std::error_code ec;
  bool exists = std::filesystem::exists(dir / kEndpointFile, ec);
  if (fd >= 0) ::close(fd);
  if (ec) return base::fail(ec.message());
  return exists ? StopProbe::running : StopProbe::stopped;
}

}  // namespace

asio::awaitable<base::Result<void>> wait_for_service_stop(std::filesystem::path data_directory, int attempts,
                                                          base::Clock::duration pause) {
  for (int i = 0; i < attempts; ++i) {
    // File work, on the blocking pool.
    RAZ_CO_TRY(auto probe, base::run_blocking([data_directory] { return probe_stop(data_directory); }));
    if (probe == StopProbe::stopped) co_return base::Result<void>{};
    co_await base::sleep_for(pause);
  }
  co_return base::fail(std::string(kStopTimeout));
}

}  // namespace raz::client
