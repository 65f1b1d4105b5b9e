/*
 * Binds the names of the three update commands to their handlers, each with the readers for its
 * arguments. Download and install both take UpdateSession, the shared state through which a
 * downloaded archive reaches a later install.
 */
#include "src/dispatcher/area_tables.h"
#include "src/updates/update_commands.h"

namespace raz::app {

std::vector<dispatch::Command> updates_commands() {
  using namespace dispatch;
  return {
      async_command("check_app_update", check_app_update, Key<protocol::UpdateSettings>{"config"},
                    State<AppState>{"state"}),
      async_command("download_app_update", download_app_update, Key<protocol::UpdateSettings>{"config"},
                    Key<std::string>{"version"}, ChannelKey{"onProgress"}, State<AppState>{"state"},
                    State<UpdateSession>{"state"}),
      async_command("install_app_update", install_app_update, Key<std::string>{"version"},
                    State<UpdateSession>{"state"}, AppHandle{}),
  };
}

}  // namespace raz::app
