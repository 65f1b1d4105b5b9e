// The stand-in's reader of chat-history files: JSON lines of any shape,
// turned into a preview. Nothing it reads may crash it, and the preview
// grows no faster than the text read.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "standin/integrations.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  for (bool tools : {false, true}) {
    raz::protocol::ChatPreview preview;
    raz::standin::add_history_text(text, tools, preview);
    // Each turn adds its text and a heading of a few bytes.
    if (preview.body.size() > 2 * size + 64 * (1 + size / 8)) std::abort();
  }
  return 0;
}
