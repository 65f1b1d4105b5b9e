/*
 * Lists the commands that read, save and delete sites, for command_table() to append; each is
 * synchronous and takes the calling window and the application state ahead of its payload keys.
 */
#include "src/channel/site_commands.h"
#include "src/commands/tables.h"

namespace raz::app {

std::vector<dispatch::Command> channel_commands() {
  using namespace dispatch;
  return {
      // Carried out inside the dispatcher.
      sync_command("list_sites", channel::list_sites, CallingWindow{}, State<AppState>{"state"}),
      sync_command("save_site", channel::save_site, CallingWindow{}, State<AppState>{"state"},
                   Key<channel::Record>{"record"}),
      sync_command("delete_site", channel::delete_site, CallingWindow{}, State<AppState>{"state"},
                   Key<std::string>{"id"}, Key<bool>{"published"}),
  };
}

}  // namespace raz::app
