// Starting the RAZ service from the command-line tool, testing whether a
// recorded service process lives, asking the tool for its build, and waiting
// until a stopping service has let go of its data directory.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/asio.h"
#include "base/clock.h"
#include "base/error.h"
#include "base/process.h"
#include "client/endpoint.h"

namespace raz::client {

inline constexpr std::string_view kInstanceLockFile = "cli-instance.lock";
inline constexpr std::string_view kLaunchFailed = "无法启动 RAZ 服务：{}";
inline constexpr std::string_view kWaitFailed = "RAZ 服务进程等待失败：{}";
inline constexpr std::string_view kBuildQueryFailed = "无法检查 RAZ 服务构建：{}";
inline constexpr std::string_view kBuildIdentityMissing = "RAZ 服务文件缺少构建身份，请重新构建";
inline constexpr std::string_view kStopTimeout = "RAZ 服务停止超时，连接记录或实例锁仍未释放";

// How long "--build-info" may run before it is killed.
inline constexpr std::chrono::seconds kBuildQueryTimeout{10};

// A started service process, as far as the start needs it: once it has
// failed (ended with a status other than 0, or by a signal), why: what the
// data directory shows (its instance lock cannot be written or created)
// and the exit status.
class LaunchedService {
 public:
  // Empty while the process runs.
  std::optional<std::string> ended() const;
  void set_ended(std::string reason);

 private:
  mutable std::mutex mutex_;
  std::optional<std::string> reason_;
};

// Starts "TOOL service serve" for the data directory in a session of its
// own, standard input, output and error on the null device, and reaps it
// on a thread of its own, which records a failed exit at once. Returns
// without waiting for the service to listen.
base::Result<std::shared_ptr<const LaunchedService>> launch_service(const std::filesystem::path& data_directory,
                                                                    const std::filesystem::path& cli_path);

// Whether a process holds the instance lock of the data directory (a
// service runs or is starting there); a lock that cannot be tested counts
// as free.
bool instance_lock_held(const std::filesystem::path& data_directory);

// Whether the recorded process is a live process of this user: id 0, an id
// beyond the largest process id, and a process of another user (EPERM) all
// count as gone, so that their endpoint record is treated as stale.
bool service_process_alive(uint32_t pid);

// Runs a command to its end with its output captured (killed at the time-out).
base::Result<base::ProcessOutput> run_for_output(const base::Command& cmd,
                                                 std::optional<base::Clock::duration> timeout = {});

// The tool's build record from "TOOL --build-info" (blocking).
base::Result<BuildInfo> query_build_info(const std::filesystem::path& cli_path,
                                         base::Clock::duration timeout = kBuildQueryTimeout);

// The same, and launch_service, on the blocking pool.
asio::awaitable<base::Result<BuildInfo>> query_build_info_async(std::filesystem::path cli_path,
                                                                base::Clock::duration timeout = kBuildQueryTimeout);
asio::awaitable<base::Result<std::shared_ptr<const LaunchedService>>> launch_service_async(
    std::filesystem::path data_directory, std::filesystem::path cli_path);

// Waits until neither the instance lock is held nor the endpoint record
// exists, testing every `pause` at most `attempts` times.
asio::awaitable<base::Result<void>> wait_for_service_stop(std::filesystem::path data_directory, int attempts = 1200,
                                                          base::Clock::duration pause = std::chrono::milliseconds(50));

}  // namespace raz::client
