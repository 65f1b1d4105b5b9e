// Standard base64 (RFC 4648 alphabet with "+" and "/", "=" padding), as
// file contents, images and signatures are exchanged. Decoding is
// strict: the padding must be there, no white space, no stray bits.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace raz::base {

std::string base64_encode(std::span<const std::uint8_t> bytes);
inline std::string base64_encode(std::string_view bytes) {
  return base64_encode(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}
// The URL and file name safe alphabet ("-" and "_"), without padding.
std::string base64url_encode(std::span<const std::uint8_t> bytes);
// Fails with the decoder's text naming the first fault.
Result<std::vector<std::uint8_t>> base64_decode(std::string_view text);

}  // namespace raz::base
