#include "src/setup.h"

#include <cstdlib>
#include <memory>

#include "client/service_client.h"
#include "src/app_state.h"
#include "src/runtime.h"

namespace raz::app {

namespace {

// Until the data directory's own resolution joins: the environment first,
// then the default folder under the XDG data home.
std::filesystem::path data_directory_for_now() {
  for (const char* name : {"RAZ_DATA_DIR", "RAZ_DESKTOP_DATA_DIR"})
    if (const char* v = std::getenv(name)) return v;
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg == '/')
    return std::filesystem::path(xdg) / "com.raz.desktop";
  const char* home = std::getenv("HOME");
  return std::filesystem::path(home ? home : "/") / ".local" / "share" / "com.raz.desktop";
}

}  // namespace

base::Result<void> app_setup(shell::App& app) {
  // The setup sequence (share-record pruning, the data directory, the
  // quick-search preferences and shortcut, the first-run check, the
  // command-line tool upkeep, the tray and the start-up task) joins here
  // with the parts it needs.
  auto resources = app.resource_dir();
  if (!resources) return base::fail(resources.error());
  auto state = std::make_shared<AppState>(app, data_directory_for_now(), *resources / "bin" / "raz", std::nullopt);
  app.manage(state);
  runtime().spawn(client::run_event_relay(state->service()));
  return {};
}

}  // namespace raz::app
