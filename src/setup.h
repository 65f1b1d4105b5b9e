// The setup hook: the window shell calls it once, on the main thread, when
// the event loop is ready and both windows exist.
#pragma once

#include "base/error.h"
#include "shell/shell.h"

namespace raz::app {

base::Result<void> app_setup(shell::App& app);

}  // namespace raz::app
