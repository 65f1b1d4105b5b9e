// The record of a settings import under way: what the import's last call
// is about to apply (the merged settings and keys, the quick-search
// preferences, the roots to add and the sites to insert) and how far it
// got. It lives in the data directory beside the key store, written
// atomically with mode 0600 at each step, and is removed when the import
// ends, whether it succeeded, was refused or failed: only a kill leaves
// one. A start that finds one finishes the import, or says exactly what
// was applied when it cannot.
//
// Every step is safe to run again: saving the settings twice saves the
// same values, the quick-search preferences are applied again, a root is
// skipped once it is registered, and a site once it exists. Finishing is
// therefore running again every step the record does not mark as done.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/asio.h"
#include "base/error.h"
#include "protocol/codec.h"
#include "src/app_state.h"
#include "src/config/backup_record.h"

namespace raz::app::config {

inline constexpr std::string_view kJournalName = "config-import.json";
inline constexpr std::string_view kImportUnfinished = "上次的配置导入未能完成：";
inline constexpr std::string_view kImportApplied = "已应用：";
inline constexpr std::string_view kImportNothingApplied = "尚未应用任何内容";
inline constexpr std::string_view kJournalUnreadable = "无法读取未完成的配置导入记录";

using Options = std::optional<protocol::FolderIndexOptions>;

struct PlannedRoot {
  std::string path;
  Options options;
  friend bool operator==(const PlannedRoot&, const PlannedRoot&) = default;
};

// The steps in their order; each is marked once it has been applied.
struct ImportJournal {
  // The backup as it is applied: its settings already merged with what
  // this installation keeps, its sites those to insert (folders moved and
  // claimed), its roots unused. The keys are dropped once saved.
  Backup backup;
  std::vector<PlannedRoot> roots;  // in the order they are added
  bool settings_saved = false;
  bool quick_applied = false;
  bool roots_added = false;
  friend bool operator==(const ImportJournal&, const ImportJournal&) = default;
};

std::filesystem::path journal_path(const std::filesystem::path& data_directory);

// Blocking. Written to a temporary file beside it, flushed and renamed
// into place (mode 0600).
base::Result<void> write_journal(const std::filesystem::path& data_directory, const ImportJournal& journal);
// Blocking. None when there is no record.
base::Result<std::optional<ImportJournal>> read_journal(const std::filesystem::path& data_directory);
// The record's text, read strictly (tests and the fuzz target use it).
base::Result<ImportJournal> parse_journal(std::string_view text);
// Blocking. Removes the record and what an interrupted write of it left.
void remove_journal(const std::filesystem::path& data_directory);

// What the steps marked as done applied, in the user's words.
std::string applied_summary(const ImportJournal& journal);

// The kill points of the kill tests (test builds only): the process ends
// itself at once when RAZ_TEST_IMPORT_KILL_AFTER names `step`.
void kill_point(std::string_view step);

// Runs every step the record does not mark as done, marking each in
// `journal` and on disk, then removes the record. On a failure the step's
// text is given and the record is left for the caller, which removes it
// (an import or a start that fails is over); the keys in `journal` are
// gone once the save was asked for.
asio::awaitable<base::Result<void>> run_journal(std::shared_ptr<AppState> state,
                                                std::shared_ptr<ImportJournal> journal);

// One import of settings at a time in this process: the import a start
// finishes and one the user starts before it has would otherwise write and
// remove the same record. Held while an import or a resume runs.
class ImportTurn {
 public:
  ImportTurn(ImportTurn&& other) noexcept : held_(std::exchange(other.held_, false)) {}
  ImportTurn& operator=(ImportTurn&&) = delete;
  ~ImportTurn();
  // The turn, when no import runs now.
  static std::optional<ImportTurn> try_take();
  // The turn, once the import running now has ended.
  static asio::awaitable<ImportTurn> take();

 private:
  ImportTurn() = default;
  bool held_ = true;
};

// What a start does with a record left by an import that did not end.
struct Resumed {
  bool found = false;
  std::optional<std::string> failure;  // the text shown to the user
};
// Finishes an interrupted import, once: on a failure the user is told
// what was applied and the record is removed. Removes first what killed
// exports left (remove_interrupted_exports).
asio::awaitable<Resumed> resume_interrupted_import(std::shared_ptr<AppState> state);

}  // namespace raz::app::config

namespace raz::protocol {
template <>
struct RecordDef<app::config::PlannedRoot> {
  static constexpr std::string_view expecting = "struct PlannedRoot";
  using R = app::config::PlannedRoot;
  static constexpr auto fields = std::tuple{
      required("path", &R::path),
      required("options", &R::options),
  };
};
template <>
struct RecordDef<app::config::ImportJournal> {
  static constexpr std::string_view expecting = "struct ImportJournal";
  using J = app::config::ImportJournal;
  static constexpr auto fields = std::tuple{
      required("backup", &J::backup),
      required("roots", &J::roots),
      required("settings_saved", &J::settings_saved),
      required("quick_applied", &J::quick_applied),
      required("roots_added", &J::roots_added),
  };
};
}  // namespace raz::protocol
