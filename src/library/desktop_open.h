// Handing indexed files and folders to the desktop: opening a file with the
// application the desktop associates with it, and revealing a file or
// folder in the file manager.
//
//   open:    xdg-open PATH
//   reveal:  a regular file is shown selected in its folder through the
//            file manager's D-Bus interface (org.freedesktop.FileManager1
//            ShowItems, called with gdbus); when no file manager answers
//            there, its folder is opened instead. Anything else (a folder)
//            is opened itself: xdg-open PATH.
//
// Only absolute paths are handed over, so that a path can never be taken
// for an option of the program that receives it; every program runs with
// its arguments as they are, never through a shell, with the application's
// own standard streams, and is waited for.
//
// Tests and tools: with RAZ_OPENER_LOG=FILE set, nothing is started; each
// program that would run is appended to FILE as one line, the JSON array of
// its program name and arguments (["xdg-open","/x/a.md"]), and counts as
// having succeeded.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/process.h"

namespace raz::app::library {

// The messages of the desktop's own failures.
inline constexpr std::string_view kRevealFailed = "文件管理器未能打开此位置";
inline constexpr std::string_view kOpenFailed = "无法用系统默认应用打开原文件";

// Runs one program as above and gives its exit status; the seam that tests
// replace. Fails with the operating system's text when it cannot be started
// or waited for.
using ProgramRunner = std::function<base::Result<base::ExitStatus>(const base::Command&)>;

// The runner in use: the one installed by `set_program_runner`, else the
// recorder when RAZ_OPENER_LOG is set, else the real one.
base::Result<base::ExitStatus> run_program(const base::Command& command);
// Installs a runner for the rest of the process (empty: back to the default).
void set_program_runner(ProgramRunner runner);

// Whether examining `path`, following symbolic links, finds a regular file.
// A path that cannot be examined is not one.
bool names_regular_file(const std::filesystem::path& path);

// The file URI of an absolute path, every byte outside the unreserved set
// and "/" percent-encoded.
std::string file_uri(std::string_view absolute_path);

// Opens `path` with its default application. A relative path is refused
// with kOpenFailed without starting anything; an unsuccessful exit gives
// kOpenFailed.
base::Result<void> open_with_default_app(const std::string& path);

// Reveals `path` in the file manager. A relative path is refused with
// kRevealFailed without starting anything; an unsuccessful exit gives
// kRevealFailed.
base::Result<void> reveal_in_file_manager(const std::string& path);

}  // namespace raz::app::library
