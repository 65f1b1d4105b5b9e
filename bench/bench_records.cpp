// Reading records and writing them back, next to simdjson's bare parse of
// the same text in the same run: the engine's cost over tokenizing.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <simdjson.h>

#include <string>

#include "bench/baseline.h"
#include "protocol/integration/integration.h"
#include "protocol/settings/settings.h"

namespace {

using namespace raz::protocol;

// Settings holding 1,000 model profiles, each with tool lists.
std::string settings_text() {
  Settings s = default_settings();
  for (int i = 0; i < 1000; ++i) {
    ModelProfile p;
    p.system_prompt = fmt::format("You are profile {}. Answer briefly, cite the sources, keep the tone calm.", i);
    p.reasoning_effort = ReasoningEffort::medium;
    // The third server cycles through seven names, so profile 9 gets "server-2" and the names
    // repeat across profiles.
    p.mcp_servers = {"files", "web", fmt::format("server-{}", i % 7)};
    p.mcp_tools["files"] = {"read", "list", "search"};
    p.mcp_tools["web"] = {"fetch"};
    // Zero padding makes each key the same length and distinct, so all 1,000 profiles stay in the
    // map.
    s.model_profiles[fmt::format("profile-{:04}", i)] = std::move(p);
  }
  return *write_json(s);
}

// A large any-JSON value, as an online-import preview carries.
std::string preview_text() {
  std::string items;
  for (int i = 0; i < 20000; ++i) {
    // A comma goes before every item but the first, which keeps the array valid JSON.
    if (i) items += ',';
    // Doubled braces are fmt's escape for literal ones. Item 2 begins {"id":2,"title":"item
    // 2","score":2.25.
    items +=
        fmt::format(R"({{"id":{},"title":"item {}","score":{}.25,"tags":["a","b"],"ok":true,"note":null}})", i, i, i);
  }
  return R"({"items":[)" + items + R"(],"total":20000})";
}

// Times a full round trip: text to T, then T back to text.
template <class T>
void read_write(benchmark::State& state, const std::string& text) {
  for (auto _ : state) {
    auto v = read_json<T>(text);
    if (!v) {
      state.SkipWithError(v.error().message().c_str());
      // SkipWithError does not leave the loop by itself; without the break, the failed result
      // would be dereferenced below.
      break;
    }
    auto out = write_json(*v);
    benchmark::DoNotOptimize(out);
  }
  // Only the input's length is counted, once per iteration, though each iteration also writes the
  // value out.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

// Built on the first call, while the caller's arguments are evaluated, so generating the text
// stays outside the timed loop.
const std::string& settings() {
  static const std::string t = settings_text();
  return t;
}
const std::string& preview() {
  static const std::string t = preview_text();
  return t;
}

void BM_Settings_BareParse(benchmark::State& s) { raz::bench::bare_parse(s, settings()); }
void BM_Settings_ReadWrite(benchmark::State& s) { read_write<Settings>(s, settings()); }
void BM_AnyJson_BareParse(benchmark::State& s) { raz::bench::bare_parse(s, preview()); }
void BM_AnyJson_ReadWrite(benchmark::State& s) { read_write<RawJson>(s, preview()); }

BENCHMARK(BM_Settings_BareParse);
BENCHMARK(BM_Settings_ReadWrite);
BENCHMARK(BM_AnyJson_BareParse);
BENCHMARK(BM_AnyJson_ReadWrite);

}  // namespace

BENCHMARK_MAIN();
