// Which service an application attaches to when it has no ready connection:
// the one already running, a new one started by the command-line tool, or a
// new one in place of the running one. The rules are kept apart from the
// waiting so that they read, and are tested, as a table.
#pragma once

#include <optional>

#include "base/error.h"
#include "client/endpoint.h"

namespace raz::client {

enum class ServiceStep {
  reuse_running,    // attach to the service that runs
  ask_tool,         // the rules need the command-line tool's build record
  start_new,        // no service runs: the tool starts one
  replace_running,  // stop the running service, then the tool starts one
};

// The next step for this program's build `own`, the running service's build
// (none when no service runs) and the command-line tool's build (none until
// asked). Fails with the text of the first rule that forbids going on; no
// failure leaves the running service changed.
//
// A running service of another protocol or channel is refused. One of the
// same build serves a development build as it is. Otherwise the tool must be
// able to serve this program; without a running service it starts one. A
// development build replaces whatever runs; a release build replaces a
// service whose version is older than the tool's and otherwise attaches to
// it when it can serve this program.
base::Result<ServiceStep> choose_service(const BuildInfo& own, const std::optional<BuildInfo>& running,
                                         const std::optional<BuildInfo>& tool);

}  // namespace raz::client
