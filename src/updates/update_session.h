// The managed state of the update commands: whether a download or an
// install runs, and the verified update downloaded last. The lock is held
// only to read or change the two members, never across network or install
// work; `busy` keeps a second download or install out instead.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "src/updates/updater.h"

namespace raz::app {

struct DownloadedUpdate {
  updates::UpdateRecord update;
  // Shared with an install without copying.
  std::shared_ptr<const std::string> archive;
};

struct UpdateSession {
  std::mutex mutex;
  bool busy = false;
  std::optional<DownloadedUpdate> downloaded;
};

}  // namespace raz::app
