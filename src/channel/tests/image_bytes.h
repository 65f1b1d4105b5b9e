// Small image files for the tests: headers that carry the dimensions, and
// a little padding standing in for the pixels.
#pragma once

#include <cstdint>
#include <string>

namespace raz::app::channel::fixtures {

// Highest byte first, as PNG stores its numbers: 258 gives 0, 0, 1, 2.
inline std::string be32(uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}

// The lengths are given because the literals hold zero bytes, at which a plain conversion would
// stop. Without a tag the result is 35 bytes; a tag changes content and hash but not the
// dimensions.
inline std::string png(uint32_t width, uint32_t height, const std::string& tag = "") {
  return std::string("\x89PNG\r\n\x1A\n\0\0\0\x0DIHDR", 16) + be32(width) + be32(height) +
         std::string("\x08\x02\0\0\0", 5) + "pixels" + tag;
}

// GIF stores its dimensions in 16 bits, low byte first.
inline std::string gif(uint16_t width, uint16_t height) {
  std::string g = "GIF89a";
  g += static_cast<char>(width & 0xFF);
  g += static_cast<char>(width >> 8);
  g += static_cast<char>(height & 0xFF);
  g += static_cast<char>(height >> 8);
  return g + std::string("\0\0\0;", 4);
}

// JPEG puts the height before the width, high byte first. The literal is split before "ab" because
// both letters are hex digits and would join the escape.
inline std::string jpeg(uint16_t width, uint16_t height) {
  std::string j(
      "\xFF\xD8\xFF\xE0\x00\x04"
      "ab"
      "\xFF\xC0\x00\x0B\x08",
      13);
  j += static_cast<char>(height >> 8);
  j += static_cast<char>(height & 0xFF);
  j += static_cast<char>(width >> 8);
  j += static_cast<char>(width & 0xFF);
  return j + std::string("\x01\x01\x11\x00\xFF\xD9", 6);
}

inline std::string le24(uint32_t v) {
  return {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16)};
}

// This header stores each dimension less one, so 100 is written as 99; zero would wrap around.
inline std::string webp(uint32_t width, uint32_t height) {
  return std::string("RIFF\x16\0\0\0WEBPVP8X\x0A\0\0\0\0\0\0\0", 24) + le24(width - 1) + le24(height - 1);
}

// Carries the type but no dimensions. The split keeps the "f" of "ftyp" out of the hex escape.
inline std::string avif() {
  return std::string(
             "\0\0\0\x1C"
             "ftypavif\0\0\0\0",
             16) +
         "rest";
}

}  // namespace raz::app::channel::fixtures
