#include "src/runtime.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "base/shutdown.h"

namespace raz::app {
namespace {

std::atomic<base::Runtime*> started{nullptr};

// One worker per core, two at least and four at most. The runtime's tasks
// mostly wait (for the service, for timers, for their jobs on the blocking
// pool, where blocking work runs); every idle worker past a few only adds
// wake-ups: each step handed to the runtime wakes a sleeping worker, and
// that worker wakes the next while steps remain. On a 15-core machine, 64
// relayed requests in flight went through at 1.6 times the rate with four
// workers as with fifteen.
std::size_t worker_count() {
  return std::clamp<std::size_t>(std::thread::hardware_concurrency(), 2, 4);
}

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
