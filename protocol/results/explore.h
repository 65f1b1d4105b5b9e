// The knowledge graph of a scope: documents as nodes, related documents
// joined by scored edges, and the passages that relate two documents.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "protocol/codec.h"
#include "protocol/results/evidence.h"

namespace raz::protocol {

struct ExploreDocument {
  int64_t id = 0;
  std::string path;
  std::string name;
  std::string hash;
  std::string file_type;
};

struct ExploreEdge {
  // source and target have the same type as ExploreDocument::id. The edge also carries a hash for
  // each end, which can be compared with the hash of the document it is matched to.
  int64_t source = 0;
  int64_t target = 0;
  std::string source_hash;
  std::string target_hash;
  double score = 0;
  std::vector<std::string> terms;
  // Each edge has its own snapshot besides the one of the graph or neighbour page that holds it,
  // so keep them in step when building either.
  std::string snapshot;
};

// Holds both passages in full, not by id, so a passage that occurs in several pairs is repeated in
// each.
struct EvidencePair {
  Candidate left;
  Candidate right;
  std::vector<std::string> terms;
};

struct ExploreOverview {
  std::string scope;
  int64_t version = 0;
  std::string algorithm;
  // A number of its own, not tied by the record to the size of either list below.
  uint64_t total = 0;
  std::vector<ExploreDocument> documents;
  std::vector<ExploreDocument> known_documents;
  // indexing and partial are separate flags; neither is derived from the other here.
  bool indexing = false;
  bool partial = false;
};

// Has no total and no paging members, unlike ExploreNeighbors.
struct ExploreGraph {
  std::string scope;
  int64_t version = 0;
  std::string snapshot;
  std::vector<ExploreDocument> documents;
  std::vector<ExploreEdge> edges;
};

// One page of the neighbours of one document.
struct ExploreNeighbors {
  int64_t version = 0;
  std::string algorithm;
  std::string snapshot;
  ExploreDocument center;
  std::vector<ExploreDocument> documents;
  std::vector<ExploreEdge> edges;
  uint64_t total = 0;
  bool has_more = false;
  // Starts at 0, which is also a valid offset, so it cannot signal the end by itself. Test
  // has_more before asking for another page.
  uint64_t next_offset = 0;
  // Separate from has_more: one tells of further pages, the other of a limit on candidates, and a
  // reader may need to show both.
  bool candidate_limit_reached = false;
};

// left and right name the two documents once, while each entry of pairs has its own left and
// right, which are Candidate passages and not documents.
struct ExploreEvidence {
  int64_t version = 0;
  std::string algorithm;
  ExploreDocument left;
  ExploreDocument right;
  std::vector<EvidencePair> pairs;
};

// Comes first because the overview, graph, neighbour and evidence records all nest
// ExploreDocument.
template <>
struct RecordDef<ExploreDocument> {
  static constexpr std::string_view expecting = "struct ExploreDocument";
  static constexpr auto fields = std::tuple{
      required("id", &ExploreDocument::id),
      required("path", &ExploreDocument::path),
      required("name", &ExploreDocument::name),
      required("hash", &ExploreDocument::hash),
      required("file_type", &ExploreDocument::file_type),
  };
};

template <>
struct RecordDef<ExploreEdge> {
  static constexpr std::string_view expecting = "struct ExploreEdge";
  // All seven entries are required, so an edge without terms still has the key, with an empty
  // list.
  static constexpr auto fields = std::tuple{
      required("source", &ExploreEdge::source),
      required("target", &ExploreEdge::target),
      required("source_hash", &ExploreEdge::source_hash),
      required("target_hash", &ExploreEdge::target_hash),
      required("score", &ExploreEdge::score),
      required("terms", &ExploreEdge::terms),
      required("snapshot", &ExploreEdge::snapshot),
  };
};

// Candidate has its definition in evidence.h, so a change to its keys there also changes what this
// record reads and writes.
template <>
struct RecordDef<EvidencePair> {
  static constexpr std::string_view expecting = "struct EvidencePair";
  static constexpr auto fields = std::tuple{
      required("left", &EvidencePair::left),
      required("right", &EvidencePair::right),
      required("terms", &EvidencePair::terms),
  };
};

template <>
struct RecordDef<ExploreOverview> {
  static constexpr std::string_view expecting = "struct ExploreOverview";
  // total is declared without UsizeCodec, as in ChatCatalog, so it uses the codec of uint64_t
  // itself.
  static constexpr auto fields = std::tuple{
      required("scope", &ExploreOverview::scope),
      required("version", &ExploreOverview::version),
      required("algorithm", &ExploreOverview::algorithm),
      required("total", &ExploreOverview::total),
      required("documents", &ExploreOverview::documents),
      required("known_documents", &ExploreOverview::known_documents),
      required("indexing", &ExploreOverview::indexing),
      required("partial", &ExploreOverview::partial),
  };
};

template <>
struct RecordDef<ExploreGraph> {
  static constexpr std::string_view expecting = "struct ExploreGraph";
  // Nests both ExploreDocument and ExploreEdge, whose definitions must stay above.
  static constexpr auto fields = std::tuple{
      required("scope", &ExploreGraph::scope),       required("version", &ExploreGraph::version),
      required("snapshot", &ExploreGraph::snapshot), required("documents", &ExploreGraph::documents),
      required("edges", &ExploreGraph::edges),
  };
};

template <>
struct RecordDef<ExploreNeighbors> {
  static constexpr std::string_view expecting = "struct ExploreNeighbors";
  // Ten required entries and no omission rule: next_offset is written on the last page too, and
  // has_more is what tells that page from the others.
  static constexpr auto fields = std::tuple{
      required("version", &ExploreNeighbors::version),
      required("algorithm", &ExploreNeighbors::algorithm),
      required("snapshot", &ExploreNeighbors::snapshot),
      required("center", &ExploreNeighbors::center),
      required("documents", &ExploreNeighbors::documents),
      required("edges", &ExploreNeighbors::edges),
      required("total", &ExploreNeighbors::total),
      required("has_more", &ExploreNeighbors::has_more),
      required("next_offset", &ExploreNeighbors::next_offset),
      required("candidate_limit_reached", &ExploreNeighbors::candidate_limit_reached),
  };
};

template <>
struct RecordDef<ExploreEvidence> {
  static constexpr std::string_view expecting = "struct ExploreEvidence";
  // The keys "left" and "right" occur at two levels with different shapes: here they hold an
  // ExploreDocument, inside "pairs" a Candidate. Only the place in the object tells them apart.
  static constexpr auto fields = std::tuple{
      required("version", &ExploreEvidence::version), required("algorithm", &ExploreEvidence::algorithm),
      required("left", &ExploreEvidence::left),       required("right", &ExploreEvidence::right),
      required("pairs", &ExploreEvidence::pairs),
  };
};

}  // namespace raz::protocol
