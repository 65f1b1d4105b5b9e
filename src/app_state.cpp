/*
 * Passes interface events and language changes from the service client to the shell, and keeps the
 * start-up result next to that client. The client receives the event sink when it is built, so
 * events_ has to be set up before service_. upkeep_ended stores the message first and the tool
 * path second; install_error waits on the path, so a reader that gets through finds the message in
 * place.
 */
#include "src/app_state.h"

namespace raz::app {

void InterfaceEvents::emit(std::string_view name, std::string payload_json) {
  // An event the windows cannot take is lost; the relay goes on.
  (void)app_.emit(name, payload_json);
}

void InterfaceEvents::interface_language(const std::string& code) {
  // The handler is copied under the lock and run after its release, so it may call on_language
  // itself without a deadlock.
  std::function<void(const std::string&)> handler;
  {
    std::lock_guard lock(mu_);
    handler = language_;
  }
  if (handler) handler(code);
}

void InterfaceEvents::on_language(std::function<void(const std::string&)> handler) {
  std::lock_guard lock(mu_);
  language_ = std::move(handler);
}

AppState::AppState(shell::App& app, std::filesystem::path data_directory, std::filesystem::path cli_path,
                   std::optional<std::string> install_error)
    : app_(app),
      events_(std::make_shared<InterfaceEvents>(app)),
      service_(std::make_unique<client::ServiceClient>(std::move(data_directory), std::move(cli_path), events_)),
      install_error_(std::move(install_error)) {}

AppState::AppState(shell::App& app, std::filesystem::path data_directory)
    : app_(app),
      events_(std::make_shared<InterfaceEvents>(app)),
      service_(std::make_unique<client::ServiceClient>(std::move(data_directory), events_)) {}

void AppState::upkeep_ended(std::optional<std::string> install_error, std::filesystem::path cli_path) {
  set_install_error(std::move(install_error));
  service_->set_cli_path(std::move(cli_path));
}

std::optional<std::string> AppState::install_error() const {
  // The message is set before the tool is named.
  (void)service_->cli_path();
  std::lock_guard lock(install_error_mutex_);
  return install_error_;
}

void AppState::set_install_error(std::optional<std::string> text) {
  std::lock_guard lock(install_error_mutex_);
  install_error_ = std::move(text);
}

}  // namespace raz::app
