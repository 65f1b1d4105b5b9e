#include "src/app_state.h"

namespace raz::app {

AppState::AppState(shell::App& app, std::filesystem::path data_directory, std::filesystem::path cli_path,
                   std::shared_ptr<client::ServiceConnection> connection, std::optional<std::string> install_error)
    : app_(app),
      data_directory_(std::move(data_directory)),
      cli_path_(std::move(cli_path)),
      connection_(std::move(connection)),
      install_error_(std::move(install_error)) {}

std::shared_ptr<client::ServiceConnection> AppState::connection() const {
  std::lock_guard lock(connection_mutex_);
  return connection_;
}

void AppState::replace_connection(std::shared_ptr<client::ServiceConnection> connection) {
  std::shared_ptr<client::ServiceConnection> old;
  {
    std::lock_guard lock(connection_mutex_);
    old = std::exchange(connection_, std::move(connection));
  }
  // The old connection goes outside the lock.
}

std::optional<std::string> AppState::install_error() const {
  std::lock_guard lock(install_error_mutex_);
  return install_error_;
}

void AppState::set_install_error(std::optional<std::string> text) {
  std::lock_guard lock(install_error_mutex_);
  install_error_ = std::move(text);
}

}  // namespace raz::app
