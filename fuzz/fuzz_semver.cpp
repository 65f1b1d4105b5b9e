// Semantic versions as the build rules compare them: the input is two
// texts split at the first newline. A version that parses prints to a text
// that parses to an equal one, and comparing is antisymmetric.
#include <compare>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/semver.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace raz;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  size_t nl = text.find('\n');
  std::string_view a = text.substr(0, nl);
  std::string_view b = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
  auto va = base::parse_semver(a);
  auto vb = base::parse_semver(b);
  if (va) {
    auto again = base::parse_semver(va->to_string());
    if (!again || !(*again == *va) || again->build != va->build) std::abort();
  }
  if (va && vb) {
    auto ab = *va <=> *vb;
    auto ba = *vb <=> *va;
    if ((ab < 0) != (ba > 0) || (ab == 0) != (ba == 0)) std::abort();
    auto compared = base::compare_semver(a, b);
    if (!compared || *compared != ab) std::abort();
  } else if (base::compare_semver(a, b)) {
    std::abort();
  }
  return 0;
}
