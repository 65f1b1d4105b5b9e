// The quick-search state shared by the window, the preferences and the
// commands: the preferences in force with the start-up registration error,
// the application that was in front when the window last showed, and a
// chosen result waiting for the main window.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "base/error.h"
#include "protocol/codec.h"
#include "protocol/results/evidence.h"
#include "protocol/results/files.h"
#include "shell/shell.h"

namespace raz::app {

inline constexpr std::string_view kPreferencesFileName = "quick-search.json";
inline constexpr std::string_view kDefaultShortcut = "CommandOrControl+Shift+Space";

struct Preferences {
  bool enabled = true;
  std::string shortcut{kDefaultShortcut};
  friend bool operator==(const Preferences&, const Preferences&) = default;
};

// A result chosen in the quick-search window, for the main window to show.
struct OpenRequest {
  std::string query;
  std::optional<protocol::Candidate> candidate;
  std::optional<protocol::Entry> entry;
  bool deep = false;
};

// Each changing field behind its own lock. An operation that needs both
// `preferences` and `registration_error` takes `preferences` first; no lock
// is held across a window operation or an event.
struct QuickSearch {
  QuickSearch(std::filesystem::path path, Preferences prefs, std::optional<std::string> error,
              std::optional<std::string> damaged = std::nullopt)
      : preferences_path(std::move(path)),
        preferences(std::move(prefs)),
        registration_error(std::move(error)),
        file_error(std::move(damaged)) {}

  const std::filesystem::path preferences_path;

  std::mutex preferences_mutex;
  Preferences preferences;

  std::mutex registration_error_mutex;
  std::optional<std::string> registration_error;
  // Why the file could not be read at start, when it was damaged and the
  // defaults took its place; reported like a registration error until a
  // save rewrites the file. Guarded by `registration_error_mutex`.
  std::optional<std::string> file_error;

  std::mutex previous_app_mutex;
  std::optional<std::int32_t> previous_app;

  std::mutex pending_request_mutex;
  std::optional<OpenRequest> pending_request;
};

// The managed QuickSearch, or an error text while setup has not made one
// (it stopped at the data-folder dialog).
base::Result<std::shared_ptr<QuickSearch>> quick_search_state(shell::App& app);

}  // namespace raz::app

namespace raz::protocol {
template <>
struct RecordDef<app::Preferences> {
  static constexpr std::string_view expecting = "struct Preferences";
  static constexpr auto fields = std::tuple{
      required("enabled", &app::Preferences::enabled),
      required("shortcut", &app::Preferences::shortcut),
  };
};

template <>
struct RecordDef<app::OpenRequest> {
  static constexpr std::string_view expecting = "struct OpenRequest";
  static constexpr auto fields = std::tuple{
      required("query", &app::OpenRequest::query),
      optional("candidate", &app::OpenRequest::candidate),
      default_none("entry", &app::OpenRequest::entry).omit_if_unset(),
      default_empty("deep", &app::OpenRequest::deep),
  };
};
}  // namespace raz::protocol
