// The table style of the integration tests: each case reads a text as a
// registered type on one path and expects the value written back, or the
// exact message.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "protocol/registry.h"

namespace raz::protocol::testing {

constexpr auto W = ReadPath::wire;
constexpr auto I = ReadPath::interface;
constexpr auto X = ReadPath::text;

struct Case {
  const char* type;
  ReadPath path;
  std::string input;
  std::string expected;  // the text written back, or "error: MESSAGE"
};

// The integration types by name, as `raz-wire` finds them.
inline const Registry& types() {
  static const Registry r = [] {
    Registry out;
    register_integration_types(out);
    return out;
  }();
  return r;
}

// Reads `input` as `type`, writes it back, and checks that what was written
// reads again to the same text.
inline std::string read_back(const std::string& type, std::string_view input, ReadPath path) {
  const Probe* probe = types().find(type);
  if (!probe) return "no such type: " + type;
  auto first = (*probe)(input, path);
  if (!first) return "error: " + first.error().to_string();
  auto again = (*probe)(*first, path);
  if (!again) return "reread error: " + again.error().to_string();
  if (*again != *first) return "not stable: " + *first + " became " + *again;
  return *first;
}

inline void PrintTo(const Case& c, std::ostream* os) { *os << c.type << " " << c.input; }

class Table : public ::testing::TestWithParam<Case> {};

}  // namespace raz::protocol::testing

// One parameterised suite per table.
#define RAZ_CASE_TABLE(Suite, cases)                                                     \
  class Suite : public ::raz::protocol::testing::Table {};                               \
  TEST_P(Suite, ReadsAndWritesBack) {                                                    \
    const auto& c = GetParam();                                                          \
    EXPECT_EQ(::raz::protocol::testing::read_back(c.type, c.input, c.path), c.expected); \
  }                                                                                      \
  INSTANTIATE_TEST_SUITE_P(Cases, Suite, ::testing::ValuesIn(cases))
