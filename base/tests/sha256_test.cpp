/*
 * Checks SHA-256 digests in hex against known values, and the hex encoding by itself.
 */
#include "base/sha256.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace raz::base {
namespace {

TEST(Sha256, KnownDigests) {
  struct Case {
    std::string bytes, hex;
  };
  for (const Case& c : std::vector<Case>{
           {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
           {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
           {std::string(1, '\0'), "6e340b9cffb37a989ca544e6bb780a2c78901d3fb33738768511a30617afa01d"},
           {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
       }) {
    // A failure prints the input's size, since one input is a million bytes long.
    EXPECT_EQ(sha256_hex(c.bytes), c.hex) << c.bytes.size();
  }
}

TEST(Sha256, HexIsLowercaseTwoDigitsAByte) {
  EXPECT_EQ(hex_lower(""), "");
  // The length is given because the bytes start with a zero, which would otherwise end the string
  // at once.
  EXPECT_EQ(hex_lower(std::string("\x00\x0f\xa0\xff", 4)), "000fa0ff");
}

}  // namespace
}  // namespace raz::base
