// What the application does on window, run and global-shortcut events.
// Closing a window only hides it; the quick-search window also hides when
// it loses the focus. A quit the user asks for through the system is held
// back and handed to the interface as "quit-requested"; the interface ends
// the process with `quit_application`, whose exit carries a code and goes
// ahead. A second launch shows the main window again.
#pragma once

#include "shell/shell.h"

namespace raz::app {

void handle_window_event(shell::Window& window, shell::WindowEvent& event);
void handle_run_event(shell::App& app, shell::RunEvent& event);
void handle_global_shortcut(shell::App& app, const shell::Accelerator& shortcut, shell::ShortcutState state);

}  // namespace raz::app
