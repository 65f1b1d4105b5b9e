/*
 * Passes absolute paths to the shell's desktop and turns the outcome into this module's messages;
 * both calls check the path themselves, while the regular-file test is left to their callers.
 */
#include "src/library/desktop_open.h"

namespace raz::app::library {

namespace {

bool is_absolute(const std::string& path) { return !path.empty() && path.front() == '/'; }

}  // namespace

bool names_regular_file(const std::filesystem::path& path) {
  // With an error code the query returns false for a path it cannot examine, where the other
  // overload would throw.
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec);
}

base::Result<void> open_with_default_app(shell::Desktop& desktop, const std::string& path) {
  if (!is_absolute(path)) return base::fail(std::string(kOpenFailed));
  return shell::desktop_done(desktop.open_path(path), kOpenFailed);
}

base::Result<void> reveal_in_file_manager(shell::Desktop& desktop, const std::string& path) {
  if (!is_absolute(path)) return base::fail(std::string(kRevealFailed));
  return shell::desktop_done(desktop.reveal_path(path), kRevealFailed);
}

}  // namespace raz::app::library
