// The arguments that carry a question to answer or search (`Query`) and a
// document, already cut into sections, units and sentences, to be folded
// (`FoldDocument`). The interface sends the same records with its own
// `run_query` and `fold_document` commands.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "protocol/codec.h"

namespace raz::protocol {

struct Query {
  std::string id;
  std::string kind;  // agreed between the interface and the service
  std::string question;
  std::vector<std::string> scope;
  std::vector<std::string> references;
  std::string model;
  std::optional<std::string> conversation_id;
  std::optional<uint64_t> replace_from;  // as the service counts positions
  std::optional<uint64_t> page;
  std::vector<std::string> images;
  friend bool operator==(const Query&, const Query&) = default;
};

struct FoldUnit {
  uint64_t id = 0;
  std::string kind;
  std::vector<std::string> sentences;
  friend bool operator==(const FoldUnit&, const FoldUnit&) = default;
};

struct FoldSection {
  uint64_t id = 0;
  std::string title;
  uint64_t depth = 0;  // heading depth; never compared with the neighbours
  std::vector<FoldUnit> units;
  std::vector<std::string> tables;  // one text per table
  friend bool operator==(const FoldSection&, const FoldSection&) = default;
};

struct FoldDocument {
  std::string title;
  std::vector<FoldSection> sections;
  friend bool operator==(const FoldDocument&, const FoldDocument&) = default;
};

template <>
struct RecordDef<Query> {
  static constexpr std::string_view expecting = "struct Query";
  static constexpr auto fields = std::tuple{
      required("id", &Query::id),
      required("kind", &Query::kind),
      required("question", &Query::question),
      required("scope", &Query::scope),
      required("references", &Query::references),
      required("model", &Query::model),
      optional("conversation_id", &Query::conversation_id),
      optional("replace_from", &Query::replace_from).as<Opt<UsizeCodec>>(),
      optional("page", &Query::page).as<Opt<UsizeCodec>>(),
      default_empty("images", &Query::images),
  };
};

template <>
struct RecordDef<FoldUnit> {
  static constexpr std::string_view expecting = "struct FoldUnit";
  static constexpr auto fields = std::tuple{
      required("id", &FoldUnit::id).as<UsizeCodec>(),
      required("kind", &FoldUnit::kind),
      required("sentences", &FoldUnit::sentences),
  };
};

template <>
struct RecordDef<FoldSection> {
  static constexpr std::string_view expecting = "struct FoldSection";
  static constexpr auto fields = std::tuple{
      required("id", &FoldSection::id).as<UsizeCodec>(),
      required("title", &FoldSection::title),
      required("depth", &FoldSection::depth).as<UsizeCodec>(),
      required("units", &FoldSection::units),
      required("tables", &FoldSection::tables),
  };
};

template <>
struct RecordDef<FoldDocument> {
  static constexpr std::string_view expecting = "struct FoldDocument";
  static constexpr auto fields = std::tuple{
      required("title", &FoldDocument::title),
      required("sections", &FoldDocument::sections),
  };
};

}  // namespace raz::protocol
