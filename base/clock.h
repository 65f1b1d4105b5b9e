// The clock of every time-out and deadline in the runtime.
#pragma once

#include <chrono>

namespace raz::base {

using Clock = std::chrono::steady_clock;

}  // namespace raz::base
