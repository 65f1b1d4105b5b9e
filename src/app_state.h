// The application state every command and long-lived task reaches: the
// data directory, the command-line tool that runs the service, the service
// client (current connection, reconnect lock, the pause of new requests
// while the data directory moves) and the start-up upkeep's error
// text. Setup creates it once and registers it as managed state; commands
// take it by type, tasks hold their own reference.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/async_mutex.h"
#include "client/service_client.h"
#include "shell/shell.h"

namespace raz::app {

// The interface as the service relays reach it: events go to every window;
// a language named by the service's settings goes to `on_language` (the
// tray and the interface language, once setup has installed them).
class InterfaceEvents final : public client::InterfaceSink {
 public:
  explicit InterfaceEvents(shell::App& app) : app_(app) {}
  void emit(std::string_view name, std::string payload_json) override;
  void interface_language(const std::string& code) override;
  void on_language(std::function<void(const std::string&)> handler);

 private:
  shell::App& app_;
  std::mutex mu_;
  std::function<void(const std::string&)> language_;
};

class AppState {
 public:
  AppState(shell::App& app, std::filesystem::path data_directory, std::filesystem::path cli_path,
           std::optional<std::string> install_error);
  // A state whose tool is not chosen yet: the start-up upkeep looks at the
  // installed tool on the blocking pool and ends with upkeep_ended.
  AppState(shell::App& app, std::filesystem::path data_directory);

  AppState(const AppState&) = delete;
  AppState& operator=(const AppState&) = delete;

  // Emits interface events and looks up other managed state.
  shell::App& app_handle() const { return app_; }
  // Fixed for the life of the process; a change takes a restart.
  const std::filesystem::path& data_directory() const { return service_->data_directory(); }
  // The tool that runs the service; until the start-up upkeep has chosen
  // it, the calling thread waits (a task awaits service().tool_path()).
  const std::filesystem::path& cli_path() const { return service_->cli_path(); }

  // The client of the RAZ service: its relay, connection, reconnect lock
  // and the pause of new requests (only the data-directory move pauses).
  client::ServiceClient& service() { return *service_; }
  InterfaceEvents& interface_events() { return *events_; }

  // The upkeep's message; until the upkeep has ended, the calling thread
  // waits for it as for cli_path().
  std::optional<std::string> install_error() const;
  void set_install_error(std::optional<std::string> text);
  // The upkeep's end: its message, then the tool it chose (every relay
  // waiting for the tool goes on). Once only.
  void upkeep_ended(std::optional<std::string> install_error, std::filesystem::path cli_path);

 private:
  shell::App& app_;
  std::shared_ptr<InterfaceEvents> events_;
  std::unique_ptr<client::ServiceClient> service_;

  mutable std::mutex install_error_mutex_;
  std::optional<std::string> install_error_;
};

}  // namespace raz::app
