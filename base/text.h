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

namespace detail {

// The length of the well-formed UTF-8 sequence at `s[i]`, or 0 when there
// is none there (a stray byte, a cut sequence, an overlong form, a
// surrogate or a value past U+10FFFF).
inline size_t utf8_sequence_at(std::string_view s, size_t i) {
  auto c = static_cast<unsigned char>(s[i]);
  size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
  if (len == 0 || i + len > s.size()) return 0;
  if (len == 1) return 1;
  uint32_t cp = c & (0x7F >> len);
  for (size_t k = 1; k < len; ++k) {
    auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b & 0x3F);
  }
  static constexpr uint32_t min_for[] = {0, 0, 0x80, 0x800, 0x10000};
  bool ok = cp >= min_for[len] && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
  return ok ? len : 0;
}

}  // namespace detail

// Whether `bytes` are well-formed UTF-8 (no overlong forms, surrogates or
// values past U+10FFFF).
inline bool valid_utf8(std::string_view bytes) {
  for (size_t i = 0; i < bytes.size();) {
    size_t len = detail::utf8_sequence_at(bytes, i);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

// `bytes` as text: every byte that does not begin a well-formed UTF-8
// sequence becomes U+FFFD, one for each such byte.
inline std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size();) {
    size_t len = detail::utf8_sequence_at(bytes, i);
    if (len > 0) {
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
