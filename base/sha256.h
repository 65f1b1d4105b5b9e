// SHA-256 digests as the lowercase hex the stores, packages and receipts
// name content by.
#pragma once

#include <string>
#include <string_view>

namespace raz::base {

// The SHA-256 of `bytes` in 64 lowercase hex digits.
std::string sha256_hex(std::string_view bytes);

// `bytes` as lowercase hex, two digits a byte.
std::string hex_lower(std::string_view bytes);

}  // namespace raz::base
