/*
 * Holds the tool's path and lets both threads and coroutines wait for it. Threads wait on a
 * condition variable; coroutines queue at a gate that stays locked until the path is set.
 */
#include "client/service_client.h"

namespace raz::client {

ServiceClient::ServiceClient(std::filesystem::path data_directory, std::filesystem::path cli_path,
                             std::shared_ptr<InterfaceSink> sink, RelayTimings timings)
    : data_directory_(std::move(data_directory)),
      cli_path_(std::move(cli_path)),
      sink_(std::move(sink)),
      timings_(timings) {}

ServiceClient::ServiceClient(std::filesystem::path data_directory, std::shared_ptr<InterfaceSink> sink,
                             RelayTimings timings)
    : data_directory_(std::move(data_directory)), sink_(std::move(sink)), timings_(timings) {
  // Nobody else can hold the new gate yet, so this closes it.
  tool_hold_ = tool_gate_.try_lock();
}

void ServiceClient::set_cli_path(std::filesystem::path path) {
  std::optional<base::AsyncMutex::Guard> hold;
  {
    std::lock_guard lock(tool_mutex_);
    if (cli_path_) return;
    cli_path_ = std::move(path);
    hold = std::exchange(tool_hold_, std::nullopt);
  }
  tool_named_.notify_all();
  // The waiting tasks pass through the gate one after the other, each at
  // once; released outside the lock above.
  hold.reset();
}

asio::awaitable<std::filesystem::path> ServiceClient::tool_path() {
  {
    std::lock_guard lock(tool_mutex_);
    if (cli_path_) co_return *cli_path_;
  }
  auto pass = tool_gate_.lock();
  auto guard = co_await std::move(pass);
  // The gate is only a signal: letting go at once admits the next waiter. The path was stored
  // before the gate opened, so it is set below.
  guard.unlock();
  std::lock_guard lock(tool_mutex_);
  co_return *cli_path_;
}

const std::filesystem::path& ServiceClient::cli_path() const {
  std::unique_lock lock(tool_mutex_);
  tool_named_.wait(lock, [this] { return cli_path_.has_value(); });
  // The reference outlives the lock because a path, once set, is not replaced.
  return *cli_path_;
}

bool ServiceClient::cli_path_known() const {
  std::lock_guard lock(tool_mutex_);
  return cli_path_.has_value();
}

}  // namespace raz::client
