/*
 * Checks the UTF-8 functions against one table of byte strings, and the trimming helpers on a few
 * short texts. A row's expected lossy text also settles its validity: input that comes back
 * unchanged must be valid.
 */
#include "base/text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace raz::base {
namespace {

constexpr const char* kBad = "\xEF\xBF\xBD";

TEST(Utf8, ValidAndLossyAgree) {
  struct Case {
    std::string name, bytes, lossy;
  };
  // A std::string, so that the rows can join it with literals by `+`.
  const std::string r = kBad;
  // One U+FFFD stands for each rejected byte, not for each bad sequence. \xe0\x80\xaf decodes to
  // 0x2F, below the 0x800 a three-byte form needs, so its lead is replaced, then both
  // continuations as strays: three in all.
  for (const Case& c : std::vector<Case>{
           {"empty", "", ""},
           {"ascii", "abc", "abc"},
           {"every_length", "\x7f\xc2\x80\xe4\xb8\xad\xf0\x9f\x98\x80", "\x7f\xc2\x80\xe4\xb8\xad\xf0\x9f\x98\x80"},
           {"largest", "\xf4\x8f\xbf\xbf", "\xf4\x8f\xbf\xbf"},
           {"stray_byte",
            "a\xff"
            "b",
            "a" + r + "b"},
           {"lone_continuation", "\x80", r},
           {"overlong_two", "\xc0\xaf", r + r},
           {"overlong_three", "\xe0\x80\xaf", r + r + r},
           {"overlong_four", "\xf0\x80\x80\xaf", r + r + r + r},
           {"surrogate", "\xed\xa0\x80", r + r + r},
           {"past_10ffff", "\xf4\x90\x80\x80", r + r + r + r},
           {"lead_f5", "\xf5\x80\x80\x80", r + r + r + r},
           {"cut_at_end", "ab\xe4\xb8", "ab" + r + r},
           {"cut_by_ascii",
            "\xe4"
            "a\xb8",
            r + "a" + r},
           {"nul_kept", std::string("a\0b", 3), std::string("a\0b", 3)},
       }) {
    EXPECT_EQ(utf8_lossy(c.bytes), c.lossy) << c.name;
    EXPECT_EQ(valid_utf8(c.bytes), c.bytes == c.lossy) << c.name;
    EXPECT_TRUE(valid_utf8(utf8_lossy(c.bytes))) << c.name;
  }
}

TEST(Text, Trimmed) {
  EXPECT_EQ(trimmed(" \t a b \n"), "a b");
  EXPECT_EQ(trimmed(" \r\n"), "");
  EXPECT_EQ(trimmed_view("xxaxx", "x"), "a");
}

}  // namespace
}  // namespace raz::base
