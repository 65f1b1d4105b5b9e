// The evidence behind an answer and the trace of the tools used while
// answering: retrieved chunks, their source spans and figures, tool calls
// and reasoning blocks. Every holder (query results, messages, events,
// notes, exploration, quick search) uses exactly these forms.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "protocol/codec.h"

namespace raz::protocol {

// A two-element array read into a pair, as [first, second].
struct PairCodec {
  static constexpr std::string_view expecting = "a tuple of size 2";
  // Unsigned members of a pair are counts and offsets: named "usize".
  template <class T>
  using Member = std::conditional_t<std::is_same_v<T, uint64_t>, UsizeCodec, Codec<T>>;

  // Reads the two elements in order and stores each in out as it goes, so after a failure out can
  // hold a new first and an old second. Use out only when the result is true.
  template <class A, class B>
  static bool read(Element e, std::pair<A, B>& out, ReadCtx& c) {
    simdjson::dom::array arr;
    // get returns an error code, so a true condition means that the element is not an array.
    if (e.get_array().get(arr)) return fail_type(c, e, expecting);
    size_t n = arr.size();
    auto it = arr.begin();
    // Has to come before the first *it, because an empty array has no element to read.
    if (n == 0) return c.fail(msg::invalid_length(0, expecting), true);
    // The element's index is on the context while the element is read. The pop follows only a
    // success: a failing member returns with its index still in place.
    c.push(0);
    if (!Member<A>::read(*it, out.first, c)) return false;
    c.pop();
    // Tested after element 0 was read, so a bad only element is reported as itself and not as a
    // short array. A good one gives "invalid length 1, expected a tuple of size 2".
    if (n == 1) return c.fail(msg::invalid_length(1, expecting), true);
    ++it;
    c.push(1);
    if (!Member<B>::read(*it, out.second, c)) return false;
    c.pop();
    // Surplus comes last, so a bad first or second element takes precedence over it. For [4,9,12]
    // n is 3, and 4 and 9 are already in out when the surplus is reported.
    if (n > 2) return fail_surplus(c, n, 2);
    return true;
  }
  // The type fixes the length at two, so there is nothing to check. Member picks the codecs here
  // as it does in read, which keeps both directions on the same form.
  template <class A, class B>
  static void write(const std::pair<A, B>& v, Writer& w) {
    w.begin_array();
    Member<A>::write(v.first, w);
    Member<B>::write(v.second, w);
    w.end_array();
  }
};

// Gives one stretch of a source twice, in bytes and in lines with columns. Neither form is derived
// from the other here, so code that moves a span must update both.
struct SourceSpan {
  uint64_t start_byte = 0;
  uint64_t end_byte = 0;
  uint64_t start_line = 0;
  uint64_t start_column = 0;
  uint64_t end_line = 0;
  uint64_t end_column = 0;
};

struct FigureRef {
  std::string id;
  std::string path;
  std::string caption;
  std::optional<uint32_t> page;
};

// One retrieved chunk of an indexed document.
struct Candidate {
  int64_t id = 0;
  int64_t document_id = 0;
  std::string path;
  std::optional<std::string> source_path;
  std::string title;
  std::string heading;
  std::string content;
  uint64_t start_line = 0;
  uint64_t end_line = 0;
  // Pairs of numbers, written as nested arrays such as [[3,7],[12,15]], unlike source_spans, whose
  // entries are objects with named keys.
  std::vector<std::pair<uint64_t, uint64_t>> source_ranges;
  std::vector<SourceSpan> source_spans;
  std::vector<FigureRef> figures;
  bool table_row = false;
  double bm25 = 0;
  double score = 0;
  // Unset and 0 differ: a previous score of 0 is a set value and is written, an unset one leaves
  // no key.
  std::optional<double> previous_score;
  uint64_t order = 0;
  std::string hash;
};

struct ToolCallRecord {
  std::string id;
  // Optional because 0 is itself a usable offset and could not also mean "no offset".
  std::optional<uint64_t> answer_offset;
  std::string query;
  uint64_t source_count = 0;
  std::optional<uint64_t> elapsed_ms;
  std::optional<std::string> tool_name;
  std::optional<std::string> server_name;
  // The three flags are independent members and the record does not stop two from being true, so
  // test each one that matters.
  bool is_error = false;
  bool denied = false;
  bool skipped = false;
  // A JSON null result reads as no result.
  std::optional<RawJson> result;
  std::optional<std::string> error;
};

// Carries the whole call and not just its id, so a progress report can be shown without looking up
// an earlier one.
struct ToolProgress {
  ToolCallRecord call;
  bool finished = false;
};

struct ReasoningBlock {
  uint64_t answer_offset = 0;
  uint64_t tool_count = 0;
  std::string content;
};

template <>
struct RecordDef<SourceSpan> {
  static constexpr std::string_view expecting = "struct SourceSpan";
  static constexpr auto fields = std::tuple{
      required("start_byte", &SourceSpan::start_byte).as<UsizeCodec>(),
      required("end_byte", &SourceSpan::end_byte).as<UsizeCodec>(),
      required("start_line", &SourceSpan::start_line).as<UsizeCodec>(),
      required("start_column", &SourceSpan::start_column).as<UsizeCodec>(),
      required("end_line", &SourceSpan::end_line).as<UsizeCodec>(),
      required("end_column", &SourceSpan::end_column).as<UsizeCodec>(),
  };
};

template <>
struct RecordDef<FigureRef> {
  static constexpr std::string_view expecting = "struct FigureRef";
  static constexpr auto fields = std::tuple{
      required("id", &FigureRef::id),
      required("path", &FigureRef::path),
      default_empty("caption", &FigureRef::caption),
      default_none("page", &FigureRef::page).omit_if_unset(),
  };
};

template <>
struct RecordDef<Candidate> {
  static constexpr std::string_view expecting = "struct Candidate";
  // Four entries can be left out: source_path, figures, table_row and previous_score, so a written
  // candidate has 14 to 18 members. source_spans has no such rule and appears even when empty.
  // source_ranges names its codec because its items are pairs; SourceSpan and FigureRef have
  // definitions above.
  static constexpr auto fields = std::tuple{
      required("id", &Candidate::id),
      required("document_id", &Candidate::document_id),
      required("path", &Candidate::path),
      default_none("source_path", &Candidate::source_path).omit_if_unset(),
      required("title", &Candidate::title),
      required("heading", &Candidate::heading),
      required("content", &Candidate::content),
      required("start_line", &Candidate::start_line).as<UsizeCodec>(),
      required("end_line", &Candidate::end_line).as<UsizeCodec>(),
      required("source_ranges", &Candidate::source_ranges).as<List<PairCodec>>(),
      default_empty("source_spans", &Candidate::source_spans),
      default_empty("figures", &Candidate::figures).omit_if_empty(),
      default_empty("table_row", &Candidate::table_row).only_if_true(),
      required("bm25", &Candidate::bm25),
      required("score", &Candidate::score),
      default_none("previous_score", &Candidate::previous_score).omit_if_unset(),
      required("order", &Candidate::order).as<UsizeCodec>(),
      required("hash", &Candidate::hash),
  };
};

template <>
struct RecordDef<ToolCallRecord> {
  static constexpr std::string_view expecting = "struct ToolCallRecord";
  // No entry has an omission rule, so a written call has all 12 members, with unset ones included.
  // answer_offset and source_count are "usize" in messages, while elapsed_ms keeps the codec of
  // its own type.
  static constexpr auto fields = std::tuple{
      required("id", &ToolCallRecord::id),
      default_none("answer_offset", &ToolCallRecord::answer_offset).as<Opt<UsizeCodec>>(),
      required("query", &ToolCallRecord::query),
      required("source_count", &ToolCallRecord::source_count).as<UsizeCodec>(),
      default_none("elapsed_ms", &ToolCallRecord::elapsed_ms),
      default_none("tool_name", &ToolCallRecord::tool_name),
      default_none("server_name", &ToolCallRecord::server_name),
      default_empty("is_error", &ToolCallRecord::is_error),
      default_empty("denied", &ToolCallRecord::denied),
      default_empty("skipped", &ToolCallRecord::skipped),
      default_none("result", &ToolCallRecord::result),
      default_none("error", &ToolCallRecord::error),
  };
};

// Nests ToolCallRecord under "call" instead of merging its keys, so an id is found at call.id and
// not at the top level.
template <>
struct RecordDef<ToolProgress> {
  static constexpr std::string_view expecting = "struct ToolProgress";
  static constexpr auto fields = std::tuple{
      required("call", &ToolProgress::call),
      required("finished", &ToolProgress::finished),
  };
};

template <>
struct RecordDef<ReasoningBlock> {
  static constexpr std::string_view expecting = "struct ReasoningBlock";
  // Both numbers are plain and required here, whereas ToolCallRecord may lack its answer_offset.
  static constexpr auto fields = std::tuple{
      required("answer_offset", &ReasoningBlock::answer_offset).as<UsizeCodec>(),
      required("tool_count", &ReasoningBlock::tool_count).as<UsizeCodec>(),
      required("content", &ReasoningBlock::content),
  };
};

}  // namespace raz::protocol
