// Commands the application answers itself, on the main thread.
#pragma once

#include <memory>
#include <string>

#include "base/error.h"
#include "protocol/codec.h"
#include "shell/shell.h"
#include "src/app_state.h"
#include "src/dispatcher/kinds.h"

namespace raz::app {

// Asks the window shell to end the loop with exit code 0; the exit carries
// a code, so it is not held back. The process may end before the page gets
// the answer.
base::Result<void> quit_application(shell::App& app);

// Shows, restores and focuses the main window.
base::Result<void> reveal_main_window(shell::App& app);

struct DataDirectoryAnswer {
  protocol::FsPath directory;
  bool environment_override = false;
};
base::Result<DataDirectoryAnswer> get_data_directory(std::shared_ptr<AppState> state);

// Opens the data directory in the file manager and waits for it.
base::Result<void> open_data_directory(std::shared_ptr<AppState> state);

// An about page by its key, or an http, https or mailto address, in the
// user's browser or mail program.
base::Result<void> open_about_link_command(std::string target, shell::App& app);
base::Result<void> open_external_link(dispatch::BorrowedText url, shell::App& app);

}  // namespace raz::app

namespace raz::protocol {
template <>
struct RecordDef<app::DataDirectoryAnswer> {
  static constexpr std::string_view expecting = "struct DataDirectoryAnswer";
  static constexpr auto fields = std::tuple{
      required("directory", &app::DataDirectoryAnswer::directory),
      required("environment_override", &app::DataDirectoryAnswer::environment_override),
  };
};
}  // namespace raz::protocol
