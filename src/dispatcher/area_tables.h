// The parts of the command table, one per area of the application.
#pragma once

#include <vector>

#include "src/dispatcher/command.h"

namespace raz::app {

// Quick search, links, the data directory and the other commands of the
// application shell.
std::vector<dispatch::Command> shell_commands();
// Files, documents, search, queries, conversations, notes, drafts,
// exploration, roots and indexing.
std::vector<dispatch::Command> library_commands();
// The command-line tool and the agent skills.
std::vector<dispatch::Command> cli_commands();
// Media previews, chat images, folder browsing and pickers, note imports
// and the web clipper.
std::vector<dispatch::Command> tools_commands();
// Share packages, the share service, share settings and history.
std::vector<dispatch::Command> share_commands();
// Channel site records, publishing images, subscription folders and
// subscribed documents.
std::vector<dispatch::Command> channel_commands();
// Settings, model and proxy tests, tool servers, the document converter,
// chat imports, the local API, online imports and agent artifacts.
std::vector<dispatch::Command> settings_commands();
// The update check, download and install.
std::vector<dispatch::Command> updates_commands();
// The settings backup: export and import.
std::vector<dispatch::Command> config_commands();

}  // namespace raz::app
