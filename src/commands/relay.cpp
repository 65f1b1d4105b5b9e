/*
 * Sends one operation to the service and wraps the reply text as raw JSON without parsing it here;
 * a failure goes back to the caller.
 */
#include "src/commands/relay.h"

#include "client/service_client.h"

namespace raz::app {

asio::awaitable<base::Result<protocol::RawJson>> relay(std::shared_ptr<AppState> state, protocol::Operation op) {
  RAZ_CO_TRY(std::string reply, client::relay_operation(state->service(), std::move(op)));
  co_return protocol::RawJson{std::move(reply)};
}

}  // namespace raz::app
