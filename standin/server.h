// The service proper: a loopback TCP listener, one session per connection
// (hello/welcome with the token, then requests answered concurrently), the
// events that go with requests and state changes, and a stop on `shutdown`
// or a termination signal.
#pragma once

#include <filesystem>

#include "base/error.h"
#include "standin/knobs.h"

namespace raz::standin {

// Runs `service serve` for the data directory until it is told to stop.
// Gives the process exit code.
int serve(const std::filesystem::path& dir, const Knobs& knobs);

}  // namespace raz::standin
