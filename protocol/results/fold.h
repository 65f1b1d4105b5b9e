// The result of folding a document: a takeaway and a topic for each unit
// and section of the input.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "protocol/codec.h"

namespace raz::protocol {

// The flags travel beside the texts and do not replace them: a unit with hide_takeaway set still
// has its takeaway field, so whoever displays the unit has to look at the flag.
struct FoldedUnit {
  uint64_t id = 0;
  // Plain numbers, not evidence records; a reader has to look them up elsewhere.
  std::vector<uint64_t> evidence;
  std::string key;
  std::string takeaway;
  std::string topic;
  std::string role;
  bool local = false;
  bool suppressed = false;
  bool hide_takeaway = false;
  std::string glue;
};

// Holds no list of units, and FoldedUnit has no section field, so these records alone do not tell
// which units belong to a section.
struct FoldedSection {
  uint64_t id = 0;
  std::string takeaway;
  std::string topic;
};

// Units and sections are two flat lists with their own ids. Warnings sit beside them, so a fold
// can return results and warnings together.
struct FoldResult {
  std::vector<FoldedUnit> units;
  std::vector<FoldedSection> sections;
  std::vector<std::string> warnings;
};

// All ten fields are declared required, with no default and no omission. An empty string, an empty
// list or a false flag is therefore still written out, and a new field added this way has to be
// supplied by each sender.
template <>
struct RecordDef<FoldedUnit> {
  static constexpr std::string_view expecting = "struct FoldedUnit";
  static constexpr auto fields = std::tuple{
      required("id", &FoldedUnit::id),
      required("evidence", &FoldedUnit::evidence),
      required("key", &FoldedUnit::key),
      required("takeaway", &FoldedUnit::takeaway),
      required("topic", &FoldedUnit::topic),
      required("role", &FoldedUnit::role),
      required("local", &FoldedUnit::local),
      required("suppressed", &FoldedUnit::suppressed),
      required("hide_takeaway", &FoldedUnit::hide_takeaway),
      required("glue", &FoldedUnit::glue),
  };
};

template <>
struct RecordDef<FoldedSection> {
  static constexpr std::string_view expecting = "struct FoldedSection";
  static constexpr auto fields = std::tuple{
      required("id", &FoldedSection::id),
      required("takeaway", &FoldedSection::takeaway),
      required("topic", &FoldedSection::topic),
  };
};

template <>
struct RecordDef<FoldResult> {
  static constexpr std::string_view expecting = "struct FoldResult";
  static constexpr auto fields = std::tuple{
      required("units", &FoldResult::units),
      required("sections", &FoldResult::sections),
      required("warnings", &FoldResult::warnings),
  };
};

}  // namespace raz::protocol
