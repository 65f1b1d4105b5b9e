// Small text helpers shared by the layers.
#pragma once

#include <string>
#include <string_view>

namespace raz::base {

// `s` without white space at either end.
inline std::string trimmed(std::string_view s) {
  constexpr std::string_view space = " \t\n\r\f\v";
  auto b = s.find_first_not_of(space);
  if (b == std::string_view::npos) return {};
  auto e = s.find_last_not_of(space);
  return std::string(s.substr(b, e - b + 1));
}

}  // namespace raz::base
