// Every plain relay command of the table reads its payload keys in the
// order of its operation's argument fields, each key the field's name in
// camelCase unless the list below names it otherwise: two members of one
// type swapped in a table entry (source and target, say) fail here, not on
// the wire.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "src/dispatcher/dispatcher.h"

namespace raz::app {
namespace {

std::string camel_case(std::string_view field) {
  std::string out;
  bool upper = false;
  for (char ch : field) {
    if (ch == '_') {
      upper = true;
      continue;
    }
    out += upper ? static_cast<char>(ch - 'a' + 'A') : ch;
    upper = false;
  }
  return out;
}

// Keys of the interface that are not their field's name in camelCase (none
// so far: a command that needs one is listed here, by name).
struct Renamed {
  std::string_view command, field, key;
};
const std::vector<Renamed> kRenamed = {};

std::string expected_key(std::string_view command, std::string_view field) {
  for (const auto& r : kRenamed)
    if (r.command == command && r.field == field) return std::string(r.key);
  return camel_case(field);
}

TEST(RelayKeys, FollowTheOperationsFields) {
  int relays = 0;
  for (const auto& command : command_table()) {
    if (!command.relayed_fields) continue;
    ++relays;
    std::vector<std::string> expected;
    for (auto field : *command.relayed_fields) expected.push_back(expected_key(command.name, field));
    std::vector<std::string> keys(command.keys.begin(), command.keys.end());
    EXPECT_EQ(keys, expected) << command.name;
  }
  EXPECT_GT(relays, 30) << "the relay commands are described";
}

TEST(RelayKeys, CamelCaseOfAField) {
  EXPECT_EQ(camel_case("conversation_id"), "conversationId");
  EXPECT_EQ(camel_case("path"), "path");
  EXPECT_EQ(camel_case("center_id"), "centerId");
}

}  // namespace
}  // namespace raz::app
