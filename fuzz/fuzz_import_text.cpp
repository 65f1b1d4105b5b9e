// Texts the interface hands the desktop tools: relative import paths and
// base64 file contents (which must re-encode to themselves).
#include <cstddef>
#include <cstdint>
#include <string>

#include "base/base64.h"
#include "base/text.h"
#include "src/tools/note_import/import_path.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 16) return 0;
  std::string text(reinterpret_cast<const char*>(data), size);
  if (auto path = raz::app::validate_import_path(text)) {
    if (path->empty() || path->front() == '/') __builtin_trap();
  }
  if (auto bytes = raz::base::base64_decode(text)) {
    if (raz::base::base64_encode(*bytes) != text) __builtin_trap();
  }
  if (!raz::base::valid_utf8(raz::base::utf8_lossy(text))) __builtin_trap();
  return 0;
}
