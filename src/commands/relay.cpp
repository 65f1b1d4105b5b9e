#include "src/commands/relay.h"

#include "client/service_client.h"

namespace raz::app {

asio::awaitable<base::Result<protocol::RawJson>> relay(std::shared_ptr<AppState> state, protocol::Operation op) {
  auto job = client::relay_operation(state->service(), std::move(op));
  auto reply = co_await std::move(job);
  if (!reply) co_return base::fail(reply.error());
  co_return protocol::RawJson{std::move(*reply)};
}

}  // namespace raz::app
