// Frames on the wire: encoding and decoding a response that carries a
// `read_document` reply of about 1 KiB, 1 MiB and 64 MiB, next to
// simdjson's bare DOM parse of the same text (the floor any reader of it
// stands on). Encode writes each frame afresh; EncodeStream writes it as a
// connection's writer does, sized from the frames before. Bytes per second
// are the frame text's.
#include <benchmark/benchmark.h>

#include <map>
#include <string>

#include "bench/baseline.h"
#include "protocol/wire/frame.h"

namespace {

using namespace raz::protocol;

// A Markdown body of `size` bytes with the escapes a real document has:
// line breaks, tabs, quotes and non-ASCII text.
std::string body_of(size_t size) {
  static const std::string para =
      "## 折叠与摘要\n\nThe service folds a document into \"key\" sentences;\teach unit keeps its "
      "evidence [1] and a takeaway. Paths such as C:\\notes\\a.md stay as they are.\n\n";
  std::string s;
  s.reserve(size + para.size());
  while (s.size() < size) s += para;
  s.resize(size);
  // Do not end inside a multi-byte character.
  while (!s.empty() && (static_cast<unsigned char>(s.back()) & 0xC0) == 0x80) s.pop_back();
  if (!s.empty() && static_cast<unsigned char>(s.back()) >= 0xC0) s.pop_back();
  return s;
}

Frame response_of(size_t size) {
  raz::protocol::Document doc;
  doc.id = 42;
  doc.path = "/Users/u/notes/fold.md";
  doc.name = "fold.md";
  doc.hash = "5f0c9a1e";
  doc.body = body_of(size);
  return frame::Response{"4c1d9e2a-7b7e-4f0e-9a55-2f1b1f0a9c33", ResponseOk{output::Document{std::move(doc)}}};
}

const Frame& frame_of(size_t size) {
  static std::map<size_t, Frame> frames;
  auto it = frames.find(size);
  if (it == frames.end()) it = frames.emplace(size, response_of(size)).first;
  return it->second;
}
const std::string& text_of(size_t size) {
  static std::map<size_t, std::string> texts;
  auto it = texts.find(size);
  if (it == texts.end()) it = texts.emplace(size, write_frame(frame_of(size)).value()).first;
  return it->second;
}

void BM_Encode(benchmark::State& state) {
  const Frame& f = frame_of(static_cast<size_t>(state.range(0)));
  size_t bytes = 0;
  for (auto _ : state) {
    auto text = write_frame(f);
    bytes = text->size();
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes * state.iterations()));
}

// A connection's writer, sized ahead from the frames it wrote before.
void BM_EncodeStream(benchmark::State& state) {
  const Frame& f = frame_of(static_cast<size_t>(state.range(0)));
  FrameWriter writer;
  size_t bytes = 0;
  for (auto _ : state) {
    auto text = writer.write(f);
    bytes = text->size();
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes * state.iterations()));
}

void BM_Decode(benchmark::State& state) {
  const std::string& text = text_of(static_cast<size_t>(state.range(0)));
  FrameReader reader;
  for (auto _ : state) {
    auto f = reader.read(text);
    if (!f) state.SkipWithError("frame did not read");
    benchmark::DoNotOptimize(f);
  }
  state.SetBytesProcessed(static_cast<int64_t>(text.size() * state.iterations()));
}

// The same text parsed into simdjson's DOM and nothing more.
void BM_SimdjsonParse(benchmark::State& state) {
  const std::string& text = text_of(static_cast<size_t>(state.range(0)));
  raz::bench::bare_parse(state, text);
}

#define RAZ_FRAME_SIZES ->Arg(1 << 10)->Arg(1 << 20)->Arg(64 << 20)->Unit(benchmark::kMicrosecond)
BENCHMARK(BM_SimdjsonParse) RAZ_FRAME_SIZES;
BENCHMARK(BM_Decode) RAZ_FRAME_SIZES;
BENCHMARK(BM_Encode) RAZ_FRAME_SIZES;
BENCHMARK(BM_EncodeStream) RAZ_FRAME_SIZES;

}  // namespace

BENCHMARK_MAIN();
