// Every registered record, enumeration and frame read from arbitrary text
// on each reading path: the first byte picks the type, the second the
// path. A read either yields a value, which must write back and read again
// to the same text, or fails with a message; it never crashes.
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "protocol/registry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace raz::protocol;
  static const std::vector<const Probe*> probes = [] {
    std::vector<const Probe*> out;
    for (const auto& [name, probe] : registry().all()) out.push_back(&probe);
    return out;
  }();
  if (size < 2 || probes.empty()) return 0;
  const Probe& probe = *probes[data[0] % probes.size()];
  ReadPath path = static_cast<ReadPath>(data[1] % 3);
  std::string_view text(reinterpret_cast<const char*>(data + 2), size - 2);
  auto first = probe(text, path);
  if (!first) return 0;
  auto second = probe(*first, path);
  if (!second || *second != *first) std::abort();
  return 0;
}
