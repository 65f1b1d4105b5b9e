// The stall watcher of test builds (base/runtime.h says what it reports;
// base/stall_watcher.cpp holds it). The runtime's one hook into it: each
// worker thread holds a WatchedWorker for its life. Only builds with
// ASIO_CUSTOM_HANDLER_TRACKING (RAZ_TEST_SEAMS) have it.
#pragma once

#if defined(ASIO_CUSTOM_HANDLER_TRACKING)

#include <memory>

namespace raz::base::detail {

struct WorkerRecord;

// For the life of a worker thread: its record, watched.
class WatchedWorker {
 public:
  WatchedWorker();
  ~WatchedWorker();
  WatchedWorker(const WatchedWorker&) = delete;
  WatchedWorker& operator=(const WatchedWorker&) = delete;

 private:
  std::shared_ptr<WorkerRecord> record_;
};

}  // namespace raz::base::detail

#endif
