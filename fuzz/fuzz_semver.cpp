// Semantic versions from arbitrary text: a version that parses is written
// back in a form that parses to an equal version, and orders consistently.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/semver.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto split = text.find('\n');
  auto a = raz::base::parse_semver(text.substr(0, split));
  if (a) {
    auto again = raz::base::parse_semver(a->to_string());
    if (!again || !(*again == *a) || again->to_string() != a->to_string()) std::abort();
  }
  if (split != std::string_view::npos) {
    auto b = raz::base::parse_semver(text.substr(split + 1));
    if (a && b) {
      auto ab = *a <=> *b;
      auto ba = *b <=> *a;
      if ((ab < 0) != (ba > 0) || (ab == 0) != (ba == 0)) std::abort();
    }
  }
  return 0;
}
