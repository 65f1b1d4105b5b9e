// Finished index runs and the log of one run.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "protocol/codec.h"
#include "protocol/results/index_status.h"

namespace raz::protocol {

// One run with its final counts. The summary reuses IndexSummary from index_status.h, so a change
// to that record also changes the history format.
struct IndexHistory {
  int64_t id = 0;
  std::string path;
  std::string name;
  // Both times are plain numbers that start at 0, so an unset time cannot be told from a real 0.
  int64_t started_at = 0;
  int64_t finished_at = 0;
  uint64_t completed = 0;
  uint64_t total = 0;
  std::optional<IndexSummary> summary;
  std::string status;
  std::optional<std::string> error;
};

// An optional string keeps a run without a log apart from a run whose log is empty.
struct IndexHistoryLog {
  std::optional<std::string> raw;
};

// summary is declared with omit_if_unset and error is not, so the two optionals follow different
// rules when they hold no value.
template <>
struct RecordDef<IndexHistory> {
  static constexpr std::string_view expecting = "struct IndexHistory";
  static constexpr auto fields = std::tuple{
      required("id", &IndexHistory::id),
      required("path", &IndexHistory::path),
      required("name", &IndexHistory::name),
      required("started_at", &IndexHistory::started_at),
      required("finished_at", &IndexHistory::finished_at),
      required("completed", &IndexHistory::completed),
      required("total", &IndexHistory::total),
      optional("summary", &IndexHistory::summary).omit_if_unset(),
      required("status", &IndexHistory::status),
      optional("error", &IndexHistory::error),
  };
};

template <>
struct RecordDef<IndexHistoryLog> {
  static constexpr std::string_view expecting = "struct IndexHistoryLog";
  static constexpr auto fields = std::tuple{optional("raw", &IndexHistoryLog::raw)};
};

}  // namespace raz::protocol
