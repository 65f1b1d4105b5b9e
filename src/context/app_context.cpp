/*
 * Assembles the window shell's context from build constants and one asset table. build_context
 * drives the rest: it checks the constants first, then fills the context from the small functions
 * above it, and a failed check or an unusable icon ends it with an error instead of a partial
 * context. The functions share no mutable state, so each can also be called by itself.
 */
#include "src/context/app_context.h"

#include <fmt/format.h>

#include "base/semver.h"
#include "protocol/json/writer.h"
#include "src/context/permissions.h"

namespace raz::app {

// The writer emits in call order, so a value must directly follow its key and both objects must be
// closed before the text is taken. The result has the shape
// {"pubkey":"...","requireSignedVersion":true,"windows":{"installMode":"passive"}}.
std::string updater_settings_json() {
  protocol::json::Writer w;
  w.begin_object();
  w.key("pubkey");
  w.string(kUpdaterPublicKey);
  w.key("requireSignedVersion");
  w.boolean(true);
  w.key("windows");
  w.begin_object();
  w.key("installMode");
  w.string("passive");
  w.end_object();
  w.end_object();
  return w.take();
}

shell::Identity identity() {
  // The fields are filled by position and all five are strings, so two swapped arguments would
  // still compile.
  return shell::Identity{std::string(kProductName), std::string(kVersion), std::string(kIdentifier),
                         std::string(kPackageName), std::string(kResourceFolder)};
}

std::vector<shell::WindowConfig> window_configs() {
  shell::WindowConfig main;
  main.label = kMainWindow;
  main.title = kMainTitle;
  main.url = "index.html";
  main.width = 1280;
  main.height = 850;
  main.min_width = 440;
  main.min_height = 600;
  main.center = false;
  main.resizable = true;
  main.visible = true;
  main.decorations = true;
  main.always_on_top = false;
  main.skip_taskbar = false;
  main.focus = true;
  main.title_bar = shell::TitleBarStyle::Overlay;
  main.hidden_title = true;

  shell::WindowConfig quick;
  quick.label = kQuickSearchWindow;
  quick.title = kQuickSearchTitle;
  // Both windows load the same page. The embedded look-up drops the query, so it serves
  // "/index.html" here too, and only the page itself can see the difference.
  quick.url = "index.html?quick-search";
  quick.width = 900;
  quick.height = 520;
  quick.center = true;
  quick.resizable = false;
  // The window starts hidden and appears only once something shows it.
  quick.visible = false;
  quick.decorations = false;
  quick.always_on_top = true;
  quick.skip_taskbar = true;
  quick.focus = true;
  quick.title_bar = shell::TitleBarStyle::Visible;
  quick.hidden_title = false;
  return {main, quick};
}

base::Result<shell::Image> default_window_icon(const AssetTable& table) {
  // Widening the first factor keeps the product out of 32-bit arithmetic. For 32 x 32 pixels it is
  // 32 * 32 * 4 = 4096 bytes.
  std::size_t expected = std::size_t(table.icon_width) * table.icon_height * 4;
  // A width of 0 with no pixels would match the expected 0 bytes, so the width is tested by
  // itself.
  if (table.icon_width == 0 || table.icon_rgba.size() != expected) {
    return base::fail(fmt::format("the embedded page icon has no usable pixels ({}x{}, {} bytes)", table.icon_width,
                                  table.icon_height, table.icon_rgba.size()));
  }
  shell::Image image;
  image.width = table.icon_width;
  image.height = table.icon_height;
  // The pixels are copied, so the image does not depend on the table's storage.
  image.rgba.assign(table.icon_rgba.begin(), table.icon_rgba.end());
  return image;
}

bool development_build() {
#ifdef RAZ_DEVELOPMENT_SERVER
  return true;
#else
  return false;
#endif
}

base::Result<shell::Context> build_context(const AssetTable& table) {
  // Both constants always parse; a failure is a defect of the build.
  RAZ_TRY(base::parse_semver(kVersion));
  if (shell::split_url(kDevelopmentUrl).scheme != "http") return base::fail("the development address does not parse");
  shell::Context context;
  context.identity = identity();
  context.windows = window_configs();
  context.default_window_icon = RAZ_TRY(default_window_icon(table));
  context.grants = interface_grants();
  context.plugin_settings.emplace("updater", updater_settings_json());
  if (development_build()) context.dev_url = std::string(kDevelopmentUrl);
  return context;
}

}  // namespace raz::app
