/*
 * Sets up the tray icon and carries out its menu choices. create_tray gathers one configuration: a
 * picture made by tray_image, the items from build_tray_menu and handle_menu_event as the
 * callback. A choice comes back to the callback as the item's id, so the menu and the handler must
 * keep using the same constants.
 */
#include "src/shell/tray/tray.h"

#include "protocol/locales/locales.h"
#include "src/shell/quick_search/quick_search_window.h"
#include "src/windows.h"

namespace raz::app {

base::Result<std::vector<shell::MenuItem>> build_tray_menu(std::string_view code) {
  const protocol::TrayLabels& labels = protocol::load_locale_registry().tray_labels(code);
  return std::vector<shell::MenuItem>{
      {std::string(kTrayQuickSearch), labels.quick_search, true},
      {std::string(kTrayOpen), labels.open, true},
      {std::string(kTrayQuit), labels.quit, true},
  };
}

shell::Image tray_image(const shell::Image& icon) {
  // Integer division: a 36-pixel width loses 4 on both sides and keeps 28, while a width under 8
  // loses nothing.
  std::uint32_t cut_x = icon.width / 8, cut_y = icon.height / 8;
  shell::Image out;
  out.width = icon.width - 2 * cut_x;
  out.height = icon.height - 2 * cut_y;
  out.rgba.reserve(std::size_t{out.width} * out.height * 4);
  for (std::uint32_t y = cut_y; y < cut_y + out.height; ++y) {
    for (std::uint32_t x = cut_x; x < cut_x + out.width; ++x) {
      std::size_t i = (std::size_t{y} * icon.width + x) * 4;
      // Pixel data shorter than width and height promise gives transparent pixels instead of a
      // read past the end.
      if (i + 3 >= icon.rgba.size()) {
        out.rgba.insert(out.rgba.end(), {0, 0, 0, 0});
        continue;
      }
      // Opaque black (red 0, alpha 255) stays fully opaque and red 255 becomes transparent; green
      // and blue play no part.
      unsigned red = icon.rgba[i], alpha = icon.rgba[i + 3];
      out.rgba.insert(out.rgba.end(), {0, 0, 0, static_cast<std::uint8_t>((255 - red) * alpha / 255)});
    }
  }
  return out;
}

void handle_menu_event(shell::App& app, const std::string& item_id) {
  if (item_id == kTrayOpen) {
    if (auto r = show_main_window(app); !r) report_app_error(app, r.error().to_string());
  } else if (item_id == kTrayQuit) {
    // Quitting is left to whoever listens for this event; nothing is closed here.
    emit_all(app, kQuitRequestedEvent, "null");
  } else if (item_id == kTrayQuickSearch) {
    if (auto r = toggle_quick_search(app); !r) report_app_error(app, r.error().to_string());
  }
}

base::Result<void> create_tray(shell::App& app) {
  const std::string& language = protocol::default_interface_language();
  shell::TrayConfig config;
  config.id = std::string(kTrayId);
  // A picture the tray cannot use leaves the icon empty.
  if (const auto& icon = app.context().default_window_icon; icon && icon->width && icon->height)
    config.icon = tray_image(*icon);
  config.icon_as_template = true;
  config.tooltip = std::string(kTrayTooltip);
  config.menu = RAZ_TRY(build_tray_menu(language));
  config.on_menu = handle_menu_event;
  return app.create_tray(std::move(config));
}

}  // namespace raz::app
