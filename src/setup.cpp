#include "src/setup.h"

namespace raz::app {

base::Result<void> app_setup(shell::App&) {
  // The setup sequence (share-record pruning, the data directory, the
  // quick-search preferences and shortcut, the first-run check, the
  // command-line tool upkeep, the tray, `AppState`, the start-up task and
  // the service-event relay) joins here with the parts it needs.
  return {};
}

}  // namespace raz::app
