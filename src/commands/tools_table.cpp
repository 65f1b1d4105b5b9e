// The desktop tools: media previews, chat images, folder browsing and
// pickers, note-import sessions and the web clipper.
#include <cstdint>
#include <string>
#include <vector>

#include "src/app_state.h"
#include "src/commands/tables.h"
#include "src/folder_picker/folder_picker.h"
#include "src/images/chat_images.h"
#include "src/media_preview/media_preview.h"

namespace raz::app {

std::vector<dispatch::Command> tools_commands() {
  using namespace dispatch;
  using Text = Key<std::string>;
  // Shared by the entries that work on the application state; browsing folders and listing their
  // locations do without it.
  const State<AppState> state{"state"};

  // The arguments stand in the order in which each body takes them. For browse_folders the path
  // may be left out of the payload, while showHidden is a required key, so a call without it is
  // refused.
  return {
      async_command("open_media_preview", open_media_preview, Text{"path"}, Text{"id"}, state,
                    State<Previews>{"previews"}),
      async_command("browse_folders", browse_folders, OptionalKey<std::string>{"path"}, Key<bool>{"showHidden"}),
      async_command("folder_locations", folder_locations),
      async_command("save_chat_image", save_chat_image, Text{"path"}, state),
      async_command("save_chat_image_data", save_chat_image_data, Text{"name"}, Text{"data"}, state),
  };
}

}  // namespace raz::app
