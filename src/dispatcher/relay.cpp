#include "src/dispatcher/relay.h"

#include "client/service_client.h"

namespace raz::app {

asio::awaitable<base::Result<protocol::RawJson>> relay(std::shared_ptr<AppState> state, protocol::Operation op) {
  RAZ_CO_TRY(std::string reply, state->service().relay(std::move(op)));
  co_return protocol::RawJson{std::move(reply)};
}

}  // namespace raz::app
