/*
 * Showing and hiding share one remembered value, the application that was in front. Toggling
 * stores it before the window is placed, shown and focused, and hiding takes it out before
 * touching the window. Each step that fails ends the operation, so the shown or hidden event is
 * sent only after the window calls have succeeded.
 */
#include "src/shell/quick_search/quick_search_window.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "src/context/app_context.h"
#include "src/shell/quick_search/quick_search.h"
#include "src/windows.h"

namespace raz::app {

base::Result<shell::Window*> quick_search_window(shell::App& app) {
  shell::Window* w = app.window(kQuickSearchWindow);
  if (!w) return base::fail("快捷搜索窗口不存在");
  return w;
}

// A 700 by 400 window on a 1920 by 1080 area at the origin goes to x = 1220 / 2 = 610 and y = 680
// / 3 = 226. The casts to signed come before the subtraction, as a window larger than the area
// makes it negative. Only the vertical offset is held at zero, so a window 200 wider than the area
// starts 100 left of it.
shell::PhysicalPosition quick_search_position(const shell::Rect& work_area, shell::PhysicalSize window) {
  auto aw = static_cast<std::int32_t>(work_area.size.width);
  auto ah = static_cast<std::int32_t>(work_area.size.height);
  auto ww = static_cast<std::int32_t>(window.width);
  auto wh = static_cast<std::int32_t>(window.height);
  return {work_area.position.x + (aw - ww) / 2, work_area.position.y + std::max<std::int32_t>(0, (ah - wh) / 3)};
}

base::Result<void> toggle_quick_search(shell::App& app) {
  shell::Window* w = RAZ_TRY(quick_search_window(app));
  // A window that is visible but lacks the focus is not hidden; it is placed and focused again.
  if (RAZ_TRY(w->is_visible()) && RAZ_TRY(w->is_focused())) return hide_quick_search_window(app, true);
  // Recorded before anything else can fail, so the next hide knows where
  // the focus came from.
  if (auto qs = app.state<QuickSearch>()) {
    auto front = app.desktop().frontmost_app();
    std::lock_guard lock(qs->previous_app_mutex);
    qs->previous_app = front;
  }
  shell::CursorPosition cursor = RAZ_TRY(app.cursor_position());
  std::optional<shell::Monitor> monitor = RAZ_TRY(app.monitor_from_point(cursor.x, cursor.y));
  // Without a monitor under the pointer the window shows where it last stood.
  if (monitor) {
    shell::PhysicalSize size = RAZ_TRY(w->outer_size());
    RAZ_TRY_VOID(w->set_position(quick_search_position(monitor->work_area, size)));
  }
  RAZ_TRY_VOID(w->show());
  RAZ_TRY_VOID(w->focus());
  RAZ_TRY_VOID(app.emit(kQuickSearchShownEvent, "null"));
  return {};
}

base::Result<void> hide_quick_search_window(shell::App& app, bool restore) {
  // Forgotten first: whatever happens below, a hide empties it.
  std::optional<std::int32_t> previous;
  if (auto qs = app.state<QuickSearch>()) {
    std::lock_guard lock(qs->previous_app_mutex);
    previous = std::exchange(qs->previous_app, std::nullopt);
  }
  shell::Window* w = RAZ_TRY(quick_search_window(app));
  RAZ_TRY_VOID(w->hide());
  if (restore && previous) {
    auto& desktop = app.desktop();
    // An application that has ended since is passed over silently. A failed activation is only
    // logged, because the window is already hidden and the event must still go out.
    if (desktop.app_running(*previous) && !desktop.activate_app(*previous))
      std::fprintf(stderr, "快捷搜索：无法恢复之前的应用焦点\n");
  }
  RAZ_TRY_VOID(app.emit_to(kQuickSearchWindow, kQuickSearchHiddenEvent, "null"));
  return {};
}

}  // namespace raz::app
