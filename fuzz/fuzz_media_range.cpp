// The media scheme's request readers: the Range header against a file
// size, the identifier of a URL and the type of a file name.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "src/tools/media_preview/media_preview.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 8 || size > 4096) return 0;
  uint64_t file_size = 0;
  std::memcpy(&file_size, data, 8);
  std::string_view text(reinterpret_cast<const char*>(data + 8), size - 8);
  if (auto range = raz::app::parse_media_range(text, file_size)) {
    if (range->first > range->second || range->second >= file_size) __builtin_trap();
  }
  auto id = raz::app::media_identifier(text);
  if (!id.empty() && id.front() == '/') __builtin_trap();
  (void)raz::app::media_type_for(text);
  return 0;
}
