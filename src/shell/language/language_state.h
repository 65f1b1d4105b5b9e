// The interface language: what the interface was last told, and what the
// tray menu shows. The service's settings name the language; after every
// restored snapshot and every settings change the tray is relabelled when
// needed and the interface told of a new language.
#pragma once

#include <mutex>
#include <string>

#include "shell/shell.h"

namespace raz::app {

inline constexpr std::string_view kInterfaceLanguageChangedEvent = "interface-language-changed";

struct LanguageState {
  LanguageState();
  std::mutex mutex;
  std::string interface_language;
  std::string tray_language;
};

// Relabels the tray "main" when `code` differs from the tray's language (a
// failure is one line on standard error, and the next call tries again),
// then emits "interface-language-changed" with the code when the interface
// was told another language before. No lock is held across a shell call.
void rebuild_tray_menu(shell::App& app, LanguageState& state, const std::string& code);

}  // namespace raz::app
