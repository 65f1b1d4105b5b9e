// The stand-in service's graph of related documents over a folder of 5,000
// generated text files: walking, reading and relating them, against the
// walk and read alone in the same run.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "standin/knowledge.h"
#include "standin/library.h"

namespace {

namespace fs = std::filesystem;
using namespace raz::standin;

constexpr int kFiles = 5000;

// Notes in 50 folders, each a few paragraphs drawn from a vocabulary of
// common words (in most files) and topic words (in a few).
struct Library {
  fs::path dir;
  std::vector<raz::protocol::Root> roots;
  Library() {
    dir = fs::temp_directory_path() / fmt::format("raz-bench-graph-{}", ::getpid());
    fs::remove_all(dir);
    std::mt19937 rng(7);
    static const char* kCommon[] = {"notes", "about", "there", "which", "would", "their", "these", "other"};
    for (int i = 0; i < kFiles; ++i) {
      auto folder = dir / fmt::format("f{:02}", i % 50);
      fs::create_directories(folder);
      std::ofstream out(folder / fmt::format("note-{:04}.md", i));
      out << fmt::format("# Note {}\n", i);
      for (int line = 0; line < 30; ++line) {
        for (int w = 0; w < 12; ++w) {
          if (rng() % 3 == 0) out << kCommon[rng() % 8] << ' ';
          else out << fmt::format("topic{} ", rng() % 20000);
        }
        out << '\n';
      }
    }
    roots = {raz::protocol::Root{dir.string(), "bench", "ready", 0, std::nullopt}};
  }
  ~Library() { fs::remove_all(dir); }
};

Library& library() {
  static Library l;
  return l;
}

void BM_Graph5000(benchmark::State& state) {
  auto& l = library();
  for (auto _ : state) {
    auto g = explore_graph("", l.roots);
    benchmark::DoNotOptimize(g.edges.data());
    state.counters["edges"] = static_cast<double>(g.edges.size());
    state.counters["documents"] = static_cast<double>(g.documents.size());
  }
}
BENCHMARK(BM_Graph5000)->Unit(benchmark::kMillisecond);

void BM_WalkAndRead5000(benchmark::State& state) {
  auto& l = library();
  for (auto _ : state) {
    size_t bytes = 0;
    for (const auto& p : text_files({}, l.roots))
      if (auto t = read_text(p)) bytes += t->size();
    benchmark::DoNotOptimize(bytes);
  }
}
BENCHMARK(BM_WalkAndRead5000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
