// The floor every reader here stands on: simdjson's bare DOM parse of the
// same text, measured in the same run as the reader it is compared with.
#pragma once

#include <benchmark/benchmark.h>
#include <simdjson.h>

#include <string>

namespace raz::bench {

inline void bare_parse(benchmark::State& state, const std::string& text) {
  simdjson::dom::parser parser;
  simdjson::padded_string padded(text);
  for (auto _ : state) {
    simdjson::dom::element e;
    if (parser.parse(padded).get(e)) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(e);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

}  // namespace raz::bench
