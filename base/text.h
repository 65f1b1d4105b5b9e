// Small text helpers shared by the layers.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace raz::base {

// `s` without the characters of `space` at either end.
inline std::string_view trimmed_view(std::string_view s, std::string_view space = " \t\n\r\f\v") {
  auto b = s.find_first_not_of(space);
  if (b == std::string_view::npos) return {};
  auto e = s.find_last_not_of(space);
  return s.substr(b, e - b + 1);
}

// `s` without white space at either end.
inline std::string trimmed(std::string_view s) { return std::string(trimmed_view(s)); }

}  // namespace raz::base

namespace raz::base {

// `bytes` as text: every byte sequence that is not valid UTF-8 (overlong
// forms, surrogates and values past U+10FFFF included) becomes U+FFFD.
inline std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  size_t i = 0;
  while (i < bytes.size()) {
    auto c = static_cast<unsigned char>(bytes[i]);
    size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    bool ok = len > 0 && i + len <= bytes.size();
    for (size_t k = 1; ok && k < len; ++k) ok = (static_cast<unsigned char>(bytes[i + k]) & 0xC0) == 0x80;
    if (ok && len > 1) {
      uint32_t cp = c & (0x7F >> len);
      for (size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(bytes[i + k]) & 0x3F);
      static constexpr uint32_t min_for[] = {0, 0, 0x80, 0x800, 0x10000};
      ok = cp >= min_for[len] && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
    }
    if (ok) {
      out.append(bytes.substr(i, len));
      i += len;
    } else {
      out.append("\xEF\xBF\xBD");
      ++i;
    }
  }
  return out;
}

}  // namespace raz::base
