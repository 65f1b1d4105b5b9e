// The state of the indexing work in progress: tasks with their counts,
// the document conversions inside them, and the failed documents.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "protocol/codec.h"

namespace raz::protocol {

// Outcome counts of an index task or of a finished index run.
struct IndexSummary {
  // The four counts are stored independently; nothing in this record makes checked equal the sum
  // of the others.
  uint64_t checked = 0;
  uint64_t reused = 0;
  uint64_t updated = 0;
  uint64_t failed = 0;
};

// The page segment that a conversion is working on.
struct ConversionSegment {
  // current and total are 64-bit counts, while the page bounds below are 32-bit, so values must
  // not be moved between them without a range check.
  uint64_t current = 0;
  uint64_t total = 0;
  uint32_t start_page = 0;
  uint32_t end_page = 0;
};

// Has a single value for now, but is written by name. A further unit needs an enumerator here and
// a row, with a larger array size, in EnumDef<SegmentUnit>.
enum class SegmentUnit { page };

// One segment being worked on. It carries its own engine and phase, so the segments in one
// SegmentProgress may differ in both.
struct ActiveSegment {
  uint64_t segment_id = 0;
  uint32_t start_page = 0;
  uint32_t end_page = 0;
  std::string engine;
  std::string phase;
};

// Summarises all segments of a conversion, where ConversionSegment describes a single one. Only
// the active segments are listed one by one; the waiting, completed, failed and cancelled ones
// appear as counts.
struct SegmentProgress {
  // Unset means that no unit was given, which is not the same as page, even though page is the
  // only enumerator.
  std::optional<SegmentUnit> unit;
  uint64_t total = 0;
  uint64_t completed = 0;
  std::vector<ActiveSegment> active;
  uint64_t waiting_local = 0;
  uint64_t failed = 0;
  uint64_t cancelled = 0;
};

// The conversion of one file within a task.
struct IndexConversion {
  std::string path;
  std::string engine;
  // The two progress forms are separate optionals, so a conversion may carry one, both or neither,
  // and a reader has to test each before using it.
  std::optional<ConversionSegment> segment;
  std::optional<SegmentProgress> segment_progress;
};

// Progress is given twice over: completed and total as running counts, and summary as outcome
// counts once there are any. IndexSummary and IndexConversion are defined above because the
// members here hold them by value.
struct IndexTask {
  std::string id;
  // The same text is returned by the default for "kind" in RecordDef<IndexTask>. Change both
  // together, or a task built in C++ and one read without a kind would differ.
  std::string kind = "primary";
  std::string path;
  std::string stage;
  uint64_t completed = 0;
  // Starts at 0, so a percentage worked out from completed and total needs a check for zero first.
  uint64_t total = 0;
  std::optional<IndexSummary> summary;
  std::vector<std::string> files;
  std::vector<IndexConversion> conversions;
};

// The conversion state of one document.
struct ConversionState {
  std::string source;
  std::string root;
  std::string status;
  bool searchable = false;
  std::optional<std::string> error;
};

// Unlike the error in ConversionState, this one is a plain string, because a failure record exists
// only to report an error.
struct IndexFailure {
  std::string path;
  std::string root;
  std::string error;
};

// A snapshot of the whole indexer. Each list stands alone: a conversion state or failure refers to
// its document by text, not by a position in tasks.
struct IndexStatus {
  bool paused = false;
  std::vector<IndexTask> tasks;
  // A count of its own. Nothing here ties it to the length of failed_documents, so neither should
  // be worked out from the other.
  uint64_t failed_files = 0;
  std::vector<ConversionState> conversion_states;
  std::vector<IndexFailure> failed_documents;
};

template <>
struct RecordDef<IndexSummary> {
  static constexpr std::string_view expecting = "struct IndexSummary";
  static constexpr auto fields = std::tuple{
      required("checked", &IndexSummary::checked),
      required("reused", &IndexSummary::reused),
      required("updated", &IndexSummary::updated),
      required("failed", &IndexSummary::failed),
  };
};

template <>
struct RecordDef<ConversionSegment> {
  static constexpr std::string_view expecting = "struct ConversionSegment";
  static constexpr auto fields = std::tuple{
      required("current", &ConversionSegment::current),
      required("total", &ConversionSegment::total),
      required("start_page", &ConversionSegment::start_page),
      required("end_page", &ConversionSegment::end_page),
  };
};

// The array size is part of the type, so adding a name without raising the 1 does not compile.
template <>
struct EnumDef<SegmentUnit> {
  static constexpr std::array<Name<SegmentUnit>, 1> names{{{"page", SegmentUnit::page}}};
};

template <>
struct RecordDef<ActiveSegment> {
  static constexpr std::string_view expecting = "struct ActiveSegment";
  static constexpr auto fields = std::tuple{
      required("segment_id", &ActiveSegment::segment_id), required("start_page", &ActiveSegment::start_page),
      required("end_page", &ActiveSegment::end_page),     required("engine", &ActiveSegment::engine),
      required("phase", &ActiveSegment::phase),
  };
};

// unit is the only field here that may be left out; the counts are required even when they are 0,
// and active even when it is empty.
template <>
struct RecordDef<SegmentProgress> {
  static constexpr std::string_view expecting = "struct SegmentProgress";
  static constexpr auto fields = std::tuple{
      default_none("unit", &SegmentProgress::unit).omit_if_unset(), required("total", &SegmentProgress::total),
      required("completed", &SegmentProgress::completed),           required("active", &SegmentProgress::active),
      required("waiting_local", &SegmentProgress::waiting_local),   required("failed", &SegmentProgress::failed),
      required("cancelled", &SegmentProgress::cancelled),
  };
};

template <>
struct RecordDef<IndexConversion> {
  static constexpr std::string_view expecting = "struct IndexConversion";
  static constexpr auto fields = std::tuple{
      required("path", &IndexConversion::path),
      required("engine", &IndexConversion::engine),
      default_none("segment", &IndexConversion::segment).omit_if_unset(),
      default_none("segment_progress", &IndexConversion::segment_progress).omit_if_unset(),
  };
};

// Mixes several field rules. id and conversions fall back to an empty value and kind to "primary",
// while files is required even when empty. The plus sign before the lambda turns it into a plain
// function pointer, which works because it captures nothing.
template <>
struct RecordDef<IndexTask> {
  static constexpr std::string_view expecting = "struct IndexTask";
  static constexpr auto fields = std::tuple{
      default_empty("id", &IndexTask::id),
      field_default(
          "kind", &IndexTask::kind, +[] { return std::string("primary"); }),
      required("path", &IndexTask::path),
      required("stage", &IndexTask::stage),
      required("completed", &IndexTask::completed),
      required("total", &IndexTask::total),
      default_none("summary", &IndexTask::summary).omit_if_unset(),
      required("files", &IndexTask::files),
      default_empty("conversions", &IndexTask::conversions).omit_if_empty(),
  };
};

template <>
struct RecordDef<ConversionState> {
  static constexpr std::string_view expecting = "struct ConversionState";
  static constexpr auto fields = std::tuple{
      required("source", &ConversionState::source), required("root", &ConversionState::root),
      required("status", &ConversionState::status), required("searchable", &ConversionState::searchable),
      optional("error", &ConversionState::error),
  };
};

template <>
struct RecordDef<IndexFailure> {
  static constexpr std::string_view expecting = "struct IndexFailure";
  static constexpr auto fields = std::tuple{
      required("path", &IndexFailure::path),
      required("root", &IndexFailure::root),
      required("error", &IndexFailure::error),
  };
};

// The last three fields have defaults, so a status without them can still be read. Only
// failed_documents also has omit_if_empty, so an empty conversion_states list is still written
// while an empty failed_documents list is not.
template <>
struct RecordDef<IndexStatus> {
  static constexpr std::string_view expecting = "struct IndexStatus";
  static constexpr auto fields = std::tuple{
      required("paused", &IndexStatus::paused),
      required("tasks", &IndexStatus::tasks),
      default_empty("failed_files", &IndexStatus::failed_files),
      default_empty("conversion_states", &IndexStatus::conversion_states),
      default_empty("failed_documents", &IndexStatus::failed_documents).omit_if_empty(),
  };
};

}  // namespace raz::protocol
