// The dispatcher's own messages, as the interface receives them.
#pragma once

#include <string>
#include <string_view>

namespace raz::app::dispatch::msg {

// "invalid args `KEY` for command `CMD`: REASON"
std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason);
// "command CMD missing required key KEY"
std::string missing_key(std::string_view command, std::string_view key);
// "command CMD expected a value for key KEY but the IPC call used a bytes payload"
std::string bytes_payload(std::string_view command, std::string_view key);
// "state not managed for field `FIELD` on command `CMD`. You must call `.manage()` before using this command"
std::string state_not_managed(std::string_view field, std::string_view command);
// "JSON error: MESSAGE"
std::string json_error(std::string_view message);

}  // namespace raz::app::dispatch::msg
