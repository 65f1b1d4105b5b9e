/*
 * Binds the share commands' names to their functions and says where each argument comes from: a
 * key of the call's JSON, the managed Shares or the application. Functions that return an
 * awaitable are registered as async.
 */
#include "src/dispatcher/area_tables.h"
#include "src/share/share_commands.h"
#include "src/share/share_network.h"

namespace raz::app {

std::vector<dispatch::Command> share_commands() {
  using namespace dispatch;
  // Bindings follow the order of the function's parameters. In receive_share both are strings, so
  // swapping "code" and "directory" would still compile.
  return {
      sync_command("close_share", close_share, Key<std::string>{"id"}, State<Shares>{"state"}),
      async_command("prepare_share", prepare_share, Key<std::string>{"path"}, State<Shares>{"state"}),
      async_command("upload_share", upload_share, Key<std::string>{"id"}, State<Shares>{"state"}),
      async_command("receive_share", receive_share, Key<std::string>{"code"}, Key<std::string>{"directory"}),
      async_command("cancel_share", cancel_share, Key<std::string>{"code"}),
      sync_command("get_share_settings", get_share_settings),
      sync_command("save_share_settings", save_share_settings, Key<client::share::ShareSettings>{"settings"}),
      sync_command("share_clipboard", share_clipboard, AppHandle{}),
      sync_command("get_share_history", get_share_history),
  };
}

}  // namespace raz::app
