// The platform's own backend of the window shell, for the program's entry
// point: on this platform the GTK one (shell/gtk), linked from
// raz_shell_gtk. Tests and tools build the headless backend instead.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "shell/shell.h"

namespace raz::shell {

// What the backend must settle before the toolkit starts (the renderer).
void prepare_native();

// Builds the application on the backend; `argv` is the program's arguments,
// argv[0] first.
Result<std::unique_ptr<App>> build_native(Builder builder, Context context, std::vector<std::string> argv);

}  // namespace raz::shell
