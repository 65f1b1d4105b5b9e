// The application's asynchronous runtime: created and started on first use
// (the first task that setup, a scheme handler or an asynchronous command
// starts) and kept for the life of the process.
#pragma once

#include "base/runtime.h"

namespace raz::app {

base::Runtime& runtime();

// Ends the runtime's event loop if it was ever started; tasks still
// suspended stay unfinished. Called once the window shell's loop has ended.
void stop_runtime();

}  // namespace raz::app
