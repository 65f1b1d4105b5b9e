// The managed state of the update commands: whether an update operation
// runs and the update downloaded so far. The update cycle fills in
// `DownloadedUpdate`.
#pragma once

#include <memory>
#include <mutex>

namespace raz::app {

class DownloadedUpdate;

struct UpdateSession {
  std::mutex mutex;
  bool running = false;
  std::shared_ptr<DownloadedUpdate> downloaded;
};

}  // namespace raz::app
