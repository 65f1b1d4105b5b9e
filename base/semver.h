// Semantic versions: "MAJOR.MINOR.PATCH", an optional pre-release after "-"
// and optional build metadata after "+", compared by semantic-version
// precedence (build metadata does not count).
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace raz::base {

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre;    // pre-release identifiers, empty for a release
  std::vector<std::string> build;  // build metadata identifiers

  std::string to_string() const;

  // Precedence: versions that differ only in build metadata are equivalent.
  friend std::weak_ordering operator<=>(const SemVer& a, const SemVer& b);
  friend bool operator==(const SemVer& a, const SemVer& b) { return (a <=> b) == std::weak_ordering::equivalent; }
};

// Parses the whole text strictly: no leading "v", no surrounding spaces, no
// leading zeros in numbers, no empty identifiers, numbers within 64 bits.
Result<SemVer> parse_semver(std::string_view text);

// Parses both texts (the first one that fails gives the failure) and
// compares the first against the second.
Result<std::weak_ordering> compare_semver(std::string_view a, std::string_view b);

}  // namespace raz::base
