// The stand-in's quick search next to `grep -rilF`, and the service's short
// answers while searches run. Each measure and its yardstick alternate
// inside one benchmark iteration, so they share the machine's load.
//   QuickSearch/5000, /20000  `search_quick` of a term found in no note over
//                             that many generated notes of about 3.7 KB
//                             (its own root), and `grep -rilF` of the term
//                             over the same folder, run as a process (from
//                             fork to exit), the two in turns; the times are
//                             the counters search_ms and grep_ms (medians of
//                             the iteration's turns) and their ratio;
//   SettingsWhileSearching    `get_settings` through the real relay to the
//                             stand-in service while quick searches over
//                             20,000 notes run back to back through the same
//                             relay (busy_p50_us, busy_p99_us; 400 samples 5 ms apart), in turns
//                             with `get_settings` with no search running
//                             (quiet_p50_us, quiet_p99_us).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "base/runtime.h"
#include "client/service_client.h"
#include "standin/library.h"

namespace {

using namespace raz;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// A term that no generated note holds.
constexpr const char* kTerm = "zqxjvk";

double ms_since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

double quantile(std::vector<double> v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(q * static_cast<double>(v.size())))];
}

// Notes of word-like text with headings, about 3.7 KB each, 500 to a folder.
void write_notes(const fs::path& root, int count, uint32_t seed) {
  static const std::vector<std::string> words = {
      "the",      "service", "folds",    "document", "into",     "key",    "sentences", "each",     "unit",
      "keeps",    "its",     "evidence", "and",      "takeaway", "paths",  "such",      "as",       "notes",
      "stay",     "where",   "they",     "are",      "library",  "search", "answer",    "question", "graph",
      "Markdown", "folder",  "Reading",  "list",     "summary",  "draft",  "window",    "page",     "Zodu",
      "知识库",   "笔记",    "摘要",     "über",     "straße",   "café",   "naïve",     "résumé",   "Ärger"};
  std::mt19937 rng(seed);
  std::uniform_int_distribution<size_t> pick(0, words.size() - 1);
  for (int i = 0; i < count; ++i) {
    fs::path folder = root / ("part-" + std::to_string(i / 500));
    if (i % 500 == 0) fs::create_directories(folder);
    std::string text = "# Note " + std::to_string(i) + "\n\n";
    while (text.size() < 3700) {
      if (rng() % 12 == 0) text += "\n## " + words[pick(rng)] + " " + words[pick(rng)] + "\n\n";
      std::string line;
      while (line.size() < 72) line += words[pick(rng)] + " ";
      line.back() = '\n';
      text += line;
    }
    std::ofstream(folder / ("note-" + std::to_string(i) + ".md"), std::ios::binary) << text;
  }
}

// The generated libraries, made once for the run and removed at its end.
struct Notes {
  Notes() : dir(fs::temp_directory_path() / ("raz-bench-search-" + std::to_string(::getpid()))) {
    fs::remove_all(dir);
    write_notes(dir / "n5000", 5000, 5000);
    write_notes(dir / "n20000", 20000, 20000);
  }
  ~Notes() { fs::remove_all(dir); }
  fs::path root(int count) const { return dir / ("n" + std::to_string(count)); }
  fs::path dir;
};

const Notes& notes() {
  static Notes n;
  return n;
}

// `grep -rilF term folder`, its output thrown away; the time from fork to exit.
double grep_ms(const fs::path& folder) {
  auto t0 = Clock::now();
  pid_t child = ::fork();
  if (child == 0) {
    int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::execlp("grep", "grep", "-rilF", kTerm, folder.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return ms_since(t0);
}

void BM_QuickSearch(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  const fs::path root = notes().root(count);
  std::vector<protocol::Root> roots{protocol::Root{root.string(), root.filename().string(), "ready", 0, std::nullopt}};
  std::vector<double> search, grep, ratio;
  bool grep_first = false;
  for (auto _ : state) {
    // Each turn takes both, in alternating order.
    double g = 0, s = 0;
    auto one_search = [&] {
      auto t0 = Clock::now();
      auto page = standin::search_quick(kTerm, {}, 0, roots);
      s = ms_since(t0);
      if (page.pagination.total != 0) state.SkipWithError("the term was found");
    };
    if (grep_first) g = grep_ms(root);
    one_search();
    if (!grep_first) g = grep_ms(root);
    grep_first = !grep_first;
    search.push_back(s);
    grep.push_back(g);
    ratio.push_back(s / g);
    state.SetIterationTime(s / 1000);
  }
  state.counters["search_ms"] = quantile(search, 0.5);
  state.counters["grep_ms"] = quantile(grep, 0.5);
  state.counters["ratio"] = quantile(ratio, 0.5);
}
BENCHMARK(BM_QuickSearch)
    ->Name("QuickSearch")
    ->Arg(5000)
    ->Arg(20000)
    ->Iterations(10)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

class NullSink final : public client::InterfaceSink {
 public:
  void emit(std::string_view, std::string) override {}
  void interface_language(const std::string&) override {}
};

// One stand-in service with the 20,000 notes as its root.
struct Service {
  Service() : dir(fs::temp_directory_path() / ("raz-bench-search-service-" + std::to_string(::getpid()))) {
    fs::remove_all(dir);
    state = std::make_unique<client::ServiceClient>(dir / "data", RAZ_STANDIN_EXE, std::make_shared<NullSink>());
    auto added = rt->block_on(state->relay(protocol::op::AddRoot{notes().root(20000).string()}));
    if (!added) std::fprintf(stderr, "bench: %s\n", added.error().to_string().c_str());
  }
  ~Service() {
    auto c = state->connection();
    if (c->ready()) (void)rt->block_on(client::send_request(c, protocol::op::Shutdown{}, std::chrono::seconds(5)));
    c.reset();
    state.reset();
    rt->stop();
    rt->join();
    fs::remove_all(dir);
  }
  fs::path dir;
  // Set up as the application's runtime is: two workers, the blocking pool.
  std::unique_ptr<base::Runtime> rt = [] {
    auto r = std::make_unique<base::Runtime>(2, 4);
    r->start();
    return r;
  }();
  std::unique_ptr<client::ServiceClient> state;
};

// Quick searches one after another through the relay until told to stop.
asio::awaitable<void> search_loop(client::ServiceClient& s, std::shared_ptr<std::atomic<bool>> stop,
                                  std::shared_ptr<std::atomic<int>> done, std::shared_ptr<std::promise<void>> ended) {
  while (!stop->load()) {
    protocol::op::SearchQuick q;
    q.query = kTerm;
    auto job = s.relay(std::move(q));
    auto r = co_await std::move(job);
    if (r) done->fetch_add(1);
  }
  ended->set_value();
}

void BM_SettingsWhileSearching(benchmark::State& state) {
  static Service s;
  constexpr int kSamples = 400;
  std::vector<double> busy, quiet;
  int searches = 0;
  auto timed_settings = [&](std::vector<double>& into) {
    auto t0 = Clock::now();
    auto r = s.rt->block_on(s.state->relay(protocol::op::GetSettings{}));
    into.push_back(ms_since(t0) * 1000);
    if (!r) state.SkipWithError(r.error().to_string().c_str());
  };
  for (auto _ : state) {
    for (int i = 0; i < kSamples; ++i) timed_settings(quiet);
    auto stop = std::make_shared<std::atomic<bool>>(false);
    auto done = std::make_shared<std::atomic<int>>(0);
    auto ended = std::make_shared<std::promise<void>>();
    auto finished = ended->get_future();
    s.rt->spawn(search_loop(*s.state, stop, done, ended));
    // The first search is under way before the first sample.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    for (int i = 0; i < kSamples; ++i) {
      timed_settings(busy);
      // A pause between the samples, as between a user's clicks; the
      // searches run back to back meanwhile.
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    stop->store(true);
    finished.wait();
    searches += done->load();
  }
  state.counters["busy_p50_us"] = quantile(busy, 0.5);
  state.counters["busy_p99_us"] = quantile(busy, 0.99);
  state.counters["quiet_p50_us"] = quantile(quiet, 0.5);
  state.counters["quiet_p99_us"] = quantile(quiet, 0.99);
  state.counters["searches"] = searches;
}
BENCHMARK(BM_SettingsWhileSearching)
    ->Name("SettingsWhileSearching")
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
