// Reading a whole file for an import session: the session's own files, the
// destination's files and the attachments of the notes database (defined
// beside the attachments' reader).
#pragma once

#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>
#include <string_view>

#include "base/error.h"

namespace raz::app {

// The file's bytes, reading on after an interruption; a failure is the
// system's text. More than `limit` bytes fail with `too_large`, formatted
// with the limit in MiB.
base::Result<std::string> read_whole_file(const std::filesystem::path& path,
                                          std::uint64_t limit = std::numeric_limits<std::uint64_t>::max(),
                                          std::string_view too_large = {});

}  // namespace raz::app
