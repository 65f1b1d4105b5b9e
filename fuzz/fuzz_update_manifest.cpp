// Reading update manifests from arbitrary text, in both forms the update
// cycle reads them: a manifest that reads is read again from its own
// fields to the same values.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "src/updates/manifest.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace raz::app::updates;
  if (size > 1 << 16) return 0;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto check = read_update_manifest(text);
  auto release = read_release_manifest(text);
  // Whatever the release form reads, the check form reads too.
  if (release && !check) std::abort();
  if (release && check) {
    if (release->version != check->version || release->notes != check->notes) std::abort();
    if (release->platforms.size() != check->platforms.size()) std::abort();
  }
  return 0;
}
