#include "src/dispatcher/relay.h"

#include "client/service_client.h"

namespace raz::app {

asio::awaitable<base::Result<protocol::RawJson>> relay(std::shared_ptr<AppState> state, protocol::Operation op) {
  RAZ_CO_TRY(std::string reply, state->service().relay(std::move(op)));
  co_return protocol::RawJson{std::move(reply)};
}

asio::awaitable<base::Result<std::vector<protocol::Root>>> fetch_current_roots(std::shared_ptr<AppState> state) {
  // Read as the payload is: any reply whose payload reads as the roots.
  auto job = ask_payload(std::move(state), protocol::op::ListRoots{});
  co_return co_await std::move(job);
}

}  // namespace raz::app
