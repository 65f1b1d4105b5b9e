// The stand-in service's graph of related documents over folders of
// generated text files, 1,250 to 10,000 of them (sizes doubling): walking,
// reading and relating them, against the walk and read alone over the same
// folders in the same run. Time per file (items_per_second) stays flat when
// the work grows with the files rather than with their pairs.
//
// Two vocabularies: four topic words per file (each topic word in about 60
// files: the library this benchmark always measured, at 5,000 files), and
// twelve (each in about 20 files, so that even the smallest folder has
// words rare enough to relate its files).
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>

#include "standin/knowledge.h"
#include "standin/library.h"

namespace {

namespace fs = std::filesystem;
using namespace raz::standin;

// Notes in 50 folders, each a few paragraphs drawn from a vocabulary of
// common words (in most files) and topic words (in a few). A larger library
// has a larger vocabulary: a fixed number of topic words per file, so that
// a topic word is held by about as many files at every size.
struct Library {
  fs::path dir;
  std::vector<raz::protocol::Root> roots;
  Library(int files, int topics_per_file) {
    dir = fs::temp_directory_path() / fmt::format("raz-bench-graph-{}-{}-{}", ::getpid(), files, topics_per_file);
    fs::remove_all(dir);
    std::mt19937 rng(7);
    static const char* kCommon[] = {"notes", "about", "there", "which", "would", "their", "these", "other"};
    const auto topics = static_cast<unsigned>(topics_per_file * files);
    for (int i = 0; i < files; ++i) {
      auto folder = dir / fmt::format("f{:02}", i % 50);
      fs::create_directories(folder);
      std::ofstream out(folder / fmt::format("note-{:05}.md", i));
      out << fmt::format("# Note {}\n", i);
      for (int line = 0; line < 30; ++line) {
        for (int w = 0; w < 12; ++w) {
          if (rng() % 3 == 0) out << kCommon[rng() % 8] << ' ';
          else out << fmt::format("topic{} ", rng() % topics);
        }
        out << '\n';
      }
    }
    roots = {raz::protocol::Root{dir.string(), "bench", "ready", 0, std::nullopt}};
  }
  ~Library() { fs::remove_all(dir); }
};

Library& library(const benchmark::State& state) {
  static std::map<std::pair<int64_t, int64_t>, std::unique_ptr<Library>> made;
  auto& l = made[{state.range(0), state.range(1)}];
  if (!l) l = std::make_unique<Library>(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  return *l;
}

void sizes(benchmark::internal::Benchmark* b) {
  for (int64_t topics : {4, 12})
    for (int64_t files : {1250, 2500, 5000, 10000}) b->Args({files, topics});
  b->ArgNames({"files", "topics"});
}

void BM_Graph(benchmark::State& state) {
  auto& l = library(state);
  for (auto _ : state) {
    auto g = explore_graph("", l.roots);
    benchmark::DoNotOptimize(g.edges.data());
    state.counters["edges"] = static_cast<double>(g.edges.size());
    state.counters["documents"] = static_cast<double>(g.documents.size());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Graph)->Apply(sizes)->Unit(benchmark::kMillisecond);

void BM_WalkAndRead(benchmark::State& state) {
  auto& l = library(state);
  for (auto _ : state) {
    size_t bytes = 0;
    for (const auto& p : text_files({}, l.roots))
      if (auto t = read_text(p)) bytes += t->size();
    benchmark::DoNotOptimize(bytes);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_WalkAndRead)->Apply(sizes)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
