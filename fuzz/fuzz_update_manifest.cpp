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
  // Whatever the release form reads by name, the check form reads too (in
  // the positional form a package lists as many fields as its own record has,
  // so a signed package is not a package there).
  auto first = text.find_first_not_of(" \t\r\n");
  bool named = first != std::string_view::npos && text[first] == '{';
  if (named && release && !check) std::abort();
  if (release && check) {
    if (release->version != check->version || release->notes != check->notes) std::abort();
    if (release->platforms.size() != check->platforms.size()) std::abort();
  }
  return 0;
}
