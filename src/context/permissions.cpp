/*
 * Holds the plug-in commands that the interface's pages are granted, and turns them into the
 * shell's permission list. Each plug-in has a constant array of command names, and one table ties
 * the arrays to plug-in names. granted_plugins exposes that table as it stands, while
 * interface_grants flattens it into one entry per command, naming both windows. A command is
 * therefore added or withdrawn by editing its array, and both functions follow.
 */
#include "src/context/permissions.h"

#include <algorithm>
#include <array>
#include <string>

#include "src/context/app_context.h"

namespace raz::app {
namespace {

// The stated size must change together with the names. One name too many does not compile, but one
// too few leaves an empty view at the end, which interface_grants would turn into the command
// "plugin:app|". The same holds for the arrays below.
constexpr std::array<std::string_view, 8> kApp{"bundle_type",
                                               "identifier",
                                               "name",
                                               "register_listener",
                                               "remove_listener",
                                               "shell_version",
                                               "supports_multiple_windows",
                                               "version"};
// "open" is the only dialog command listed, so interface_grants produces no entry for other
// dialogs.
constexpr std::array<std::string_view, 1> kDialog{"open"};
// Both halves of events are listed: sending with emit and emit_to, and receiving with listen,
// which unlisten undoes.
constexpr std::array<std::string_view, 4> kEvent{"emit", "emit_to", "listen", "unlisten"};
constexpr std::array<std::string_view, 5> kImage{"from_bytes", "from_path", "new", "rgba", "size"};
// The names are bare, without the plug-in's prefix, so "new", "get" or "set_icon" can stand in
// several arrays without clashing. The prefix added later keeps them apart, as in
// "plugin:menu|new" and "plugin:tray|new".
constexpr std::array<std::string_view, 22> kMenu{"append",
                                                 "create_default",
                                                 "get",
                                                 "insert",
                                                 "is_checked",
                                                 "is_enabled",
                                                 "items",
                                                 "new",
                                                 "popup",
                                                 "prepend",
                                                 "remove",
                                                 "remove_at",
                                                 "set_accelerator",
                                                 "set_as_app_menu",
                                                 "set_as_help_menu_for_nsapp",
                                                 "set_as_window_menu",
                                                 "set_as_windows_menu_for_nsapp",
                                                 "set_checked",
                                                 "set_enabled",
                                                 "set_icon",
                                                 "set_text",
                                                 "text"};
// The names run in alphabetical order across the rows, not down the columns.
constexpr std::array<std::string_view, 8> kPath{"basename", "dirname",   "extname", "is_absolute",
                                                "join",     "normalize", "resolve", "resolve_directory"};
constexpr std::array<std::string_view, 1> kResources{"close"};
constexpr std::array<std::string_view, 12> kTray{"get_by_id",
                                                 "new",
                                                 "remove_by_id",
                                                 "set_icon",
                                                 "set_icon_as_template",
                                                 "set_icon_with_as_template",
                                                 "set_menu",
                                                 "set_show_menu_on_left_click",
                                                 "set_temp_dir_path",
                                                 "set_title",
                                                 "set_tooltip",
                                                 "set_visible"};
// Apart from the devtools toggle, these names ask for information and change nothing about a
// webview, so a command that moves or resizes one would need a new entry.
constexpr std::array<std::string_view, 4> kWebview{"get_all_webviews", "internal_toggle_devtools", "webview_position",
                                                   "webview_size"};
// The 28 commands of the window plug-in's default set, and close,
// minimize, start_dragging and toggle_maximize.
constexpr std::array<std::string_view, 32> kWindow{"activity_name",
                                                   "available_monitors",
                                                   "close",
                                                   "current_monitor",
                                                   "cursor_position",
                                                   "get_all_windows",
                                                   "inner_position",
                                                   "inner_size",
                                                   "internal_toggle_maximize",
                                                   "is_always_on_top",
                                                   "is_closable",
                                                   "is_decorated",
                                                   "is_enabled",
                                                   "is_focused",
                                                   "is_fullscreen",
                                                   "is_maximizable",
                                                   "is_maximized",
                                                   "is_minimizable",
                                                   "is_minimized",
                                                   "is_resizable",
                                                   "is_visible",
                                                   "minimize",
                                                   "monitor_from_point",
                                                   "outer_position",
                                                   "outer_size",
                                                   "primary_monitor",
                                                   "scale_factor",
                                                   "scene_identifier",
                                                   "start_dragging",
                                                   "theme",
                                                   "title",
                                                   "toggle_maximize"};

// An array takes effect only through its row here; one without a row grants nothing. The rows
// refer to the arrays, which works because those are constants that last as long as the program.
// The ten lists hold 8, 1, 4, 5, 22, 8, 1, 12, 4 and 32 names, 97 in all.
constexpr std::array<PluginGrant, 10> kGrants{{
    {"app", kApp},
    {"dialog", kDialog},
    {"event", kEvent},
    {"image", kImage},
    {"menu", kMenu},
    {"path", kPath},
    {"resources", kResources},
    {"tray", kTray},
    {"webview", kWebview},
    {"window", kWindow},
}};

}  // namespace

// The span views the constant table directly, so nothing is copied and it stays valid for the
// whole run. Its order is that of the table, not the sorted order of interface_grants.
std::span<const PluginGrant> granted_plugins() { return kGrants; }

// Yields 97 entries from the present table, built anew at each call and owned by the caller.
std::vector<shell::PermissionGrant> interface_grants() {
  std::vector<shell::PermissionGrant> out;
  for (const auto& plugin : kGrants) {
    for (auto command : plugin.commands) {
      // The plug-in and the command are joined as "plugin:NAME|COMMAND", so "dialog" and "open"
      // give "plugin:dialog|open". Each entry carries both window labels, so the two windows have
      // equal rights; a command meant for one window only cannot be expressed in these tables. The
      // labels are the constants that window_configs uses, which keeps grants and windows in step
      // when a label changes.
      out.push_back({"plugin:" + std::string(plugin.plugin) + "|" + std::string(command),
                     {std::string(kMainWindow), std::string(kQuickSearchWindow)}});
    }
  }
  // Sorting by the full command text makes the result independent of the order of the arrays and
  // rows. The sort is not stable, but no name is repeated within a plug-in, so no two entries
  // compare equal and the order is fully determined.
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.command < b.command; });
  return out;
}

}  // namespace raz::app
