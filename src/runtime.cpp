#include "src/runtime.h"

#include <atomic>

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
    return r;
  }();
  return *rt;
}

void stop_runtime() {
  if (base::Runtime* r = started.load()) r->stop();
}

}  // namespace raz::app
