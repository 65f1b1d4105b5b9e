#include "src/runtime.h"

#include <atomic>

namespace raz::app {
namespace {

std::atomic<base::Runtime*> started{nullptr};

// Ends the workers when the process exits, before the static objects that a
// handler may still read are destroyed: asio's error categories are made
// before this guard, so they are destroyed after it. A worker still busy
// after the limit is left to the end of the process.
struct WorkersEndAtExit {
  WorkersEndAtExit() {
    (void)asio::error::get_misc_category();
    (void)asio::error::get_netdb_category();
    (void)asio::error::get_addrinfo_category();
  }
  ~WorkersEndAtExit() {
    if (base::Runtime* r = started.load()) r->stop_and_join_for(std::chrono::seconds(2));
  }
};

}  // namespace

base::Runtime& runtime() {
  // Never destroyed: tasks may still hold it while the process ends.
  static WorkersEndAtExit guard;
  static base::Runtime* rt = [] {
    auto* r = new base::Runtime();
    r->start();
    started.store(r);
    return r;
  }();
  return *rt;
}

void stop_runtime() {
  if (base::Runtime* r = started.load()) r->stop();
}

}  // namespace raz::app
