/*
 * Builds the texts of reading and writing failures as plain strings, with no state shared between
 * calls. unknown_field and unknown_variant word an empty list themselves and pass any other list
 * to name_list, so fields and variants are listed in the same way. camel stands apart: it makes no
 * message but turns a wire name into the internal form.
 */
#include "protocol/messages.h"

#include <fmt/format.h>

namespace raz::protocol::msg {

std::string invalid_type(std::string_view found, std::string_view expecting) {
  return fmt::format("invalid type: {}, expected {}", found, expecting);
}
std::string invalid_value(std::string_view found, std::string_view expecting) {
  return fmt::format("invalid value: {}, expected {}", found, expecting);
}
std::string invalid_length(size_t n, std::string_view expecting) {
  return fmt::format("invalid length {}, expected {}", n, expecting);
}
std::string missing_field(std::string_view key) { return fmt::format("missing field `{}`", key); }
std::string duplicate_field(std::string_view key) { return fmt::format("duplicate field `{}`", key); }
std::string unknown_field(std::string_view key, std::span<const std::string_view> expected) {
  // Tested first because name_list has no wording for an empty list: it would return just "one of
  // ".
  if (expected.empty()) return fmt::format("unknown field `{}`, there are no fields", key);
  return fmt::format("unknown field `{}`, expected {}", key, name_list(expected));
}
std::string unknown_variant(std::string_view name, std::span<const std::string_view> names) {
  if (names.empty()) return fmt::format("unknown variant `{}`, there are no variants", name);
  return fmt::format("unknown variant `{}`, expected {}", name, name_list(names));
}
std::string integer(int64_t v) { return fmt::format("integer `{}`", v); }
std::string integer(uint64_t v) { return fmt::format("integer `{}`", v); }
std::string struct_with(std::string_view expecting, size_t count) {
  // Only a count of 1 is singular, so 0 gives "with 0 elements".
  return fmt::format("{} with {} element{}", expecting, count, count == 1 ? "" : "s");
}
std::string elements_in_sequence(size_t count) {
  return fmt::format("{} element{} in sequence", count, count == 1 ? "" : "s");
}
std::string variant_index(size_t count) { return fmt::format("variant index 0 <= i < {}", count); }

std::string name_list(std::span<const std::string_view> names) {
  if (names.size() == 1) return fmt::format("`{}`", names[0]);
  if (names.size() == 2) return fmt::format("`{}` or `{}`", names[0], names[1]);
  std::string s = "one of ";
  for (size_t i = 0; i < names.size(); ++i) {
    if (i) s += ", ";
    s += '`';
    s += names[i];
    s += '`';
  }
  return s;
}

std::string camel(std::string_view wire_name) {
  std::string out;
  bool up = true;
  for (char c : wire_name) {
    // Separators are dropped and a run of them acts as one: "a__b" becomes "AB".
    if (c == '_' || c == '-') {
      up = true;
      continue;
    }
    // Only ASCII a to z change case. A digit is copied as it is but still uses up the pending
    // capital, so "x_2d" becomes "X2d".
    if (up && c >= 'a' && c <= 'z') out.push_back(static_cast<char>(c - 'a' + 'A'));
    else out.push_back(c);
    up = false;
  }
  return out;
}

}  // namespace raz::protocol::msg
