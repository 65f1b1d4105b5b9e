// The commands of the settings backup. Both answer only the main window;
// the password is read like every other secret argument.
#include "src/config/backup_commands.h"
#include "src/dispatcher/area_tables.h"
#include "src/settings/arguments.h"

namespace raz::app {

std::vector<dispatch::Command> config_commands() {
  using namespace dispatch;
  using settings::SecretKey;
  const State<AppState> state{"state"};
  return {
      async_command("export_config", config::export_config, SecretKey<std::string>{"password"}, Key<bool>{"gallery"},
                    Key<bool>{"discover"}, Key<bool>{"discoverFirst"}, CallingWindow{}, state),
      async_command("import_config", config::import_config, Key<std::string>{"path"},
                    SecretKey<std::string>{"password"}, OptionalKey<config::Selection>{"selection"}, CallingWindow{},
                    state),
  };
}

}  // namespace raz::app
