// What the pages may call of the window shell's own plug-in commands. The
// application's own commands are not subject to this grant; a plug-in
// command it leaves out is refused by the shell with "Command {} not
// allowed by ACL" and does not run.
#pragma once

#include <span>
#include <string_view>
#include <vector>

#include "shell/shell.h"

namespace raz::app {

// The commands of one plug-in that the grant opens.
struct PluginGrant {
  std::string_view plugin;
  std::span<const std::string_view> commands;
};

// By plug-in: the default sets of the core plug-ins, four further window
// commands (close, minimize, start_dragging, toggle_maximize) and the
// dialog's open.
std::span<const PluginGrant> granted_plugins();

// "plugin:<plug-in>|<command>" for every granted command, in byte order of
// the keys, each for both windows.
std::vector<shell::PermissionGrant> interface_grants();

}  // namespace raz::app
