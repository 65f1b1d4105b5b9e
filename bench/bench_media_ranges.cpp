// The media scheme's range replies read side by side: 1, 2, 4 and 8 threads
// ask for 512 KiB ranges of one open 64 MiB preview (as a video element
// does while it seeks and buffers), through the responder. The yardstick,
// in the same run and threads, is the bare `pread` of the same ranges into
// a buffer of the same size. The bytes per second should grow with the
// threads as the yardstick's do.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "src/tools/media_preview/media_preview.h"

namespace {

namespace fs = std::filesystem;
using raz::app::OpenPreview;
using raz::app::Previews;

constexpr std::uint64_t kFileSize = 64ull << 20;
constexpr std::uint64_t kRange = 512ull << 10;

struct Fixture {
  fs::path folder;
  fs::path file;
  int fd = -1;
  Previews previews;

  Fixture() {
    char pattern[] = "/tmp/raz-bench-media-XXXXXX";
    if (!::mkdtemp(pattern)) std::abort();
    folder = pattern;
    file = folder / "clip.mp4";
    std::vector<std::uint8_t> bytes(kFileSize);
    std::mt19937_64 random(7);
    for (std::size_t i = 0; i + 8 <= bytes.size(); i += 8) {
      std::uint64_t v = random();
      std::memcpy(bytes.data() + i, &v, 8);
    }
    int out = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (out < 0 || ::write(out, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) std::abort();
    ::close(out);
    fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    int preview_fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || preview_fd < 0) std::abort();
    previews.insert("clip", std::make_shared<OpenPreview>("video/mp4", kFileSize, preview_fd));
  }
  ~Fixture() {
    ::close(fd);
    previews.take_all();
    std::error_code ec;
    fs::remove_all(folder, ec);
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

// The start of the i-th range a thread asks for: spread over the file, a
// different walk for each thread.
std::uint64_t range_start(int thread, std::uint64_t i) {
  return ((i * 7919 + static_cast<std::uint64_t>(thread) * 104729) % (kFileSize / kRange)) * kRange;
}

void Responder(benchmark::State& state) {
  Fixture& f = fixture();
  raz::shell::SchemeRequest request;
  request.method = "GET";
  request.url = "raz-media://localhost/clip";
  request.headers.emplace_back("Range", "");
  std::uint64_t i = 0;
  for (auto _ : state) {
    std::uint64_t start = range_start(state.thread_index(), i++);
    request.headers[0].second = fmt::format("bytes={}-{}", start, start + kRange - 1);
    auto reply = raz::app::respond_media(f.previews, request);
    if (reply.status != 206) state.SkipWithError("the reply is not a range");
    benchmark::DoNotOptimize(reply);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kRange));
}
BENCHMARK(Responder)->Threads(1)->Threads(2)->Threads(4)->Threads(8)->UseRealTime();

void BarePread(benchmark::State& state) {
  Fixture& f = fixture();
  std::uint64_t i = 0;
  for (auto _ : state) {
    std::uint64_t start = range_start(state.thread_index(), i++);
    raz::shell::Bytes body(kRange);
    if (::pread(f.fd, body.data(), kRange, static_cast<off_t>(start)) != static_cast<ssize_t>(kRange))
      state.SkipWithError("short read");
    benchmark::DoNotOptimize(body);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kRange));
}
BENCHMARK(BarePread)->Threads(1)->Threads(2)->Threads(4)->Threads(8)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
