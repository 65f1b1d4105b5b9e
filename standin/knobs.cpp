/*
 * Turns environment variables into one Knobs value and answers whether a name is in either of its
 * two lists. read_knobs draws on env, env_number and env_names; an unset variable or an unparsable
 * number leaves its knob at the default instead of raising an error.
 */
#include "standin/knobs.h"

#include <charconv>
#include <cstdlib>
#include <string_view>

namespace raz::standin {
namespace {

// Copies the value, as later changes to the environment may overwrite what getenv points to. A
// variable set to nothing gives an empty string, not nullopt.
std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

template <class N>
std::optional<N> env_number(const char* name) {
  auto text = env(name);
  if (!text) return std::nullopt;
  N value{};
  auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), value);
  // The whole text must be one number that fits N: "250ms" stops at the 'm' and is refused.
  if (ec != std::errc{} || end != text->data() + text->size()) return std::nullopt;
  return value;
}

// A list of names, ',' between them.
std::vector<std::string> env_names(const char* name) {
  std::vector<std::string> names;
  const std::string text = env(name).value_or("");
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find(',', at);
    if (end == std::string::npos) end = text.size();
    // Skips empty names but keeps spaces: "a,, b" gives "a" and " b".
    if (end > at) names.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return names;
}

bool named(const std::vector<std::string>& names, std::string_view name) {
  for (const auto& n : names)
    if (n == name) return true;
  return false;
}

}  // namespace

Knobs read_knobs() {
  Knobs k;
  k.log_file = env("RAZ_STANDIN_LOG").value_or("");
  k.delay_ms = env_number<uint64_t>("RAZ_STANDIN_DELAY_MS").value_or(0);
  k.delay_operation = env("RAZ_STANDIN_DELAY_OPERATION").value_or("");
  k.fail_operation = env("RAZ_STANDIN_FAIL_OPERATION").value_or("");
  // Assigned only when set, so the struct's default text survives otherwise.
  if (auto t = env("RAZ_STANDIN_FAIL_TEXT")) k.fail_text = *t;
  k.drop_operation = env("RAZ_STANDIN_DROP_OPERATION").value_or("");
  k.bad_frame_operation = env("RAZ_STANDIN_BAD_FRAME_OPERATION").value_or("");
  // Stays optional, so unset remains distinct from set but empty.
  k.version = env("RAZ_STANDIN_VERSION");
  k.protocol_version = env_number<uint32_t>("RAZ_STANDIN_PROTOCOL_VERSION");
  k.build_id = env("RAZ_STANDIN_BUILD_ID");
  k.channel = env("RAZ_STANDIN_CHANNEL");
  // Zero is ignored like an unset variable, leaving 10000.
  if (auto ms = env_number<uint64_t>("RAZ_STANDIN_HANDSHAKE_MS"); ms && *ms > 0) k.handshake_ms = *ms;
  k.tool_approval = env("RAZ_STANDIN_TOOL_APPROVAL").value_or("");
  k.kill_in_save = env_number<int>("RAZ_STANDIN_KILL_IN_SAVE").value_or(0);
  k.hold_operation = env("RAZ_STANDIN_HOLD_OPERATION").value_or("");
  k.hold_file = env("RAZ_STANDIN_HOLD_FILE").value_or("");
  k.unit_reply = env_names("RAZ_STANDIN_UNIT_REPLY");
  k.api_reply = env_names("RAZ_STANDIN_API_REPLY");
  k.migrate_pause_ms = env_number<uint64_t>("RAZ_STANDIN_MIGRATE_PAUSE_MS").value_or(0);
  return k;
}

bool Knobs::answers_unit(std::string_view name) const { return named(unit_reply, name); }

bool Knobs::answers_api(std::string_view name) const { return named(api_reply, name); }

}  // namespace raz::standin
