// The command table: one entry per interface command, with its execution,
// its arguments in declaration order (payload keys in camelCase) and its
// body. A command joins the table when its body exists. Each area of the
// application lists its own commands.
#include "src/commands/app_commands.h"
#include "src/commands/tables.h"
#include "src/dispatcher/dispatcher.h"

namespace raz::app {

std::vector<dispatch::Command> command_table() {
  using namespace dispatch;
  std::vector<Command> table = {
      // Answered in place.
      sync_command("reveal_main_window", reveal_main_window, AppHandle{}),
      sync_command("quit_application", quit_application, AppHandle{}),
      sync_command("get_data_directory", get_data_directory, State<AppState>{"state"}),
      // Carried out inside the dispatcher.
      sync_command("close_share", close_share, Key<std::string>{"id"}, State<Shares>{"state"}),
      sync_command("close_media_preview", close_media_preview, Key<std::string>{"id"}, State<Previews>{"previews"}),
  };
  for (auto part : {shell_commands, library_commands, cli_commands, tools_commands, share_commands, channel_commands,
                    settings_commands, updates_commands, config_commands}) {
    auto more = part();
    table.insert(table.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
  }
  return table;
}

}  // namespace raz::app
