// Folders that hold the user's own data (the knowledge base, the settings,
// the service's records) are the user's alone: 0700 from the moment they
// are made, never readable by the other users of the machine.
#pragma once

#include <filesystem>

#include "base/error.h"

namespace raz::base {

// Creates `dir` and every missing ancestor with mode 0700. An existing
// folder keeps its mode. The error names the folder that could not be
// made, with the system's text.
Result<void> create_private_directories(const std::filesystem::path& dir);

// As create_private_directories, and an existing folder of this user loses
// its group and other permissions (a folder of someone else is left as it
// is: it is not ours to change).
Result<void> make_directory_private(const std::filesystem::path& dir);

}  // namespace raz::base
