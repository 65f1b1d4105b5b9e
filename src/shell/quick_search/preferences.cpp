/*
 * Keeps three things in step: the shortcut registered with the system, the preferences file and
 * the preferences in memory. Start-up reads the file and registers from it. A later change runs on
 * the main thread, registers the new shortcut, writes the file, releases the old shortcut and only
 * then replaces the values in memory. A failed write thus finds the old shortcut still registered.
 */
#include "src/shell/quick_search/preferences.h"

#include <system_error>

#include "base/atomic_file.h"
#include "base/private_folder.h"
#include "shell/accelerator.h"

namespace raz::app {
namespace {

std::string error_text(const base::Error& e) { return e.to_string(); }

// Nothing of that name exists (a missing folder on the way counts too).
bool names_nothing(const std::filesystem::path& path) {
  std::error_code ec;
  // The link itself is examined, so a dangling link counts as something present and goes on to be
  // read.
  auto st = std::filesystem::symlink_status(path, ec);
  if (ec) return ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory;
  return st.type() == std::filesystem::file_type::not_found;
}

base::Result<void> apply_on_main(shell::App& app, QuickSearch& qs, const Preferences& next) {
  auto parsed_next = shell::parse_accelerator(next.shortcut);
  if (!parsed_next) return base::fail(std::string(kBadShortcut) + error_text(parsed_next.error()));

  std::lock_guard prefs_lock(qs.preferences_mutex);
  const Preferences& old = qs.preferences;
  // Inactive means that the old shortcut is not registered, either because it is disabled or
  // because its registration failed.
  bool old_inactive = !old.enabled;
  if (!old_inactive) {
    std::lock_guard error_lock(qs.registration_error_mutex);
    old_inactive = qs.registration_error.has_value();
  }
  auto parsed_old = shell::parse_accelerator(old.shortcut);
  if (!parsed_old) return base::fail(error_text(parsed_old.error()));
  // The parsed forms are compared, so two spellings that parse alike count as the same shortcut.
  bool same = *parsed_old == *parsed_next;

  // An unchanged shortcut is registered again only if it was inactive: saving the same keys after
  // a failed registration tries them once more, while saving them when active skips this step.
  bool register_new = next.enabled && (!same || old_inactive);
  if (register_new) {
    if (auto r = app.register_shortcut(next.shortcut); !r)
      return base::fail(std::string(kCannotRegisterShortcut) + error_text(r.error()));
  }

  // Called at once, so that a failure to make the folder and a failure to write the file reach the
  // same undo below.
  auto written = [&]() -> base::Result<void> {
    RAZ_TRY_VOID(base::create_private_directories(qs.preferences_path.parent_path()));
    return base::write_file_atomically(qs.preferences_path, preferences_file_text(next), 0600);
  }();
  if (!written) {
    if (register_new) {
      if (auto r = app.unregister_shortcut(next.shortcut); !r) return base::fail(r.error());
    }
    return base::fail(written.error());
  }

  bool old_active = !old_inactive;
  if (old_active && !(same && next.enabled)) {
    if (auto r = app.unregister_shortcut(old.shortcut); !r) return base::fail(r.error());
  }

  // `old` refers to this very object, so the assignment has to follow its last use.
  qs.preferences = next;
  std::lock_guard error_lock(qs.registration_error_mutex);
  qs.registration_error.reset();
  qs.file_error.reset();
  return {};
}

}  // namespace

std::string preferences_file_text(const Preferences& prefs) {
  std::string shortcut = protocol::write_json(prefs.shortcut).value_or("\"\"");
  return std::string("{\n  \"enabled\": ") + (prefs.enabled ? "true" : "false") + ",\n  \"shortcut\": " + shortcut +
         "\n}";
}

base::Result<Preferences> parse_preferences_file(std::string_view bytes) {
  return protocol::read_json<Preferences>(bytes, protocol::ReadPath::text);
}

base::Result<std::shared_ptr<QuickSearch>> load_quick_search(shell::App& app,
                                                             const std::filesystem::path& data_directory) {
  auto path = data_directory / kPreferencesFileName;
  Preferences prefs;
  std::optional<std::string> damaged;
  if (!names_nothing(path)) {
    // A FIFO or a device in the file's place is refused at once.
    auto bytes = base::read_data_file(path);
    if (!bytes) return base::fail(bytes.error());
    // After a parse error `prefs` still holds the defaults, which are enabled, so the default
    // shortcut is registered below.
    if (auto read = parse_preferences_file(*bytes)) prefs = std::move(*read);
    else damaged = std::string(kDamagedPreferences) + read.error().to_string();
  }
  std::optional<std::string> registration_error;
  if (prefs.enabled) {
    if (auto r = app.register_shortcut(prefs.shortcut); !r)
      registration_error = std::string(kCannotRegisterShortcut) + r.error().to_string();
  }
  return std::make_shared<QuickSearch>(std::move(path), std::move(prefs), std::move(registration_error),
                                       std::move(damaged));
}

base::Result<void> apply_quick_search_preferences(shell::App& app, Preferences next) {
  auto qs = RAZ_TRY(quick_search_state(app));
  // The lambda refers to locals of this call, so `call_on_main` must not return before it has run.
  return app.call_on_main([&]() -> base::Result<void> { return apply_on_main(app, *qs, next); });
}

base::Result<QuickSearchSettings> read_quick_search_settings(shell::App& app) {
  auto qs = RAZ_TRY(quick_search_state(app));
  QuickSearchSettings out;
  {
    std::lock_guard lock(qs->preferences_mutex);
    out.preferences = qs->preferences;
  }
  std::lock_guard lock(qs->registration_error_mutex);
  // When both texts exist, the registration error is the one reported.
  out.error = qs->registration_error ? qs->registration_error : qs->file_error;
  return out;
}

}  // namespace raz::app
