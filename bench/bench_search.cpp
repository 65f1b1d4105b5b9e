// The stand-in's quick search next to `grep -rilF`, and the service's short
// answers while searches run. Each measure and its yardstick alternate
// inside one benchmark iteration, so they share the machine's load.
//   QuickSearch/N/absent, /rare, /common
//                             `search_quick` with the quick-search window's
//                             scope (the root) over N generated notes (2,500
//                             and 20,000) of a word in no note, in about one
//                             note in 400 and in most notes, and `grep -rilF`
//                             of the word over the same folder (C locale),
//                             run as a process from fork to exit, the two in
//                             turns; the times are the counters search_ms and
//                             grep_ms (medians of the iteration's turns), and
//                             `ratio` the median of the turns' ratios. Every
//                             turn checks that both find the same number of
//                             files and the search's first page is grep's
//                             first twenty files in path order;
//   SettingsWhileSearching    `get_settings` through the real relay to the
//                             stand-in service while quick searches over
//                             20,000 notes run back to back through the same
//                             relay (busy_p50_us, busy_p99_us; 400 samples 5 ms apart), in turns
//                             with `get_settings` with no search running
//                             (quiet_p50_us, quiet_p99_us);
//   SettingsBehindFourSearches the same with four quick searches running at
//                             once, each back to back.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <random>
#include <sstream>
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

// The words searched for: one in no note, one in about one note in 400, one
// in most notes.
struct Word {
  const char* kind;
  const char* text;
};
constexpr Word kWords[] = {{"absent", "zqxjvk"}, {"rare", "quokka"}, {"common", "library"}};
// The word of the searches behind which short requests wait.
constexpr const char* kTerm = "zqxjvk";

double ms_since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

double quantile(std::vector<double> v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(q * static_cast<double>(v.size())))];
}

// Notes as a user's library holds them: log-normal sizes of about 4 KB on
// average, front matter, headings, prose, code blocks and tables; one note
// in eight partly in Chinese. 100 notes to a folder, 10 folders to an area.
void write_notes(const fs::path& root, int count, uint32_t seed) {
  static const std::vector<std::string> words = {
      "the",      "service", "folds",    "document", "into",     "key",    "sentences", "each",     "unit",
      "keeps",    "its",     "evidence", "and",      "takeaway", "paths",  "such",      "as",       "notes",
      "stay",     "where",   "they",     "are",      "library",  "search", "answer",    "question", "graph",
      "Markdown", "folder",  "Reading",  "list",     "summary",  "draft",  "window",    "page",     "Zodu",
      "über",     "straße",  "café",     "naïve",    "résumé",   "Ärger",  "meeting",   "project",  "review"};
  static const std::vector<std::string> cjk = {"知识库", "笔记", "摘要", "会议", "项目", "问题",
                                               "回答",   "文档", "搜索", "整理", "阅读", "记录"};
  static const std::vector<std::string> code = {
      "```python\ndef fold(doc):\n    return [s.strip() for s in doc.split('.')]\n```\n",
      "```cpp\nauto page = search(query, scope);\nif (page.total == 0) return;\n```\n",
      "```sh\ngrep -rn TODO notes/ | sort | uniq -c\n```\n"};
  std::mt19937 rng(seed);
  std::uniform_int_distribution<size_t> pick(0, words.size() - 1), pick_cjk(0, cjk.size() - 1);
  // Mean 4 KB: exp(mu + sigma^2 / 2) = 4096.
  const double sigma = 0.9;
  std::lognormal_distribution<double> size(std::log(4096.0) - sigma * sigma / 2, sigma);
  for (int i = 0; i < count; ++i) {
    fs::path folder = root / ("area-" + std::to_string(i / 1000)) / ("topic-" + std::to_string(i / 100 % 10));
    if (i % 100 == 0) fs::create_directories(folder);
    const size_t target = std::clamp<size_t>(static_cast<size_t>(size(rng)), 300, 256 * 1024);
    const bool chinese = rng() % 8 == 0;
    const bool rare = rng() % 400 == 0;
    std::string text = "---\ntitle: Note " + std::to_string(i) + "\ntags: [" + words[pick(rng)] + ", " +
                       words[pick(rng)] + "]\ncreated: 2026-0" + std::to_string(1 + i % 9) + "-1" +
                       std::to_string(i % 10) + "\n---\n\n# Note " + std::to_string(i) + "\n\n";
    size_t where_rare = rare ? rng() % target : std::string::npos;
    while (text.size() < target) {
      switch (rng() % 16) {
        case 0: text += "\n## " + words[pick(rng)] + " " + words[pick(rng)] + "\n\n"; break;
        case 1: text += code[rng() % code.size()]; break;
        case 2:
          text += "| " + words[pick(rng)] + " | " + words[pick(rng)] + " | " + std::to_string(rng() % 1000) +
                  " |\n|---|---|---|\n| " + words[pick(rng)] + " | " + words[pick(rng)] + " | " +
                  std::to_string(rng() % 1000) + " |\n";
          break;
        default: {
          std::string line;
          while (line.size() < 72) line += (chinese && rng() % 3 == 0 ? cjk[pick_cjk(rng)] : words[pick(rng)]) + " ";
          line.back() = '\n';
          text += line;
        }
      }
      if (text.size() > where_rare) {
        text += "A quokka was seen here.\n";
        where_rare = std::string::npos;
      }
    }
    std::ofstream(folder / ("note-" + std::to_string(i) + ".md"), std::ios::binary) << text;
  }
}

// The generated libraries, made once for the run and removed at its end.
struct Notes {
  Notes() : dir(fs::temp_directory_path() / ("raz-bench-search-" + std::to_string(::getpid()))) {
    fs::remove_all(dir);
    write_notes(dir / "n2500", 2500, 2500);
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

// `grep -rilF word folder` in the C locale, its list of files written to
// `out`; the time from fork to exit.
double grep_ms(const char* word, const fs::path& folder, const fs::path& out) {
  auto t0 = Clock::now();
  pid_t child = ::fork();
  if (child == 0) {
    int file = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(file, 1);
    ::setenv("LC_ALL", "C", 1);
    ::execlp("grep", "grep", "-rilF", word, folder.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return ms_since(t0);
}

// The files grep listed, in the order of their paths.
std::vector<std::string> listed(const fs::path& out) {
  std::ifstream in(out);
  std::vector<fs::path> paths;
  for (std::string line; std::getline(in, line);) paths.emplace_back(line);
  std::sort(paths.begin(), paths.end());
  std::vector<std::string> out_paths;
  for (const auto& p : paths) out_paths.push_back(p.string());
  return out_paths;
}

// Why the search and grep disagree, or "".
std::string disagreement(const protocol::QuickSearchPage& page, const std::vector<std::string>& grep) {
  if (page.pagination.total != grep.size())
    return "the search found " + std::to_string(page.pagination.total) + " files, grep " + std::to_string(grep.size());
  for (size_t i = 0; i < page.hits.size(); ++i) {
    const auto* hit = std::get_if<protocol::QuickSearchCandidate>(&page.hits[i]);
    if (!hit) return "a hit of the search is a name only";
    if (i >= grep.size() || hit->value.path != grep[i]) return "the search's hit " + hit->value.path + " is not grep's";
  }
  if (page.hits.size() != std::min<size_t>(grep.size(), 20)) return "the search's first page is short";
  return "";
}

void BM_QuickSearch(benchmark::State& state, int count, Word word) {
  const fs::path root = notes().root(count);
  const fs::path out = notes().dir / ("grep-" + std::to_string(count) + "-" + word.kind + ".txt");
  std::vector<protocol::Root> roots{protocol::Root{root.string(), root.filename().string(), "ready", 0, std::nullopt}};
  const std::vector<std::string> scope{root.string()};
  std::vector<double> search, grep, ratio;
  bool grep_first = false;
  for (auto _ : state) {
    // Each turn takes both, in alternating order.
    double g = 0, s = 0;
    protocol::QuickSearchPage page;
    auto one_search = [&] {
      auto t0 = Clock::now();
      page = standin::search_quick(word.text, scope, 0, roots);
      s = ms_since(t0);
    };
    if (grep_first) g = grep_ms(word.text, root, out);
    one_search();
    if (!grep_first) g = grep_ms(word.text, root, out);
    grep_first = !grep_first;
    if (auto why = disagreement(page, listed(out)); !why.empty()) {
      state.SkipWithError(why.c_str());
      break;
    }
    search.push_back(s);
    grep.push_back(g);
    ratio.push_back(s / g);
    state.SetIterationTime(s / 1000);
  }
  state.counters["search_ms"] = quantile(search, 0.5);
  state.counters["grep_ms"] = quantile(grep, 0.5);
  state.counters["ratio"] = quantile(ratio, 0.5);
}

const bool kQuickSearches = [] {
  for (int count : {2500, 20000})
    for (const auto& word : kWords)
      benchmark::RegisterBenchmark(("QuickSearch/" + std::to_string(count) + "/" + word.kind).c_str(), BM_QuickSearch,
                                   count, word)
          ->Iterations(10)
          ->UseManualTime()
          ->Unit(benchmark::kMillisecond);
  return true;
}();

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

// `get_settings` sampled while `searches` quick searches run at once, each
// back to back, and before them with none running.
void settings_while_searching(benchmark::State& state, int searches_at_once) {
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
    std::vector<std::future<void>> finished;
    for (int i = 0; i < searches_at_once; ++i) {
      auto ended = std::make_shared<std::promise<void>>();
      finished.push_back(ended->get_future());
      s.rt->spawn(search_loop(*s.state, stop, done, ended));
    }
    // The first search is under way before the first sample.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    for (int i = 0; i < kSamples; ++i) {
      timed_settings(busy);
      // A pause between the samples, as between a user's clicks; the
      // searches run back to back meanwhile.
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    stop->store(true);
    for (auto& f : finished) f.wait();
    searches += done->load();
  }
  state.counters["busy_p50_us"] = quantile(busy, 0.5);
  state.counters["busy_p99_us"] = quantile(busy, 0.99);
  state.counters["quiet_p50_us"] = quantile(quiet, 0.5);
  state.counters["quiet_p99_us"] = quantile(quiet, 0.99);
  state.counters["searches"] = searches;
}
void BM_SettingsWhileSearching(benchmark::State& state) { settings_while_searching(state, 1); }
BENCHMARK(BM_SettingsWhileSearching)
    ->Name("SettingsWhileSearching")
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

void BM_SettingsBehindFourSearches(benchmark::State& state) { settings_while_searching(state, 4); }
BENCHMARK(BM_SettingsBehindFourSearches)
    ->Name("SettingsBehindFourSearches")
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
