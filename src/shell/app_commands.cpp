/*
 * Command bodies that mostly forward to the helpers for windows, the data directory and links, and
 * return the helper's result as it comes. What a command needs arrives through its parameters;
 * nothing is kept here between calls.
 */
#include "src/shell/app_commands.h"

#include "src/library/desktop_open.h"
#include "src/shell/data_directory/data_directory.h"
#include "src/shell/external_links.h"
#include "src/windows.h"

namespace raz::app {

base::Result<void> quit_application(shell::App& app) {
  app.exit(0);
  return {};
}

base::Result<void> reveal_main_window(shell::App& app) { return show_main_window(app); }

base::Result<DataDirectoryAnswer> get_data_directory(std::shared_ptr<AppState> state) {
  // The path comes from the state, while the flag is read from the environment at the time of the
  // call.
  return DataDirectoryAnswer{protocol::FsPath{state->data_directory().string()}, data_directory_overridden()};
}

base::Result<void> open_data_directory(std::shared_ptr<AppState> state) {
  return library::reveal_in_file_manager(state->app_handle().desktop(), state->data_directory().string());
}

base::Result<void> open_about_link_command(std::string target, shell::App& app) {
  return open_about_link(app.desktop(), std::move(target));
}

base::Result<void> open_external_link(dispatch::BorrowedText url, shell::App& app) {
  return open_external_url(app.desktop(), url.value);
}

}  // namespace raz::app
