// Standard base64 (RFC 4648 alphabet with "+" and "/", "=" padding) as the
// desktop tools exchange file contents with the interface. Decoding is
// strict: the padding must be there, no white space, no stray bits.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace raz::app {

std::string base64_encode(std::span<const std::uint8_t> bytes);
inline std::string base64_encode(std::string_view bytes) {
  return base64_encode(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}
// Fails with the decoder's text naming the first fault.
base::Result<std::vector<std::uint8_t>> base64_decode(std::string_view text);

// Whether the bytes are valid UTF-8; and the text with every invalid
// sequence replaced by U+FFFD.
bool valid_utf8(std::string_view text);
std::string lossy_utf8(std::string_view text);

}  // namespace raz::app
