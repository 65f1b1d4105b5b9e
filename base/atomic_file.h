// Writing state files so that a reader sees either the old or the new
// content, never a torn one: a temporary file in the same folder, fsync,
// then rename over the target.
#pragma once

#include <filesystem>
#include <string_view>

#include "base/error.h"

namespace raz::base {

// Replaces `path` with `content`. The file gets `mode` (default 0644, less
// the umask); pass 0600 for files that hold secrets.
Result<void> write_file_atomically(const std::filesystem::path& path, std::string_view content,
                                   unsigned mode = 0644);

// Reads a whole file.
Result<std::string> read_file(const std::filesystem::path& path);

}  // namespace raz::base
