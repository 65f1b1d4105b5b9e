/*
 * Tracks under one mutex the language the tray shows and the one the interface was last told, and
 * updates each on its own. The tray comes first, but its failure does not keep the interface from
 * being told.
 */
#include "src/shell/language/language_state.h"

#include <cstdio>

#include "protocol/locales/locales.h"
#include "src/shell/tray/tray.h"
#include "src/windows.h"

namespace raz::app {

LanguageState::LanguageState()
    : interface_language(protocol::default_interface_language()),
      tray_language(protocol::default_interface_language()) {}

void rebuild_tray_menu(shell::App& app, LanguageState& state, const std::string& code) {
  bool relabel;
  {
    std::lock_guard lock(state.mutex);
    relabel = state.tray_language != code;
  }
  if (relabel && app.has_tray(kTrayId)) {
    auto replaced = [&]() -> base::Result<void> {
      auto menu = RAZ_TRY(build_tray_menu(code));
      return app.set_tray_menu(kTrayId, std::move(menu));
    }();
    if (replaced) {
      std::lock_guard lock(state.mutex);
      state.tray_language = code;
    } else {
      std::fprintf(stderr, "Could not update the tray menu: %s\n", replaced.error().to_string().c_str());
    }
  }
  {
    std::lock_guard lock(state.mutex);
    // Test and update share one lock, so when two calls bring the same new code, only one emits
    // the event.
    if (state.interface_language == code) return;
    state.interface_language = code;
  }
  emit_all(app, kInterfaceLanguageChangedEvent, shell::json_string(code));
}

}  // namespace raz::app
