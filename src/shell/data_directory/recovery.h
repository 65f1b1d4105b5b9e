// The way back when the recorded data directory is unusable at start: a
// warning dialog, a folder picker, the command-line tool's recovery of the
// chosen folder and a restart. The application never writes the location
// record itself; the tool's recovery does.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "shell/shell.h"

namespace raz::app {

struct RecoveryTexts {
  std::string_view title;
  std::string_view description;
  std::string_view choose;  // the accepting button and the picker's title
  std::string_view quit;
};
// The Chinese texts for "zh-CN", the English ones for any other code.
const RecoveryTexts& recovery_texts(std::string_view language);

// Shows the dialog (the description, an empty line, `error`) and returns at
// once; the answer arrives on a thread of its own. The texts follow the
// default interface language, not the user's configured one.
void show_data_folder_unavailable_dialog(shell::App& app, std::string error);

// The dialog's answer: quit ends the application with code 0; choose opens
// the folder picker.
void handle_data_folder_choice(shell::App& app, bool choose);
// The picker's answer: nothing ends with code 0; a folder starts the
// recovery on the blocking pool.
void pick_data_folder(shell::App& app, std::optional<std::filesystem::path> folder);
// Runs "raz service recover --directory FOLDER" with the bundled tool; on
// success restarts the application, else shows the dialog again with the
// tool's trimmed standard error (or why it could not run).
void recover_data_folder(shell::App& app, const std::filesystem::path& folder);

}  // namespace raz::app
