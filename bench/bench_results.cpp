// Reading and writing the two largest results, a query of 10,000
// candidates and a snapshot of 10,000 files, next to simdjson's bare DOM
// parse of the same text.
#include <benchmark/benchmark.h>
#include <simdjson.h>

#include <string>

#include "bench/baseline.h"
#include "protocol/results/results.h"

namespace raz::protocol {
namespace {

// Sets the number of candidates and of files, and also the totals stated beside them, so the two
// agree.
constexpr int kCount = 10'000;

QueryOutput make_query() {
  QueryOutput q;
  q.terms = {"knowledge", "base", "检索"};
  q.elapsed_ms = 42;
  q.results.reserve(kCount);
  for (int i = 0; i < kCount; ++i) {
    // A new candidate each time round: the fields set only for some values of i keep their
    // defaults in the others.
    Candidate c;
    c.id = i;
    // Ten candidates in a row share a document id: 0 to 9 have 0, 10 to 19 have 1. Their paths
    // still differ, as those use i itself.
    c.document_id = i / 10;
    c.path = "/home/user/notes/folder-" + std::to_string(i % 97) + "/document-" + std::to_string(i) + ".md";
    if (i % 3 == 0) c.source_path = c.path + ".pdf";
    c.title = "Document " + std::to_string(i);
    c.heading = "Section " + std::to_string(i % 13);
    // The quotes and the tab must be escaped in JSON, and the Chinese text is multi-byte UTF-8, so
    // both reader and writer meet more than plain ASCII in every passage.
    c.content = "A passage of retrieved text about the knowledge base, with \"quotes\", a tab\tand 中文 text, number " +
                std::to_string(i) + ".";
    c.start_line = static_cast<uint64_t>(i);
    c.end_line = static_cast<uint64_t>(i + 12);
    // Each range is 480 long and starts 100 after the one before: candidate 3 has 300 to 780.
    c.source_ranges = {{static_cast<uint64_t>(i) * 100, static_cast<uint64_t>(i) * 100 + 480}};
    c.source_spans = {SourceSpan{100, 580, 3, 1, 15, 40}};
    // One candidate in ten has a figure, 1,000 in all; this nests a list of records inside a
    // record.
    if (i % 10 == 0)
      c.figures = {FigureRef{"fig-" + std::to_string(i), "/figures/" + std::to_string(i) + ".png", "A figure", 3}};
    // Rises from 12.5 to 22.499 over the candidates, while the score below falls from 1 to 0.0001.
    // Many scores, such as 1/3, have no short decimal form, so the number conversion has long
    // digits to handle.
    c.bm25 = 12.5 + i * 0.001;
    c.score = 1.0 / (1 + i);
    if (i % 2 == 0) c.previous_score = 0.5;
    c.order = static_cast<uint64_t>(i);
    c.hash = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";
    q.results.push_back(std::move(c));
  }
  q.trace = {Trace{0, {1, 2, 3}, {Term{"knowledge", 1.5, "query"}}, {1}}};
  q.pagination = SearchPagination{kCount, 0, kCount};
  return q;
}

Snapshot make_snapshot() {
  Snapshot s;
  // Reading an empty object gives settings with nothing specified, so the snapshot's size comes
  // almost wholly from its files.
  s.settings = *read_json<Settings>("{}");
  s.roots = {Root{"/home/user/notes", "notes", "ready", kCount, std::nullopt}};
  s.files.reserve(kCount);
  for (int i = 0; i < kCount; ++i) {
    FileInfo f;
    f.id = i;
    f.path = "/home/user/notes/folder-" + std::to_string(i % 97) + "/document-" + std::to_string(i) + ".md";
    // One file in four, 2,500 in all, has a source path; the error further down is set on one in
    // fifty, 200 in all.
    if (i % 4 == 0) f.source_path = f.path + ".docx";
    f.name = "document-" + std::to_string(i) + ".md";
    f.index_status = "indexed";
    if (i % 50 == 0) f.index_error = "conversion failed";
    s.files.push_back(std::move(f));
  }
  Conversation c{"c1", "A conversation", {}, 1700000000000, false};
  Message m;
  m.question = "What is in my notes?";
  m.answer = "Many things.";
  m.model = "model";
  m.status = "done";
  m.retrieval_question = m.question;
  // The list takes copies, so the same message stands twice in the conversation.
  c.messages = {m, m};
  s.conversations = {c};
  s.drafts = {Draft{"/d/draft.md", "draft", "# Draft\n", "abc", true}};
  return s;
}

// Times read_json from text to finished value, including whatever it sets up for each call. The
// rate is in bytes of input text.
template <class T>
void bench_read(benchmark::State& state, const std::string& text) {
  for (auto _ : state) {
    auto v = read_json<T>(text);
    if (!v) state.SkipWithError(v.error().message().c_str());
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

// The record reader alone, on a parser kept between reads.
template <class T>
void bench_read_reused(benchmark::State& state, const std::string& text) {
  // Declared outside the loop so that it outlives each parse and is used again for the next. The
  // output value and the read context are made anew in each iteration, so nothing read earlier
  // carries over into them.
  json::Document doc;
  for (auto _ : state) {
    auto root = doc.parse(text);
    T out{};
    ReadCtx c(Style::buffered);
    // The order matters: the root is dereferenced only once the parse is known to have succeeded.
    if (!root || !Codec<T>::read(*root, out, c)) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

// The caller passes the length of the written text, since the value itself does not tell it; the
// rate is thus in bytes of output.
template <class T>
void bench_write(benchmark::State& state, const T& v, size_t size) {
  for (auto _ : state) {
    auto text = write_json(v);
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}

// The four accessors below build their data once, on first use, and return references that last to
// the end of the program. Each text is written from the value beside it, so query_text() calls
// query() first, and the reading benchmarks consume exactly what the writer produces.
const QueryOutput& query() {
  static const QueryOutput q = make_query();
  return q;
}
const std::string& query_text() {
  static const std::string t = *write_json(query());
  return t;
}
const Snapshot& snapshot() {
  static const Snapshot s = make_snapshot();
  return s;
}
const std::string& snapshot_text() {
  static const std::string t = *write_json(snapshot());
  return t;
}

void BM_QueryOutput_Read(benchmark::State& s) { bench_read<QueryOutput>(s, query_text()); }
void BM_QueryOutput_ReadReusedParser(benchmark::State& s) { bench_read_reused<QueryOutput>(s, query_text()); }
// Both arguments are evaluated before bench_write enters its loop, so building the value and
// measuring its text are not timed.
void BM_QueryOutput_Write(benchmark::State& s) { bench_write(s, query(), query_text().size()); }
void BM_QueryOutput_SimdjsonDomParse(benchmark::State& s) { raz::bench::bare_parse(s, query_text()); }
void BM_Snapshot_Read(benchmark::State& s) { bench_read<Snapshot>(s, snapshot_text()); }
void BM_Snapshot_ReadReusedParser(benchmark::State& s) { bench_read_reused<Snapshot>(s, snapshot_text()); }
void BM_Snapshot_Write(benchmark::State& s) { bench_write(s, snapshot(), snapshot_text().size()); }
void BM_Snapshot_SimdjsonDomParse(benchmark::State& s) { raz::bench::bare_parse(s, snapshot_text()); }

BENCHMARK(BM_QueryOutput_Read)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QueryOutput_ReadReusedParser)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QueryOutput_Write)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QueryOutput_SimdjsonDomParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Snapshot_Read)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Snapshot_ReadReusedParser)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Snapshot_Write)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Snapshot_SimdjsonDomParse)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace raz::protocol

BENCHMARK_MAIN();
