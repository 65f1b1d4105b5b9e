// The command lines of the `raz` tool that an agent or a person types:
// status, list, check, add, remove, the search ("raz QUESTION [DIR]"),
// help, --version and service status|stop|restart. Reading them is pure:
// no file is looked at here; paths stay as they were typed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace raz::standin {

enum class ToolCommand {
  help,
  version,
  status,
  list,
  check,
  add,
  remove,
  search,
  service_status,
  service_stop,
  service_restart,
  not_provided,  // a command of the skill this build does not offer
};

// Limits the skill states for its options.
inline constexpr size_t kMaxQueryChars = 2000;
inline constexpr uint64_t kMaxResults = 100;
inline constexpr uint64_t kDefaultResults = 10;
inline constexpr uint64_t kMaxTimeoutSeconds = 86400;
inline constexpr uint64_t kDefaultTimeoutSeconds = 600;

struct ToolRequest {
  ToolCommand command = ToolCommand::help;
  bool json = false;
  // check/add/remove: the one path (empty: the working folder); search: the
  // folders searched (empty: the working folder).
  std::vector<std::string> paths;
  std::string query;
  uint64_t max_results = kDefaultResults;
  bool content = false;
  uint64_t timeout_seconds = kDefaultTimeoutSeconds;
  std::vector<std::string> exclude;               // globs of base names or relative paths
  std::optional<std::vector<std::string>> types;  // add --types
  // help: the command asked about (empty: all); not_provided: what was asked.
  std::string topic;
};

// An argument error: the tool prints it and exits 2.
base::Result<ToolRequest> parse_tool_args(const std::vector<std::string_view>& args);

// The help text, for all commands or for one ("check", "service", …).
std::string tool_help(std::string_view topic);

}  // namespace raz::standin
