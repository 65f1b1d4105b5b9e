// The quick-search preferences: "quick-search.json" in the data directory,
// the global shortcut registered from them at start, and changing them while
// the application runs (re-registering, rewriting the file, and undoing a
// new registration when the file cannot be written).
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "base/error.h"
#include "src/shell/quick_search/quick_search.h"

namespace raz::app {

inline constexpr std::string_view kCannotRegisterShortcut = "无法注册全局快捷键：";
inline constexpr std::string_view kBadShortcut = "快捷键格式不正确：";
inline constexpr std::string_view kDamagedPreferences = "快捷搜索设置文件已损坏，已改用默认设置：";

// The file's exact form: four lines, two-space indent, no final newline.
std::string preferences_file_text(const Preferences& prefs);

// Reads the preferences as the file holds them (reading rules: both keys,
// nothing but white space after the value).
base::Result<Preferences> parse_preferences_file(std::string_view bytes);

// What start-up does: reads the file (defaults when it is absent), and when
// enabled registers the shortcut, recording a failure as text. A damaged
// file does not stop the program: the defaults take its place, the file is
// kept, and the damage is reported. Only a failure to read the file (other
// than its absence) is an error.
base::Result<std::shared_ptr<QuickSearch>> load_quick_search(shell::App& app,
                                                             const std::filesystem::path& data_directory);

// Changes the preferences in force; nothing or an error text. Carried out
// on the main thread whoever calls it, so that a caller off the main thread
// never holds the preferences lock while the main thread waits for it.
base::Result<void> apply_quick_search_preferences(shell::App& app, Preferences next);

// {"preferences": {"enabled", "shortcut"}, "error": text or null}, from the
// state, never the file.
struct QuickSearchSettings {
  Preferences preferences;
  std::optional<std::string> error;
};
base::Result<QuickSearchSettings> read_quick_search_settings(shell::App& app);

}  // namespace raz::app

namespace raz::protocol {
template <>
struct RecordDef<app::QuickSearchSettings> {
  static constexpr std::string_view expecting = "struct QuickSearchSettings";
  static constexpr auto fields = std::tuple{
      required("preferences", &app::QuickSearchSettings::preferences),
      optional("error", &app::QuickSearchSettings::error),
  };
};
}  // namespace raz::protocol
