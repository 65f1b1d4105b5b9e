// The image side of channel documents: the image ranges of any Markdown
// text (each inside the text, not overlapping, and rewritable), and the
// format and size check of any bytes taken for an image.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "src/channel/images.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 16)) return 0;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)raz::app::channel::detect_image_format(text);
  auto images = raz::app::channel::collect_markdown_images(text);
  std::vector<raz::app::channel::Replacement> replacements;
  std::vector<raz::app::channel::ByteRange> all;
  for (const auto& [reference, ranges] : images) {
    for (const auto& r : ranges) {
      if (r.start > r.end || r.end > text.size()) __builtin_trap();
      all.push_back(r);
      replacements.push_back({r, "(x)"});
    }
  }
  std::sort(all.begin(), all.end(), [](auto& a, auto& b) { return a.start < b.start; });
  for (size_t i = 1; i < all.size(); ++i)
    if (all[i].start < all[i - 1].end) __builtin_trap();
  // The rewrite keeps every byte outside the ranges and puts each
  // replacement in its range's place.
  size_t expected = text.size();
  for (const auto& r : all) expected = expected - (r.end - r.start) + 3;
  if (raz::app::channel::apply_replacements(text, std::move(replacements)).size() != expected) __builtin_trap();
  return 0;
}
