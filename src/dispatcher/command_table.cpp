// The command table: one entry per interface command, with its execution,
// its arguments in declaration order (payload keys in camelCase) and its
// body. A command joins the table when its body exists. Each area of the
// application lists its own commands.
#include "src/dispatcher/area_tables.h"
#include "src/dispatcher/dispatcher.h"

namespace raz::app {

std::vector<dispatch::Command> command_table() {
  using namespace dispatch;
  std::vector<Command> table;
  for (auto part : {shell_commands, library_commands, cli_commands, tools_commands, share_commands, channel_commands,
                    settings_commands, updates_commands, config_commands}) {
    auto more = part();
    table.insert(table.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
  }
  return table;
}

}  // namespace raz::app
