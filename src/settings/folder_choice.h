// The two commands of the settings area that show a native folder dialog.
// The dialog waits on the blocking pool while the window shell shows it on
// the main thread; the command's task holds no lock meanwhile.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/asio.h"
#include "base/error.h"
#include "shell/shell.h"
#include "src/app_state.h"

namespace raz::app::settings {

// The dialog answered with something that is no local file path.
inline constexpr std::string_view kNotAPath = "URL is not a valid path";
// The chat import folder has no folder above it to start the dialog in.
inline constexpr std::string_view kNoStartFolder = "无法打开文件夹对话框：聊天导入文件夹“{}”没有上级文件夹";

// Where the chat import folder dialog starts: the current folder when it
// names a directory (links followed), else the text without its last
// component; none when there is no such component above it.
std::optional<std::filesystem::path> dialog_start_folder(const std::string& current);

// A folder the user chose, as text. A location that is no absolute local
// path fails with kNotAPath; bytes that are not UTF-8 become U+FFFD.
base::Result<std::string> chosen_folder_text(const std::filesystem::path& chosen);

// Asks the service for the chat import folder, lets the user choose
// another starting from it, and hands the choice to the service. Answers
// the folder as the service stored it, or none when the user cancelled
// (then nothing more is sent).
asio::awaitable<base::Result<std::optional<std::string>>> choose_chat_import_folder(std::shared_ptr<AppState> state);

// Lets the user choose a folder for agent artifacts under `title`; answers
// its canonical path, or none when cancelled. Sends nothing to the service.
asio::awaitable<base::Result<std::optional<std::string>>> choose_artifact_directory(
    std::string title, std::reference_wrapper<shell::App> app);

}  // namespace raz::app::settings
