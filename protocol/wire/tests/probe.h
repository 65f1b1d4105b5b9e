// Reading texts through the registry, as `raz-wire read` does: each case
// names a type, a text and the text written back or the exact message.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/registry.h"

namespace raz::protocol::testing {

// The value written back, or "error: " and the message.
inline std::string run(std::string_view type, std::string_view input, ReadPath path = ReadPath::wire) {
  const Probe* probe = registry().find(type);
  if (!probe) return "no type " + std::string(type);
  auto out = (*probe)(input, path);
  if (!out) return "error: " + out.error().to_string();
  return *out;
}

// The default of a neighbouring family's record, as it writes itself.
inline std::string written_default(std::string_view type) { return run(type, "{}"); }

// Replaces ${SETTINGS}, ${MINERU}, ${MODEL}, ${MCP} by the written defaults
// of those records, so cases can hold them without spelling them out.
inline std::string expand(std::string text) {
  static const std::map<std::string, std::string> values = {
      {"${SETTINGS}", written_default("Settings")},
      {"${MINERU}", written_default("MineruConfig")},
      {"${MODEL}", written_default("ModelConfig")},
      {"${MCP}", written_default("McpServer")},
  };
  for (const auto& [name, value] : values) {
    for (size_t at = text.find(name); at != std::string::npos; at = text.find(name, at + value.size()))
      text.replace(at, name.size(), value);
  }
  return text;
}

// "=" as the expected text: the input is written back unchanged.
struct Case {
  std::string type;
  std::string input;
  std::string expected;
  ReadPath path = ReadPath::wire;
};

inline void check_cases(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    std::string input = expand(c.input);
    std::string expected = c.expected == "=" ? input : expand(c.expected);
    EXPECT_EQ(run(c.type, input, c.path), expected) << c.type << " " << input;
  }
}

// "unknown variant `W`, expected one of `a`, `b`, ..." with the names given.
inline std::string unknown_variant(std::string_view name, const std::vector<std::string>& names) {
  std::string s = "error: unknown variant `" + std::string(name) + "`, expected one of ";
  for (size_t i = 0; i < names.size(); ++i) s += (i ? ", `" : "`") + names[i] + "`";
  return s;
}

}  // namespace raz::protocol::testing
