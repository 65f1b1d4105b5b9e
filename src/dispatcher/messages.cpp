/*
 * Formats the dispatcher's rejection texts, which the argument readers nest: missing_key or
 * bytes_payload supplies the reason that invalid_args wraps.
 */
#include "src/dispatcher/messages.h"

#include <fmt/format.h>

namespace raz::app::dispatch::msg {

std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason);
}

// The command comes first here but second in invalid_args; both are string views, so swapped
// arguments still compile. A get_note call without path gives "command get_note missing required
// key path".
std::string missing_key(std::string_view command, std::string_view key) {
  return fmt::format("command {} missing required key {}", command, key);
}

std::string bytes_payload(std::string_view command, std::string_view key) {
  return fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload", command, key);
}

std::string state_not_managed(std::string_view field, std::string_view command) {
  return fmt::format(
      "state not managed for field `{}` on command `{}`. You must call `.manage()` before using this command", field,
      command);
}

std::string json_error(std::string_view message) { return fmt::format("JSON error: {}", message); }

}  // namespace raz::app::dispatch::msg
