/*
 * Binds the command names the interface calls to the functions that answer them. Each entry also
 * says where the function's arguments come from: the application handle, the managed state, or a
 * named key of the call's JSON arguments.
 */
#include "src/dispatcher/area_tables.h"
#include "src/shell/app_commands.h"
#include "src/shell/migration/migration.h"
#include "src/shell/quick_search/commands.h"

namespace raz::app {

std::vector<dispatch::Command> shell_commands() {
  using namespace dispatch;
  // The sources stand in the order of the function's parameters, so changing a signature means
  // changing its entry. For `save_quick_search` the handle comes first, then the value under
  // "preferences". The migration is the one asynchronous entry, since its function is a coroutine
  // that has to be awaited.
  return {
      // Answered in place.
      sync_command("reveal_main_window", reveal_main_window, AppHandle{}),
      sync_command("quit_application", quit_application, AppHandle{}),
      sync_command("get_data_directory", get_data_directory, State<AppState>{"state"}),
      sync_command("open_data_directory", open_data_directory, State<AppState>{"state"}),
      sync_command("open_about_link", open_about_link_command, Key<std::string>{"target"}, AppHandle{}),
      sync_command("open_external_link", open_external_link, Key<BorrowedText>{"url"}, AppHandle{}),
      // Quick search.
      sync_command("get_quick_search", get_quick_search, AppHandle{}),
      sync_command("save_quick_search", save_quick_search, AppHandle{}, Key<Preferences>{"preferences"}),
      sync_command("show_quick_search", show_quick_search, AppHandle{}),
      sync_command("hide_quick_search", hide_quick_search, AppHandle{}),
      sync_command("open_quick_search_result", open_quick_search_result, AppHandle{}, Key<OpenRequest>{"request"}),
      sync_command("take_quick_search_request", take_quick_search_request, AppHandle{}),
      sync_command("quick_search_main_ready", quick_search_main_ready, AppHandle{}),
      // The data directory's move.
      async_command("migrate_data_directory", migrate_data_directory, Key<std::string>{"directory"},
                    State<AppState>{"state"}),
  };
}

}  // namespace raz::app
