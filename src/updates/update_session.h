// The managed state of the update commands: whether a download or an
// install runs, and the verified update downloaded last. The lock is held
// only to read or change the two members, never across network or install
// work; `busy` keeps a second download or install out instead.
#pragma once

#include <filesystem>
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
  // Where the application was started from, taken when the session is made
  // at start-up and never again: an install and its retries replace that
  // installation, and the relaunch opens it.
  base::Result<std::filesystem::path> executable = updates::startup_executable();
};

}  // namespace raz::app
