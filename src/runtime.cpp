#include "src/runtime.h"

#include <atomic>
#include <chrono>

#include "base/shutdown.h"

namespace raz::app {
namespace {

std::atomic<base::Runtime*> started{nullptr};

}  // namespace

base::Runtime& runtime() {
  // Never destroyed: tasks may still run while the process ends.
  static base::Runtime* rt = [] {
    auto* r = new base::Runtime();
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
