/*
 * Checks base64 against fixed tables: encoding with padding and decoding back, the URL alphabet
 * without padding, and the refusal of malformed text. The decoder returns a result that holds
 * either bytes or an error, and the refusal table pins the error text, so a reworded message fails
 * here too.
 */
#include "base/base64.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace raz::base {
namespace {

TEST(Base64, EncodesWithPadding) {
  struct Case {
    std::string bytes, text;
  };
  // The explicit length 3 keeps the leading zero byte in the string. Its bits split into 0, 15, 63
  // and 62, which give A, P, / and +, so both symbols that the URL alphabet replaces are covered.
  for (const Case& c : std::vector<Case>{{"", ""},
                                         {"f", "Zg=="},
                                         {"fo", "Zm8="},
                                         {"foo", "Zm9v"},
                                         {"foobar", "Zm9vYmFy"},
                                         {std::string("\0\xff\xfe", 3), "AP/+"}}) {
    EXPECT_EQ(base64_encode(c.bytes), c.text) << c.text;
    auto back = base64_decode(c.text);
    ASSERT_TRUE(back) << c.text << ": " << back.error().to_string();
    EXPECT_EQ(std::string(back->begin(), back->end()), c.bytes) << c.text;
  }
}

TEST(Base64, TheUrlAlphabetHasNoPadding) {
  struct Case {
    std::string bytes, text;
  };
  for (const Case& c : std::vector<Case>{
           {"", ""}, {"f", "Zg"}, {"fo", "Zm8"}, {"foo", "Zm9v"}, {std::string("\xfb\xff\xfe", 3), "-__-"}}) {
    auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(c.bytes.data()), c.bytes.size());
    EXPECT_EQ(base64url_encode(bytes), c.text) << c.text;
  }
}

TEST(Base64, RefusesAnythingButTheStrictForm) {
  struct Case {
    const char* text;
    const char* message;
  };
  // Length is judged before symbols, so a trailing newline shows up as length 5. In "Zm9=" the 9
  // stands for 61, binary 111101, whose two low bits belong to no byte and are not zero.
  for (const Case& c : std::vector<Case>{
           {"Zm8", "Invalid input length 3"},
           {"Zm9v\n", "Invalid input length 5"},
           {"Zm-v", "Invalid symbol 45, offset 2."},
           {"=Zm9", "Invalid symbol 61, offset 0."},
           {"Z===", "Invalid symbol 61, offset 1."},
           {"Zg=a", "Invalid symbol 97, offset 3."},
           {"Zg==Zg==", "Invalid symbol 61, offset 2."},
           // Bits past the last byte must be zero.
           {"Zm9=", "Invalid last symbol 57, offset 2."},
           {"Zh==", "Invalid last symbol 104, offset 1."},
       }) {
    auto r = base64_decode(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().to_string(), c.message) << c.text;
  }
}

}  // namespace
}  // namespace raz::base
