/*
 * Decides from the build records alone, without touching a service. A caller without the tool's
 * record may get ask_tool and then calls again with it.
 */
#include "client/service_choice.h"

namespace raz::client {

base::Result<ServiceStep> choose_service(const BuildInfo& own, const std::optional<BuildInfo>& running,
                                         const std::optional<BuildInfo>& tool) {
  const bool release = own.channel == kReleaseChannel;
  if (running) {
    RAZ_TRY_VOID(check_protocol_and_channel(*running, own));
    // A release build goes on even with an equal build, because the tool may be newer than what
    // runs.
    if (running->build_id == own.build_id && !release) return ServiceStep::reuse_running;
  }
  if (!tool) return ServiceStep::ask_tool;
  RAZ_TRY_VOID(check_build_compatibility(*tool, own));
  if (!running) return ServiceStep::start_new;
  if (!release) return ServiceStep::replace_running;
  auto running_version = RAZ_TRY(required_version(*running));
  auto tool_version = RAZ_TRY(required_version(*tool));
  auto order = RAZ_TRY(compare_versions(running_version, tool_version));
  // An equal or newer running service is kept, provided it passes the check below.
  if (order == std::weak_ordering::less) return ServiceStep::replace_running;
  RAZ_TRY_VOID(check_build_compatibility(*running, own));
  return ServiceStep::reuse_running;
}

}  // namespace raz::client
