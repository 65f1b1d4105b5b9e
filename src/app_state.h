// The application state every command and long-lived task reaches: the
// data directory, the command-line tool that runs the service, the current
// service connection with the lock that serialises reconnecting, the
// start-up upkeep's error text and the flag that stops new service requests
// while the data directory moves. Setup creates it once and registers it as
// managed state; commands take it by type, tasks hold their own reference.
#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/async_mutex.h"
#include "shell/shell.h"

// --- the service client's side ---------------------------------------------
// The connection to the RAZ service is the service client's type
// (client/): AppState only holds the current one and replaces it whole.
// The client fills in `ServiceConnection` and its placeholder constructor;
// nothing here looks inside it.
namespace raz::client {
class ServiceConnection;
}  // namespace raz::client

namespace raz::app {

class AppState {
 public:
  AppState(shell::App& app, std::filesystem::path data_directory, std::filesystem::path cli_path,
           std::shared_ptr<client::ServiceConnection> connection, std::optional<std::string> install_error);

  AppState(const AppState&) = delete;
  AppState& operator=(const AppState&) = delete;

  // Emits interface events and looks up other managed state.
  shell::App& app_handle() const { return app_; }
  // Fixed for the life of the process; a change takes a restart.
  const std::filesystem::path& data_directory() const { return data_directory_; }
  const std::filesystem::path& cli_path() const { return cli_path_; }

  // The current connection (the not-ready placeholder until the first
  // connect). The lock is held only for the read or the replacement.
  std::shared_ptr<client::ServiceConnection> connection() const;
  void replace_connection(std::shared_ptr<client::ServiceConnection> connection);

  // Serialises connecting, starting and stopping the service and restoring
  // the snapshot; held across those waits.
  base::AsyncMutex& reconnect_lock() { return reconnect_lock_; }

  std::optional<std::string> install_error() const;
  void set_install_error(std::optional<std::string> text);

  // While true the relay refuses every request ("RAZ 正在退出"). Only the
  // data-directory move sets it, with one atomic swap.
  std::atomic<bool>& stopping() { return stopping_; }

 private:
  shell::App& app_;
  const std::filesystem::path data_directory_;
  const std::filesystem::path cli_path_;

  mutable std::mutex connection_mutex_;
  std::shared_ptr<client::ServiceConnection> connection_;
  base::AsyncMutex reconnect_lock_;

  mutable std::mutex install_error_mutex_;
  std::optional<std::string> install_error_;

  std::atomic<bool> stopping_{false};
};

}  // namespace raz::app
