#include "protocol/wire/secrets.h"

#include <array>

namespace raz::protocol::wire {

bool is_secret_key(std::string_view key) {
  // Model, converter and proxy keys, the hello token, online-import
  // secrets and tool-server credentials (their variables and headers).
  static constexpr std::array<std::string_view, 13> keys{
      "answer_key", "vux_key", "mineru_key", "mcp_credentials", "credentials", "key",    "password",
      "token",      "secret",  "app_secret", "auth_session",    "env",         "headers",
  };
  for (auto k : keys)
    if (k == key) return true;
  return false;
}

namespace {

// The value's description in "invalid type: FOUND, expected ..." and
// "invalid value: FOUND, expected ...", cut down to its kind: the quoted
// part of "integer `5`", "floating point `1.5`", "boolean `true`" and
// "string \"...\"" is dropped.
void drop_found_value(std::string& message) {
  for (std::string_view prefix : {std::string_view("invalid type: "), std::string_view("invalid value: ")}) {
    if (message.compare(0, prefix.size(), prefix) != 0) continue;
    for (std::string_view kind : {"integer", "floating point", "boolean", "string"}) {
      size_t at = prefix.size() + kind.size();
      if (message.compare(prefix.size(), kind.size(), kind) != 0 || message.size() < at + 2 || message[at] != ' ')
        continue;
      char open = message[at + 1];
      size_t end = std::string::npos;
      if (open == '`') {
        end = message.find('`', at + 2);
      } else if (open == '"') {
        for (size_t i = at + 2; i < message.size(); ++i) {
          if (message[i] == '\\') ++i;
          else if (message[i] == '"') {
            end = i;
            break;
          }
        }
      }
      if (end != std::string::npos) message.erase(at, end + 1 - at);
      return;
    }
    return;
  }
}

}  // namespace

bool pass_failure(Element e, const ReadCtx& sub, ReadCtx& c, Redaction redaction) {
  const auto& path = sub.fail_path();
  // Follow the path to the value that failed, noting secret members on the way.
  bool secret = redaction.everything;
  Element cur = e;
  int depth = 0;
  for (uint32_t step : path) {
    bool found = false;
    if (cur.type() == ElementType::ARRAY && redaction.positional_from >= 0 && depth >= redaction.positional_from)
      secret = true;
    ++depth;
    if (cur.type() == ElementType::OBJECT) {
      uint32_t i = 0;
      for (auto m : json_object(cur)) {
        if (i++ != step) continue;
        if (is_secret_key(m.key)) secret = true;
        cur = m.value;
        found = true;
        break;
      }
    } else if (cur.type() == ElementType::ARRAY) {
      uint32_t i = 0;
      for (Element v : json_array(cur)) {
        if (i++ != step) continue;
        cur = v;
        found = true;
        break;
      }
    }
    if (!found) break;
  }
  std::string message = sub.message();
  if (secret) drop_found_value(message);
  for (uint32_t step : path) c.push(step);
  c.fail(std::move(message), sub.fail_at_end());
  for (size_t i = 0; i < path.size(); ++i) c.pop();
  return false;
}

}  // namespace raz::protocol::wire
