// The desktop tools: media previews, chat images, folder browsing and
// pickers, note-import sessions and the web clipper.
#include <cstdint>
#include <string>
#include <vector>

#include "src/app_state.h"
#include "src/dispatcher/area_tables.h"
#include "src/tools/folder_picker/folder_picker.h"
#include "src/tools/images/chat_images.h"
#include "src/tools/media_preview/media_preview.h"
#include "src/tools/note_import/note_import.h"
#include "src/tools/web_clipper/web_clipper.h"

namespace raz::app {

// Builds the command list through which the interface reaches the desktop tools, pairing each wire
// name with a handler and with descriptions of its arguments. Arguments are matched by position,
// so the keys of a row follow the order of the handler's parameters; the strings are only the
// names used in the JSON. Handlers that return an awaitable go in through async_command, and plain
// results through sync_command. The note-import rows share one Imports registry:
// prepare_note_import files a session there and answers its number, later commands pass that
// number back, and close_note_import takes the session out.
std::vector<dispatch::Command> tools_commands() {
  using namespace dispatch;
  using Text = Key<std::string>;
  using OptText = OptionalKey<std::string>;
  using Session = Key<std::uint64_t>;
  const State<AppState> state{"state"};
  // The rows that open, use and close an import must all name this same registry, because a
  // session number means something only in the registry that prepare_note_import inserted it into.
  const State<Imports> imports{"imports"};

  // The string is the JSON key and need not match the C++ parameter: "applePath" fills the
  // apple_path parameter because it stands third in its row, after source and destination.
  return {
      sync_command("close_media_preview", close_media_preview, Text{"id"}, State<Previews>{"previews"}),
      async_command("open_media_preview", open_media_preview, Text{"path"}, Text{"id"}, state,
                    State<Previews>{"previews"}),
      // Note imports.
      async_command("prepare_note_import", prepare_note_import, Text{"source"}, OptText{"destination"},
                    OptText{"applePath"}, imports),
      sync_command("close_note_import", close_note_import, Key<std::uint64_t>{"session"}, imports),
      async_command("choose_note_import_folder", choose_note_import_folder, state),
      sync_command("open_full_disk_access", open_full_disk_access),
      async_command("query_apple_notes", query_apple_notes, Session{"session"}, Text{"sql"},
                    Key<std::vector<protocol::RawJson>>{"params"}, imports),
      async_command("read_apple_attachment", read_apple_attachment, Session{"session"}, Text{"account"}, Text{"path"},
                    imports),
      async_command("write_note_import_file", write_note_import_file, Session{"session"}, Text{"path"}, Text{"data"},
                    imports),
      async_command("read_note_import_files", read_note_import_files, Session{"session"}, imports),
      async_command("finish_note_import", finish_note_import, Session{"session"}, imports, state),
      // The web clipper.
      sync_command("get_web_clipper", get_web_clipper, state),
      async_command("export_web_clipper", export_web_clipper, Text{"browser"}, state),
      async_command("add_web_clipper_folder", add_web_clipper_folder, state),
      // Folders.
      async_command("browse_folders", browse_folders, OptionalKey<std::string>{"path"}, Key<bool>{"showHidden"}),
      async_command("folder_locations", folder_locations),
      async_command("save_chat_image", save_chat_image, Text{"path"}, state),
      async_command("save_chat_image_data", save_chat_image_data, Text{"name"}, Text{"data"}, state),
  };
}

}  // namespace raz::app
