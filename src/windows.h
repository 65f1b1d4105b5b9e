// Window operations shared by the shell's callbacks and commands, and the
// emission of interface events from native code.
#pragma once

#include <string_view>

#include "base/error.h"
#include "shell/shell.h"

namespace raz::app {

inline constexpr std::string_view kQuitRequestedEvent = "quit-requested";

// Shows the window "main", takes it out of the minimised state and gives it
// the keyboard focus, stopping at the first step that fails.
base::Result<void> show_main_window(shell::App& app);

// Emits an event to every window; a failure to emit is one line
// "EVENT: ERROR" on standard error and nothing else.
void emit_all(shell::App& app, std::string_view event, std::string_view json_payload);
void emit_one(shell::App& app, std::string_view label, std::string_view event, std::string_view json_payload);

// "app-error" with the text as its payload, to every window.
void report_app_error(shell::App& app, std::string_view text);

}  // namespace raz::app
