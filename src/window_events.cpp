#include "src/window_events.h"

#include "src/context/app_context.h"
#include "src/shell/quick_search/quick_search_window.h"
#include "src/tools/note_import/imports.h"
#include "src/windows.h"

namespace raz::app {
namespace {

void report(shell::App& app, const base::Result<void>& r) {
  if (!r) report_app_error(app, r.error().to_string());
}

}  // namespace

void handle_window_event(shell::Window& window, shell::WindowEvent& event) {
  using Kind = shell::WindowEvent::Kind;
  shell::App& app = window.app();
  if (window.label() == kQuickSearchWindow) {
    if (event.kind == Kind::CloseRequested) {
      event.prevent_close();
      report(app, hide_quick_search_window(app, true));
    } else if (event.kind == Kind::Unfocused) {
      // Hiding takes the focus away too: that second loss changes nothing.
      auto visible = window.is_visible();
      if (!visible || *visible) report(app, hide_quick_search_window(app, false));
    }
    return;
  }
  if (event.kind == Kind::CloseRequested) {
    event.prevent_close();
    report(app, window.hide());
  }
}

void handle_run_event(shell::App& app, shell::RunEvent& event) {
  using Kind = shell::RunEvent::Kind;
  switch (event.kind) {
    case Kind::ExitRequested:
      if (!event.code) {
        event.prevent_exit();
        emit_all(app, kQuitRequestedEvent, "null");
      }
      break;
    case Kind::Reopen: report(app, show_main_window(app)); break;
    case Kind::Exit:
      // The process ends without dropping its state: the working folders
      // of import sessions still open (an Apple Notes session's holds a
      // copy of the user's notes) go now.
      if (auto imports = app.state<Imports>()) imports->end_all();
      break;
    case Kind::Ready: break;
  }
}

void handle_global_shortcut(shell::App& app, const shell::Accelerator&, shell::ShortcutState state) {
  if (state != shell::ShortcutState::Pressed) return;
  report(app, toggle_quick_search(app));
}

}  // namespace raz::app
