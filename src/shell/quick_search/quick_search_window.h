// The quick-search window's own operations: showing it centred on the work
// area of the monitor under the pointer, and hiding it.
//
// The application that was in front before the window showed is kept in
// the quick-search state (`QuickSearch`, created by setup) and gets the
// focus back on a hide with restore; until that state exists nothing is
// remembered and a hide restores nothing.
#pragma once

#include <string_view>

#include "base/error.h"
#include "shell/shell.h"

namespace raz::app {

inline constexpr std::string_view kQuickSearchShownEvent = "quick-search-shown";
inline constexpr std::string_view kQuickSearchHiddenEvent = "quick-search-hidden";

// The window labelled "quick-search", or "快捷搜索窗口不存在".
base::Result<shell::Window*> quick_search_window(shell::App& app);

// Where the window's outer top-left corner goes: centred across the work
// area, its top one third of the free height down (never above the work
// area's top edge). Signed 32-bit arithmetic, divisions truncated.
shell::PhysicalPosition quick_search_position(const shell::Rect& work_area, shell::PhysicalSize window);

// Visible and focused: hide (restoring the focus). Otherwise place it under
// the pointer, show it, focus it and emit "quick-search-shown" to every
// window.
base::Result<void> toggle_quick_search(shell::App& app);

// Hides the window and emits "quick-search-hidden" to it alone. `restore`
// gives the focus back to the application that was in front before.
base::Result<void> hide_quick_search_window(shell::App& app, bool restore);

}  // namespace raz::app
