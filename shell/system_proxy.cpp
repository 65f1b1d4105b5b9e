/*
 * Keeps one process-wide reader callback behind a mutex and runs queries on a copy of it.
 */
#include "shell/system_proxy.h"

#include <mutex>

namespace raz::shell {
namespace {
std::mutex reader_mutex;
SystemProxyReader& installed() {
  static SystemProxyReader reader;
  return reader;
}
}  // namespace

base::Result<std::optional<SystemProxySettings>> read_system_proxy() {
  SystemProxyReader reader;
  {
    // Released before the reader runs, so a reader may itself install another without deadlocking.
    std::lock_guard lock(reader_mutex);
    reader = installed();
  }
  if (!reader) return std::optional<SystemProxySettings>{};
  return reader();
}

void set_system_proxy_reader(SystemProxyReader reader) {
  std::lock_guard lock(reader_mutex);
  installed() = std::move(reader);
}

}  // namespace raz::shell
