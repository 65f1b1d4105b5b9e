#include "src/runtime.h"

#include <atomic>
#include <chrono>

#include "base/shutdown.h"

namespace raz::app {
namespace {

std::atomic<base::Runtime*> started{nullptr};

// Two workers, whatever the number of cores. The runtime's tasks mostly
// wait (for the service, for timers, for their jobs on the blocking pool,
// where blocking work runs), and each step handed to the runtime wakes a
// sleeping worker, which wakes the next while steps remain: every worker
// past the second only added wake-ups and contended locks. With 64 relayed
// requests in flight on a 15-core machine, four workers went through
// 27-32k per second, two 35-50k (and fifteen, in an earlier build, a third
// of what four did). The second worker keeps the runtime going while a
// command holds the other for a while (the interface text of a large reply).
std::size_t worker_count() { return 2; }

}  // namespace

base::Runtime& runtime() {
  // Never destroyed: tasks may still run while the process ends.
  static base::Runtime* rt = [] {
    auto* r = new base::Runtime(worker_count());
    r->start();
    started.store(r);
    // Its workers end before the static objects their handlers may read;
    // one still busy after the limit is left to the end of the process.
    base::on_shutdown([r] { r->stop_and_join_for(std::chrono::seconds(2)); });
    return r;
  }();
  return *rt;
}

void stop_runtime() {
  if (base::Runtime* r = started.load()) r->stop();
}

}  // namespace raz::app
