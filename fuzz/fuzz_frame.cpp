// The frame reader on arbitrary text: a frame either reads, and then
// writes, reads again and writes the same text, or fails with a message.
// One reader is reused across inputs, as a connection reuses it.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "protocol/wire/frame.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace raz::protocol;
  static FrameReader reader;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto frame = reader.read(text);
  if (!frame) {
    if (frame.error().to_string().empty()) std::abort();
    return 0;
  }
  // Text read from JSON is valid UTF-8, so every path in it writes.
  auto first = write_frame(*frame);
  if (!first) std::abort();
  auto again = read_frame(*first);
  if (!again) std::abort();
  auto second = write_frame(*again);
  if (!second || *second != *first) std::abort();
  return 0;
}
