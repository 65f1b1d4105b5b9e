// Writing, reading and writing again gives the same text, for random
// values of every registered result type.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "protocol/results/results.h"
#include "protocol/results/tests/case_table.h"

namespace raz::protocol::testing {
namespace {

using Rng = std::mt19937_64;

// These traits let `fill` recognise standard containers by their shape. `is_map` matches string
// keys only, because `fill` makes every map key with `random_text`.
template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};
template <class T>
struct is_vector : std::false_type {};
template <class T>
struct is_vector<std::vector<T>> : std::true_type {};
template <class T>
struct is_map : std::false_type {};
template <class T>
struct is_map<std::map<std::string, T>> : std::true_type {};
template <class T>
struct is_pair : std::false_type {};
template <class A, class B>
struct is_pair<std::pair<A, B>> : std::true_type {};

// Draws an index from 0 to n - 1, both included. `n` must be at least 1: with 0 the subtraction
// wraps to the largest size_t and the result no longer fits the table it indexes.
size_t pick(Rng& rng, size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng); }

// Text of every kind that needs escaping or several UTF-8 bytes.
std::string random_text(Rng& rng) {
  // Each fragment is a whole character, so joining them in any order keeps the text valid UTF-8.
  // Splitting a multi-byte character over two entries would break that.
  static const std::array<const char*, 14> fragments{"a",  "Z",    " ",    "\"",   "\\", "/",    "\t",
                                                     "\n", "\x01", "\x1b", "\x7f", "é",  "知识", "\xF0\x9F\x93\x9A"};
  std::string s;
  // Takes 0 to 5 fragments, so the empty string also turns up.
  size_t n = pick(rng, 6);
  for (size_t i = 0; i < n; ++i) s += fragments[pick(rng, fragments.size())];
  return s;
}

// Values that any JSON value may hold, in the compact form the reader keeps.
const std::array<const char*, 7> kJson{
    "null",       "true",     "-12", "18446744073709551615", R"({"b":1,"a":[true,null,2.5,"x\u0001"]})",
    R"([[],{}])", R"("text")"};

// Declared ahead because `fill_variant` calls `fill` and `fill` calls `fill_variant`.
template <class T>
void fill(T& v, Rng& rng);

// Turns a runtime index into the compile-time one that `emplace` needs. With three alternatives
// and `which` = 1, the test for 0 yields false, the one for 1 emplaces, fills and yields true, and
// the `||` fold stops there. Alternatives must be default constructible, since `emplace` gets no
// arguments.
template <class V, size_t... I>
void fill_variant(V& v, Rng& rng, std::index_sequence<I...>) {
  size_t which = pick(rng, sizeof...(I));
  ((which == I ? (fill(v.template emplace<I>(), rng), true) : false) || ...);
}

// Picks a generator by type and recurses into the parts of compound values. The order of the
// branches matters: the first match wins, so the two special types come ahead of the general
// kinds, and bool comes ahead of the integers, which would otherwise claim it.
template <class T>
void fill(T& v, Rng& rng) {
  if constexpr (std::is_same_v<T, Settings>) {
    // Another family's record: its defaults stand for it here.
    v = *read_json<Settings>("{}");
  } else if constexpr (std::is_same_v<T, cli::Response>) {
    v = cli::reply::Error{random_text(rng)};
  } else if constexpr (std::is_same_v<T, bool>) {
    v = rng() & 1;
  } else if constexpr (std::is_integral_v<T>) {
    // The two limits get a third of the draws each, as plain random bits would hardly ever hit
    // them in a wide type. The rest keep the low bits of a 64-bit draw.
    switch (pick(rng, 3)) {
      case 0: v = std::numeric_limits<T>::max(); break;
      case 1: v = std::numeric_limits<T>::min(); break;
      default: v = static_cast<T>(rng());
    }
  } else if constexpr (std::is_same_v<T, double>) {
    static const std::array<double, 8> special{0.0, -0.0, 3.0, 0.1, 1e-5, 1e-6, 1e16, -2.5e300};
    if (pick(rng, 2) == 0) {
      v = special[pick(rng, special.size())];
    } else {
      // Random bit patterns spread over all exponents, unlike a uniform range. Infinities and NaN
      // are drawn again because JSON has no number for them. They have all 11 exponent bits set,
      // about 1 pattern in 2048, so the loop rarely repeats.
      do {
        uint64_t bits = rng();
        std::memcpy(&v, &bits, sizeof v);
      } while (!std::isfinite(v));
    }
  } else if constexpr (std::is_same_v<T, std::string>) {
    v = random_text(rng);
  } else if constexpr (std::is_same_v<T, RawJson>) {
    v.text = kJson[pick(rng, kJson.size())];
  } else if constexpr (is_optional<T>::value) {
    if (pick(rng, 3) == 0) v.reset();
    else fill(v.emplace(), rng);
  } else if constexpr (is_vector<T>::value) {
    // At most two items, which keeps nested values small.
    v.resize(pick(rng, 3));
    for (auto& item : v) fill(item, rng);
  } else if constexpr (is_map<T>::value) {
    // Two draws may give the same key, such as the empty string twice. The entry is then filled
    // again and the map ends up with one item instead of two.
    for (size_t i = pick(rng, 3); i > 0; --i) fill(v[random_text(rng)], rng);
  } else if constexpr (is_pair<T>::value) {
    fill(v.first, rng);
    fill(v.second, rng);
  } else if constexpr (PlainEnum<T>) {
    // Keeps only values with a name used for writing. For MineruProvider, four names would give
    // three values, as "302_opensource" is for input only. At least one must remain, or `pick`
    // would get 0.
    std::vector<T> written;
    for (const auto& n : EnumDef<T>::names)
      if (n.written) written.push_back(n.value);
    v = written[pick(rng, written.size())];
  } else if constexpr (Tagged<T>) {
    fill_variant(v, rng, std::make_index_sequence<std::variant_size_v<T>>{});
  } else if constexpr (Newtype<T>) {
    fill(v.value, rng);
  } else if constexpr (Record<T>) {
    // Visits the members listed in `RecordDef`, in that order. A member left out of the list keeps
    // its initial value, and reordering the list changes what a given seed produces.
    std::apply([&](const auto&... f) { (fill(v.*(f.member), rng), ...); }, RecordDef<T>::fields);
  } else {
    // The condition depends on T, so it fails only when a type that matches no branch is actually
    // used.
    static_assert(sizeof(T) == 0, "no generator for this kind");
  }
}

using Property = std::function<void(uint64_t seed)>;

// Hides the type behind a common signature, so that properties of all types fit in one map.
template <class T>
Property roundtrip() {
  return [](uint64_t seed) {
    Rng rng(seed);
    T v{};
    fill(v, rng);
    auto first = write_json(v);
    // A failed ASSERT returns from this lambda only, so the caller goes on with the next seed. The
    // check also has to come before `*first` is used.
    ASSERT_TRUE(first.has_value()) << first.error().message();
    auto back = read_json<T>(*first);
    ASSERT_TRUE(back.has_value()) << back.error().message() << " in " << *first;
    auto second = write_json(*back);
    ASSERT_TRUE(second.has_value());
    // Compares texts, so T needs no equality operator.
    EXPECT_EQ(*second, *first) << "seed " << seed;
  };
}

// The keys must equal the registered names. A newly registered type needs an entry here, or the
// coverage test fails.
const std::map<std::string, Property>& properties() {
  static const std::map<std::string, Property> p = {
      {"Output", roundtrip<Output>()},
      {"ResponseResult", roundtrip<ResponseResult>()},
      {"ServiceInfo", roundtrip<ServiceInfo>()},
      {"Snapshot", roundtrip<Snapshot>()},
      {"FolderIndexOptions", roundtrip<FolderIndexOptions>()},
      {"FileInfo", roundtrip<FileInfo>()},
      {"Document", roundtrip<Document>()},
      {"Draft", roundtrip<Draft>()},
      {"Entry", roundtrip<Entry>()},
      {"EntrySearch", roundtrip<EntrySearch>()},
      {"QuickSearchPage", roundtrip<QuickSearchPage>()},
      {"QuickSearchHit", roundtrip<QuickSearchHit>()},
      {"SearchPagination", roundtrip<SearchPagination>()},
      {"NoteState", roundtrip<NoteState>()},
      {"NoteSummary", roundtrip<NoteSummary>()},
      {"NoteSource", roundtrip<NoteSource>()},
      {"NoteSourceStatus", roundtrip<NoteSourceStatus>()},
      {"NoteDetail", roundtrip<NoteDetail>()},
      {"ExploreDocument", roundtrip<ExploreDocument>()},
      {"ExploreEdge", roundtrip<ExploreEdge>()},
      {"EvidencePair", roundtrip<EvidencePair>()},
      {"ExploreOverview", roundtrip<ExploreOverview>()},
      {"ExploreGraph", roundtrip<ExploreGraph>()},
      {"ExploreNeighbors", roundtrip<ExploreNeighbors>()},
      {"ExploreEvidence", roundtrip<ExploreEvidence>()},
      {"FoldResult", roundtrip<FoldResult>()},
      {"FoldedUnit", roundtrip<FoldedUnit>()},
      {"FoldedSection", roundtrip<FoldedSection>()},
      {"QueryOutput", roundtrip<QueryOutput>()},
      {"Trace", roundtrip<Trace>()},
      {"Term", roundtrip<Term>()},
      {"SearchSummary", roundtrip<SearchSummary>()},
      {"AnswerContext", roundtrip<AnswerContext>()},
      {"ContextSummary", roundtrip<ContextSummary>()},
      {"Conversation", roundtrip<Conversation>()},
      {"Message", roundtrip<Message>()},
      {"ChatImage", roundtrip<ChatImage>()},
      {"Candidate", roundtrip<Candidate>()},
      {"SourceSpan", roundtrip<SourceSpan>()},
      {"FigureRef", roundtrip<FigureRef>()},
      {"ToolCallRecord", roundtrip<ToolCallRecord>()},
      {"ToolProgress", roundtrip<ToolProgress>()},
      {"ReasoningBlock", roundtrip<ReasoningBlock>()},
      {"IndexStatus", roundtrip<IndexStatus>()},
      {"IndexTask", roundtrip<IndexTask>()},
      {"IndexSummary", roundtrip<IndexSummary>()},
      {"IndexConversion", roundtrip<IndexConversion>()},
      {"ConversionSegment", roundtrip<ConversionSegment>()},
      {"SegmentProgress", roundtrip<SegmentProgress>()},
      {"SegmentUnit", roundtrip<SegmentUnit>()},
      {"ActiveSegment", roundtrip<ActiveSegment>()},
      {"ConversionState", roundtrip<ConversionState>()},
      {"IndexFailure", roundtrip<IndexFailure>()},
      {"IndexHistory", roundtrip<IndexHistory>()},
      {"IndexHistoryLog", roundtrip<IndexHistoryLog>()},
      {"DoclingStatus", roundtrip<DoclingStatus>()},
      {"DoclingProfileStatus", roundtrip<DoclingProfileStatus>()},
      {"ChatCatalog", roundtrip<ChatCatalog>()},
      {"ChatSession", roundtrip<ChatSession>()},
      {"ChatImportIssue", roundtrip<ChatImportIssue>()},
      {"ChatPreview", roundtrip<ChatPreview>()},
      {"ChatImportItem", roundtrip<ChatImportItem>()},
      {"ChatImportScheduleStatus", roundtrip<ChatImportScheduleStatus>()},
      {"ChatImportRun", roundtrip<ChatImportRun>()},
      {"ChatImportSchedule", roundtrip<ChatImportSchedule>()},
  };
  return p;
}

TEST(RoundTrip, CoversEveryRegisteredType) {
  std::set<std::string> registered, covered;
  for (const auto& [name, probe] : result_registry().all()) registered.insert(name);
  for (const auto& [name, prop] : properties()) covered.insert(name);
  // Set equality catches both a registered type with no property and a property whose type is no
  // longer registered.
  EXPECT_EQ(covered, registered);
}

TEST(RoundTrip, WriteReadWriteIsIdentity) {
  for (const auto& [name, prop] : properties()) {
    // The property's own messages do not name the type, so the trace adds it to each failure.
    SCOPED_TRACE(name);
    // Every call seeds its own generator, so a type and seed reproduce a failure regardless of
    // what ran before.
    for (uint64_t seed = 1; seed <= 150; ++seed) prop(seed);
  }
}

}  // namespace
}  // namespace raz::protocol::testing
