#include "protocol/wire/secrets.h"

#include <array>

namespace raz::protocol::wire {

bool is_secret_key(std::string_view key) {
  // Model, converter and proxy keys, the hello token, online-import
  // secrets and tool-server credentials (their variables and headers).
  static constexpr std::array<std::string_view, 11> keys{
      "mcp_credentials", "credentials",  "key", "password", "token",          "secret",
      "app_secret",      "auth_session", "env", "headers",  "mcpCredentials",
  };
  for (auto k : keys)
    if (k == key) return true;
  // Every key by its name ("answer_key", "mineruKey"); `has_key` only says
  // whether one is stored.
  if (key == "has_key") return false;
  return key.ends_with("_key") || (key.size() > 3 && key.ends_with("Key"));
}

namespace {

// A text's description in "invalid type: string \"...\", expected ..." (and
// "invalid value: ..."), cut down to its kind: "invalid type: string,
// expected ...". Only a text can hold a secret's characters; a number, a
// flag, null, a list or a map is described in full wherever it stands.
void drop_found_text(std::string& message) {
  for (std::string_view prefix :
       {std::string_view("invalid type: string \""), std::string_view("invalid value: string \"")}) {
    if (!message.starts_with(prefix)) continue;
    size_t at = prefix.size() - 2;  // the space before the opening quote
    for (size_t i = prefix.size(); i < message.size(); ++i) {
      if (message[i] == '\\') ++i;
      else if (message[i] == '"') {
        message.erase(at, i + 1 - at);
        return;
      }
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
  if (secret) drop_found_text(message);
  for (uint32_t step : path) c.push(step);
  c.fail(std::move(message), sub.fail_at_end());
  for (size_t i = 0; i < path.size(); ++i) c.pop();
  return false;
}

}  // namespace raz::protocol::wire
