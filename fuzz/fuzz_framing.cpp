// The chunked line framing, the first code to see a peer's bytes (before
// any authentication): the input is cut at its newlines into lines, which
// go through the line reader's rules and the part joiner, and every frame
// text they complete is read as a frame. Apart from that, the input as a
// frame text must come back whole from its own lines.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <simdjson.h>

#include "client/wire/framing.h"
#include "protocol/wire/frame.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace raz;
  std::string_view bytes(reinterpret_cast<const char*>(data), size);

  client::PartJoiner joiner;
  protocol::FrameReader frames;
  size_t start = 0;
  while (start < bytes.size()) {
    size_t nl = bytes.find('\n', start);
    size_t end = nl == std::string_view::npos ? bytes.size() : nl + 1;
    std::string_view line = bytes.substr(start, end - start);
    start = end;
    if (line.size() > client::kLineLimit) break;  // the reader stops such a line first
    auto part = client::read_part_line(line);
    const size_t before = joiner.text().size();
    auto added = joiner.add_line(line);
    if (part.has_value() != added.has_value()) std::abort();  // the joiner reads lines as the reader does
    if (!added) break;
    if (*added != part->last || joiner.text().substr(before) != part->data) std::abort();
    if (*added) {
      std::string text = joiner.take();
      (void)frames.read(text);
    }
  }

  // Writing any frame text (UTF-8, as the frame writer makes it) as lines
  // and joining them gives the text back; every line keeps the limits.
  if (!simdjson::validate_utf8(bytes.data(), bytes.size())) return 0;
  if (auto lines = client::frame_lines(bytes)) {
    for (const auto& l : *lines)
      if (l.size() > client::kLineLimit || l.empty() || l.back() != '\n') std::abort();
    auto joined = client::join_lines(*lines);
    if (!joined || *joined != bytes) std::abort();
  }
  return 0;
}
