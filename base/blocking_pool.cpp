#include "base/blocking_pool.h"

namespace raz::base {

void attach_blocking_pool(asio::execution_context& ctx, asio::thread_pool& pool) {
  if (asio::has_service<detail::BlockingPoolService>(ctx)) return;  // the first pool stays
  asio::make_service<detail::BlockingPoolService>(ctx, pool);
}

}  // namespace raz::base
