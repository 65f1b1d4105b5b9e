/*
 * A chosen result crosses from one window to the other through a single slot in the shared state.
 * Opening a result fills the slot and then sends an event without content, and the main window
 * answers by taking the slot's content. The slot's mutex is held only while the slot is touched.
 */
#include "src/shell/quick_search/commands.h"

#include "src/context/app_context.h"
#include "src/shell/quick_search/quick_search_window.h"
#include "src/windows.h"

namespace raz::app {

base::Result<QuickSearchSettings> get_quick_search(AppRef app) { return read_quick_search_settings(app); }

base::Result<void> save_quick_search(AppRef app, Preferences preferences) {
  return apply_quick_search_preferences(app, std::move(preferences));
}

base::Result<void> show_quick_search(AppRef app) {
  // The state is not used here. The check makes the command fail before setup has created it,
  // where the toggle alone would go on without it.
  RAZ_TRY(quick_search_state(app));
  return toggle_quick_search(app);
}

base::Result<void> hide_quick_search(AppRef app) {
  RAZ_TRY(quick_search_state(app));
  return hide_quick_search_window(app, true);
}

base::Result<void> open_quick_search_result(AppRef app, OpenRequest request) {
  auto qs = RAZ_TRY(quick_search_state(app));
  {
    std::lock_guard lock(qs->pending_request_mutex);
    qs->pending_request = std::move(request);
  }
  RAZ_TRY_VOID(hide_quick_search_window(app, false));
  RAZ_TRY_VOID(show_main_window(app));
  return app.get().emit_to(kMainWindow, kQuickSearchOpenEvent, "null");
}

base::Result<protocol::RawJson> take_quick_search_request(AppRef app) {
  auto qs = RAZ_TRY(quick_search_state(app));
  std::optional<OpenRequest> taken;
  {
    std::lock_guard lock(qs->pending_request_mutex);
    // Reading and emptying under one lock keeps two calls from both getting the request.
    taken = std::exchange(qs->pending_request, std::nullopt);
  }
  if (!taken) return protocol::RawJson{"null"};
  return protocol::RawJson{RAZ_TRY(protocol::write_json(*taken))};
}

base::Result<void> quick_search_main_ready(AppRef app) {
  auto qs = RAZ_TRY(quick_search_state(app));
  bool pending = false;
  {
    std::lock_guard lock(qs->pending_request_mutex);
    // Only the flag leaves the lock, so the event below is sent with the mutex free.
    pending = qs->pending_request.has_value();
  }
  if (!pending) return {};
  return app.get().emit_to(kMainWindow, kQuickSearchOpenEvent, "null");
}

}  // namespace raz::app
