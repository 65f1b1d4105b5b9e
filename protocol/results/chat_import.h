// Chat histories of outside agent applications: pages of importable
// sessions, previews, the outcome of an import and the import schedule.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "protocol/codec.h"

namespace raz::protocol {

// One session can name several paths, whereas an issue or an import outcome is about a single
// path.
struct ChatSession {
  std::string id;
  std::string title;
  std::string project;
  // The time of the last change as the source application wrote it.
  std::string updated;
  std::vector<std::string> paths;
};

// A file that could not be read as a session.
struct ChatImportIssue {
  std::string path;
  std::string error;
};

// One page of the importable sessions of a source.
struct ChatCatalog {
  std::string source_root;
  std::vector<ChatSession> sessions;
  std::vector<ChatImportIssue> issues;
  // Carried as its own number because sessions holds one page only, so sessions.size() does not
  // give it.
  uint64_t total = 0;
  uint64_t page = 0;
  uint64_t page_size = 0;
  // A separate list for the same reason: the projects named in one page of sessions need not be
  // all of them.
  std::vector<std::string> projects;
};

struct ChatPreview {
  std::string title;
  std::string body;
};

// The import of one session file.
struct ChatImportItem {
  std::string path;
  // A plain string, not an enumeration, so the record also accepts a status word that the program
  // does not know.
  std::string status;
  // Unset means that there is no error text, which differs from an empty text; test the optional,
  // not the string's length.
  std::optional<std::string> error;
};

struct ChatImportSchedule {
  bool enabled = false;
  // Held as text; the record itself does not parse it into hours and minutes.
  std::string time;
  // The 16-bit type caps the interval at 65535 minutes, a little over 45 days. An interval of 0 is
  // a set value and not the same as none.
  std::optional<uint16_t> interval_minutes;
  std::optional<std::string> source_root;
  bool include_tools = false;
};

// The outcome of one scheduled run.
struct ChatImportRun {
  uint64_t changed = 0;
  uint64_t failed = 0;
  std::optional<std::string> error;
};

// The schedule is part of the status even before any run. last_run_at and last_run are optional
// separately and nothing here ties them together, so test each one before using it.
struct ChatImportScheduleStatus {
  ChatImportSchedule schedule;
  std::optional<int64_t> last_run_at;
  std::optional<ChatImportRun> last_run;
};

template <>
struct RecordDef<ChatSession> {
  static constexpr std::string_view expecting = "struct ChatSession";
  // The strings are the JSON keys, bound to members by pointer: a C++ member can be renamed
  // freely, but changing a string changes the wire form.
  static constexpr auto fields = std::tuple{
      required("id", &ChatSession::id),           required("title", &ChatSession::title),
      required("project", &ChatSession::project), required("updated", &ChatSession::updated),
      required("paths", &ChatSession::paths),
  };
};

template <>
struct RecordDef<ChatImportIssue> {
  static constexpr std::string_view expecting = "struct ChatImportIssue";
  static constexpr auto fields = std::tuple{
      required("path", &ChatImportIssue::path),
      required("error", &ChatImportIssue::error),
  };
};

// Lists of ChatSession and ChatImportIssue are members here, so the definitions for both come
// first.
template <>
struct RecordDef<ChatCatalog> {
  static constexpr std::string_view expecting = "struct ChatCatalog";
  // The three counts have no UsizeCodec, unlike those of AnswerContext, so they are read and
  // written by the codec of uint64_t itself.
  static constexpr auto fields = std::tuple{
      required("source_root", &ChatCatalog::source_root),
      required("sessions", &ChatCatalog::sessions),
      required("issues", &ChatCatalog::issues),
      required("total", &ChatCatalog::total),
      required("page", &ChatCatalog::page),
      required("page_size", &ChatCatalog::page_size),
      required("projects", &ChatCatalog::projects),
  };
};

template <>
struct RecordDef<ChatPreview> {
  static constexpr std::string_view expecting = "struct ChatPreview";
  static constexpr auto fields = std::tuple{
      required("title", &ChatPreview::title),
      required("body", &ChatPreview::body),
  };
};

template <>
struct RecordDef<ChatImportItem> {
  static constexpr std::string_view expecting = "struct ChatImportItem";
  // No omission rule on error, so an item without an error still has the key.
  static constexpr auto fields = std::tuple{
      required("path", &ChatImportItem::path),
      required("status", &ChatImportItem::status),
      optional("error", &ChatImportItem::error),
  };
};

template <>
struct RecordDef<ChatImportSchedule> {
  static constexpr std::string_view expecting = "struct ChatImportSchedule";
  // Neither optional member is left out when unset, so a written schedule has the same five keys
  // whether or not an interval and a source root are set.
  static constexpr auto fields = std::tuple{
      required("enabled", &ChatImportSchedule::enabled),
      required("time", &ChatImportSchedule::time),
      default_none("interval_minutes", &ChatImportSchedule::interval_minutes),
      optional("source_root", &ChatImportSchedule::source_root),
      required("include_tools", &ChatImportSchedule::include_tools),
  };
};

template <>
struct RecordDef<ChatImportRun> {
  static constexpr std::string_view expecting = "struct ChatImportRun";
  static constexpr auto fields = std::tuple{
      required("changed", &ChatImportRun::changed),
      required("failed", &ChatImportRun::failed),
      optional("error", &ChatImportRun::error),
  };
};

// Nests ChatImportSchedule and ChatImportRun, so it must stay below their definitions.
template <>
struct RecordDef<ChatImportScheduleStatus> {
  static constexpr std::string_view expecting = "struct ChatImportScheduleStatus";
  static constexpr auto fields = std::tuple{
      required("schedule", &ChatImportScheduleStatus::schedule),
      optional("last_run_at", &ChatImportScheduleStatus::last_run_at),
      optional("last_run", &ChatImportScheduleStatus::last_run),
  };
};

}  // namespace raz::protocol
