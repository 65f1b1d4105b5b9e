// Saved notes and the verification state of the passages they quote.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "protocol/codec.h"
#include "protocol/results/evidence.h"

namespace raz::protocol {

// The state of a whole note, or of one quoted source after verifying it.
enum class NoteState { intact, moved, changed, missing, unverified };

// Describes a note without its sources, which makes it light enough for lists: output::Notes
// carries a vector of these, while output::Note carries a NoteDetail with the sources as well.
struct NoteSummary {
  std::string path;
  std::string title;
  std::string question;
  std::optional<int64_t> asked_at;
  std::string model;
  std::vector<std::string> scope;
  // Starts as intact, not unverified, so a summary built without setting it reports an intact
  // note.
  NoteState state = NoteState::intact;
  // source_count and attention are stored numbers. Code that changes the sources in a NoteDetail
  // has to update them too, since nothing here recalculates them.
  uint64_t source_count = 0;
  uint64_t attention = 0;
  std::optional<int64_t> checked_at;
  // Set or unset independently of state, so a reader has to check it separately; state alone does
  // not show that parsing went wrong.
  std::optional<std::string> parse_error;
};

// One quoted passage of a source file, as the note recorded it.
struct NoteSource {
  uint64_t id = 0;
  std::string path;
  std::optional<std::string> display_path;
  std::string hash;
  // The passage is located both by bytes and by lines, and its text is kept as well. The record
  // does not check that the three agree, so whoever fills it has to keep them in step.
  uint64_t start_byte = 0;
  uint64_t end_byte = 0;
  uint64_t start_line = 0;
  uint64_t end_line = 0;
  std::string text;
};

// Pairs the recorded passage with what a check found. The recorded values stay untouched in source
// and the findings go into the current fields, so both can be shown side by side.
struct NoteSourceStatus {
  NoteSource source;
  NoteState state = NoteState::intact;
  std::optional<std::string> reason;
  // current, current_hash and current_text are three separate optionals; having one does not
  // promise the others, so test each before reading it.
  std::optional<SourceSpan> current;
  std::optional<std::string> current_hash;
  std::optional<std::string> current_text;
  // Unset means that no score was given, which differs from a score of 0.
  std::optional<double> similarity;
  std::optional<int64_t> checked_at;
};

struct NoteDetail {
  NoteSummary summary;
  std::vector<NoteSourceStatus> sources;
};

// State names are written as text, so the order of the enumerators can change without changing the
// wire format. A new state needs a row here and a larger array size.
template <>
struct EnumDef<NoteState> {
  static constexpr std::array<Name<NoteState>, 5> names{{
      {"intact", NoteState::intact},
      {"moved", NoteState::moved},
      {"changed", NoteState::changed},
      {"missing", NoteState::missing},
      {"unverified", NoteState::unverified},
  }};
};

// model and scope have default_empty but no omission, so a record without them can be read, yet
// they are written even when empty. The two times and parse_error are left out when unset.
template <>
struct RecordDef<NoteSummary> {
  static constexpr std::string_view expecting = "struct NoteSummary";
  static constexpr auto fields = std::tuple{
      required("path", &NoteSummary::path),
      required("title", &NoteSummary::title),
      required("question", &NoteSummary::question),
      default_none("asked_at", &NoteSummary::asked_at).omit_if_unset(),
      default_empty("model", &NoteSummary::model),
      default_empty("scope", &NoteSummary::scope),
      required("state", &NoteSummary::state),
      required("source_count", &NoteSummary::source_count),
      required("attention", &NoteSummary::attention),
      default_none("checked_at", &NoteSummary::checked_at).omit_if_unset(),
      default_none("parse_error", &NoteSummary::parse_error).omit_if_unset(),
  };
};

// display_path is the only field that may be absent, so a reader needs a fallback for it, while
// path is required.
template <>
struct RecordDef<NoteSource> {
  static constexpr std::string_view expecting = "struct NoteSource";
  static constexpr auto fields = std::tuple{
      required("id", &NoteSource::id),
      required("path", &NoteSource::path),
      default_none("display_path", &NoteSource::display_path).omit_if_unset(),
      required("hash", &NoteSource::hash),
      required("start_byte", &NoteSource::start_byte),
      required("end_byte", &NoteSource::end_byte),
      required("start_line", &NoteSource::start_line),
      required("end_line", &NoteSource::end_line),
      required("text", &NoteSource::text),
  };
};

// Only source and state are required. A passage with no findings is written as just those two
// keys, because the six optionals are all omitted when unset.
template <>
struct RecordDef<NoteSourceStatus> {
  static constexpr std::string_view expecting = "struct NoteSourceStatus";
  static constexpr auto fields = std::tuple{
      required("source", &NoteSourceStatus::source),
      required("state", &NoteSourceStatus::state),
      default_none("reason", &NoteSourceStatus::reason).omit_if_unset(),
      default_none("current", &NoteSourceStatus::current).omit_if_unset(),
      default_none("current_hash", &NoteSourceStatus::current_hash).omit_if_unset(),
      default_none("current_text", &NoteSourceStatus::current_text).omit_if_unset(),
      default_none("similarity", &NoteSourceStatus::similarity).omit_if_unset(),
      default_none("checked_at", &NoteSourceStatus::checked_at).omit_if_unset(),
  };
};

template <>
struct RecordDef<NoteDetail> {
  static constexpr std::string_view expecting = "struct NoteDetail";
  static constexpr auto fields = std::tuple{
      required("summary", &NoteDetail::summary),
      required("sources", &NoteDetail::sources),
  };
};

}  // namespace raz::protocol
