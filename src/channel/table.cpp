/*
 * Builds the list that ties the channel commands to their functions. Each entry gives the
 * command's name, the function, and then where each argument comes from: the calling window, the
 * shared state or a named key.
 */
#include "src/channel/documents.h"
#include "src/channel/folders.h"
#include "src/channel/publish_images.h"
#include "src/channel/site_commands.h"
#include "src/dispatcher/area_tables.h"

namespace raz::app {

std::vector<dispatch::Command> channel_commands() {
  using namespace dispatch;
  // The descriptors follow the function's parameters in order: for delete_site they fill `caller`,
  // `state`, `id` and `published`. The key strings are the names the arguments are looked up by,
  // so renaming one changes the command's interface. A function that returns an awaitable, such as
  // prepare_publish_images, is registered with async_command.
  return {
      // Carried out inside the dispatcher.
      sync_command("list_sites", channel::list_sites, CallingWindow{}, State<AppState>{"state"}),
      sync_command("save_site", channel::save_site, CallingWindow{}, State<AppState>{"state"},
                   Key<channel::Record>{"record"}),
      sync_command("delete_site", channel::delete_site, CallingWindow{}, State<AppState>{"state"},
                   Key<std::string>{"id"}, Key<bool>{"published"}),
      sync_command("channel_folder", channel::channel_folder, CallingWindow{}, Key<std::string>{"channel"},
                   Key<std::string>{"folder"}),
      async_command("prepare_publish_images", channel::prepare_publish_images, CallingWindow{},
                    State<AppState>{"state"}, Key<std::string>{"root"}, Key<std::string>{"path"},
                    Key<std::string>{"code"}, Key<std::string>{"body"},
                    Key<std::map<std::string, std::string>>{"known"}),
      async_command("save_channel_document", channel::save_channel_document, CallingWindow{},
                    Key<std::string>{"channel"}, Key<std::string>{"folder"}, Key<std::string>{"localPath"},
                    Key<std::string>{"name"}, Key<std::string>{"body"}, OptionalKey<std::string>{"previous"},
                    Key<std::string>{"origin"}, OptionalKey<std::string>{"credential"}),
  };
}

}  // namespace raz::app
