// Every reading and writing message of the record engine, built in one
// place so that each has exactly one wording.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace raz::protocol::msg {

inline constexpr std::string_view kInvalidUtf8Path = "path contains invalid UTF-8 characters";

std::string invalid_type(std::string_view found, std::string_view expecting);
std::string invalid_value(std::string_view found, std::string_view expecting);
// "invalid length N, expected EXPECTING"
std::string invalid_length(size_t n, std::string_view expecting);
std::string missing_field(std::string_view key);
std::string duplicate_field(std::string_view key);
std::string unknown_field(std::string_view key, std::span<const std::string_view> expected);
std::string unknown_variant(std::string_view name, std::span<const std::string_view> names);
// "integer `N`"
std::string integer(int64_t v);
std::string integer(uint64_t v);
// "struct X with N elements" / "with 1 element"
std::string struct_with(std::string_view expecting, size_t count);
// "N elements in sequence" / "1 element in sequence"
std::string elements_in_sequence(size_t count);
// "variant index 0 <= i < N"
std::string variant_index(size_t count);
// "`a`", "`a` or `b`", "one of `a`, `b`, `c`"
std::string name_list(std::span<const std::string_view> names);

// The variant's internal name: its wire name with each word capitalised
// and the words joined ("get_folder_index_options" -> GetFolderIndexOptions).
std::string camel(std::string_view wire_name);

}  // namespace raz::protocol::msg
