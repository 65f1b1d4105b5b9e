/*
 * Checks percent decoding, which copies malformed escapes through unchanged instead of failing,
 * and the hex digit lookup.
 */
#include "base/percent.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace raz::base {
namespace {

TEST(Percent, DecodesEscapesAndKeepsBadOnes) {
  struct Case {
    std::string text, decoded;
  };
  // In "%%41" the first sign stays and %41 becomes A. "%2541" gives "%41", since decoded output is
  // not decoded again.
  for (const Case& c : std::vector<Case>{
           {"", ""},
           {"plain/path", "plain/path"},
           {"a%20b", "a b"},
           {"%e4%B8%ad", "\xe4\xb8\xad"},
           {"%2F%2f", "//"},
           {"%00", std::string(1, '\0')},
           {"100%", "100%"},
           {"%4", "%4"},
           {"x%4", "x%4"},
           {"%zz", "%zz"},
           {"%4g1", "%4g1"},
           {"%g41", "%g41"},
           {"%%41", "%A"},
           {"%2541", "%41"},
       }) {
    EXPECT_EQ(percent_decode(c.text), c.decoded) << c.text;
  }
}

TEST(Percent, HexValue) {
  EXPECT_EQ(hex_value('0'), 0);
  EXPECT_EQ(hex_value('9'), 9);
  EXPECT_EQ(hex_value('a'), 10);
  EXPECT_EQ(hex_value('F'), 15);
  // Includes the direct neighbours of the digit ranges, such as / and : around 0 to 9.
  for (char c : {'g', 'G', '/', ':', '@', '`', ' ', '\0'}) EXPECT_EQ(hex_value(c), -1) << int(c);
}

}  // namespace
}  // namespace raz::base
