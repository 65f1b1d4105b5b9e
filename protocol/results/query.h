// The results of retrieval: a query with its candidates and per-hop trace,
// and a summary written over search results.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "protocol/codec.h"
#include "protocol/results/answer_context.h"
#include "protocol/results/conversations.h"
#include "protocol/results/evidence.h"
#include "protocol/results/files.h"

namespace raz::protocol {

// One weighted term of a retrieval hop.
struct Term {
  std::string term;
  double score = 0;
  std::string kind;
};

// One retrieval hop.
struct Trace {
  // The hop number is stored in the record, so a reader need not rely on the position in the trace
  // list.
  uint64_t hop = 0;
  // Candidates and evidence are bare numbers here, whereas QueryOutput::results holds full
  // Candidate records.
  std::vector<int64_t> candidates;
  std::vector<Term> terms;
  std::vector<int64_t> evidence;
};

// terms is a flat list of strings for the whole query; the weighted Term records, with score and
// kind, are found only inside each Trace.
struct QueryOutput {
  std::vector<std::string> terms;
  uint64_t elapsed_ms = 0;
  std::vector<Candidate> results;
  std::vector<Trace> trace;
  std::optional<Conversation> conversation;
  // Reuses SearchPagination from files.h, which is why this header includes it. When unset, the
  // results carry no page position and total must not be assumed.
  std::optional<SearchPagination> pagination;
};

// Keeps the text together with the candidates and the context it belongs to, so a reader can show
// the sources without running another query.
struct SearchSummary {
  std::string text;
  std::vector<Candidate> evidence;
  AnswerContext context;
};

template <>
struct RecordDef<Term> {
  static constexpr std::string_view expecting = "struct Term";
  static constexpr auto fields = std::tuple{
      required("term", &Term::term),
      required("score", &Term::score),
      required("kind", &Term::kind),
  };
};

template <>
struct RecordDef<Trace> {
  static constexpr std::string_view expecting = "struct Trace";
  static constexpr auto fields = std::tuple{
      required("hop", &Trace::hop),
      required("candidates", &Trace::candidates),
      required("terms", &Trace::terms),
      required("evidence", &Trace::evidence),
  };
};

// conversation and pagination use optional without omit_if_unset, unlike the default_none fields
// in files.h, so keep that difference when copying a field from one table to another.
template <>
struct RecordDef<QueryOutput> {
  static constexpr std::string_view expecting = "struct QueryOutput";
  static constexpr auto fields = std::tuple{
      required("terms", &QueryOutput::terms),
      required("elapsed_ms", &QueryOutput::elapsed_ms),
      required("results", &QueryOutput::results),
      required("trace", &QueryOutput::trace),
      optional("conversation", &QueryOutput::conversation),
      optional("pagination", &QueryOutput::pagination),
  };
};

// All three fields are required, so a summary without evidence still has to carry an empty list.
template <>
struct RecordDef<SearchSummary> {
  static constexpr std::string_view expecting = "struct SearchSummary";
  static constexpr auto fields = std::tuple{
      required("text", &SearchSummary::text),
      required("evidence", &SearchSummary::evidence),
      required("context", &SearchSummary::context),
  };
};

}  // namespace raz::protocol
