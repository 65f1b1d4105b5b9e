// The tray icon and its three-item menu: toggle quick search, show the main
// window, ask the interface to quit. The labels follow the interface
// language (the locale registry's tray labels).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "shell/shell.h"

namespace raz::app {

inline constexpr std::string_view kTrayId = "main";
inline constexpr std::string_view kTrayTooltip = "RAZ Zodu";
inline constexpr std::string_view kTrayQuickSearch = "raz-quick-search";
inline constexpr std::string_view kTrayOpen = "raz-open";
inline constexpr std::string_view kTrayQuit = "raz-quit";

// The menu in the language `code` (the default language's labels when the
// registry has no such code).
base::Result<std::vector<shell::MenuItem>> build_tray_menu(std::string_view code);

// The tray picture from the window icon: an eighth of the width and of the
// height cut from each side, then a black shape whose alpha is
// ((255 - red) * alpha) / 255.
shell::Image tray_image(const shell::Image& icon);

void handle_menu_event(shell::App& app, const std::string& item_id);

// Creates the tray "main" in the default interface language.
base::Result<void> create_tray(shell::App& app);

}  // namespace raz::app
