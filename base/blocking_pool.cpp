/*
 * Ties a pool to an execution context as its service, and ends that service's jobs by polling
 * their count.
 */
#include "base/blocking_pool.h"

#include <thread>

namespace raz::base {

void attach_blocking_pool(asio::execution_context& ctx, asio::thread_pool& pool) {
  if (asio::has_service<detail::BlockingPoolService>(ctx)) return;  // the first pool stays
  asio::make_service<detail::BlockingPoolService>(ctx, pool);
}

namespace detail {

bool BlockingPoolService::end_jobs(std::chrono::steady_clock::time_point until) {
  // Set before busy_ is read, while enter() raises busy_ before reading ending_: a racing job is
  // either counted or refused.
  ending_.store(true);
  while (busy_.load() > 0) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace detail

}  // namespace raz::base
