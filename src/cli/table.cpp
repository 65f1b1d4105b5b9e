// The commands of the command-line tool and the agent skills.
#include "src/cli/cli_commands.h"
#include "src/dispatcher/area_tables.h"

namespace raz::app {

// Gives a fresh list on each call; command_table() moves the entries out of it into the
// application's table.
std::vector<dispatch::Command> cli_commands() {
  using namespace dispatch;
  // One binding serves all the entries, since each body takes the application state as its last
  // parameter, after its payload keys.
  const State<AppState> state{"state"};
  return {
      async_command("get_cli_settings", get_cli_settings, state),
      async_command("save_cli_settings", save_cli_settings, Key<protocol::Access>{"access"}, state),
      async_command("install_cli_integration", install_cli_integration, Key<std::string>{"target"},
                    Key<bool>{"uninstall"}, state),
      async_command("download_cli_skill", download_cli_skill, Key<std::string>{"title"}, state),
      async_command("test_cli_connection", test_cli_connection, state),
  };
}

}  // namespace raz::app
