// Handing indexed files and folders to the desktop: opening a file with the
// application the desktop associates with it, and revealing a file or
// folder in the file manager (the shell's desktop does both, see
// shell/desktop_programs.h). Only absolute paths are handed over, so that a
// path can never be taken for an option of the program that receives it.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.h"
#include "shell/shell.h"

namespace raz::app::library {

// The messages of the desktop's own failures.
inline constexpr std::string_view kRevealFailed = "文件管理器未能打开此位置";
inline constexpr std::string_view kOpenFailed = "无法用系统默认应用打开原文件";

// Whether examining `path`, following symbolic links, finds a regular file.
// A path that cannot be examined is not one.
bool names_regular_file(const std::filesystem::path& path);

// Opens `path` with its default application. A relative path is refused
// with kOpenFailed without starting anything; a failure of the desktop gives
// kOpenFailed, one to start its program the system's text.
base::Result<void> open_with_default_app(shell::Desktop& desktop, const std::string& path);

// Reveals `path` in the file manager. A relative path is refused with
// kRevealFailed without starting anything; a failure of the desktop gives
// kRevealFailed, one to start its program the system's text.
base::Result<void> reveal_in_file_manager(shell::Desktop& desktop, const std::string& path);

}  // namespace raz::app::library
