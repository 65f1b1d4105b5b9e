// The `raz` tool's own commands (status, list, check, add, remove, the
// search, help, --version and service status|stop|restart): each speaks to
// the RAZ service the way the desktop does, through the endpoint record of
// the data directory, starting `raz service serve` when none runs, and
// prints the answer in a human form or, with --json, as the records of the
// command-line replies.
#pragma once

#include <filesystem>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "standin/knobs.h"

namespace raz::standin {

// The data directory the tool works in: RAZ_DATA_DIR, else
// RAZ_DESKTOP_DATA_DIR (either must be absolute), else the folder the
// desktop's location record names (it must hold "raz.sqlite"), else the
// desktop's default folder.
base::Result<std::filesystem::path> tool_data_directory();

// Runs one command line of the tool and gives its exit code: 0 done, 1 an
// execution error (for check: a condition not met), 2 invalid arguments.
int run_tool(const std::vector<std::string_view>& args, const Knobs& knobs);

}  // namespace raz::standin
