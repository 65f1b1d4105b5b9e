// The one way a command reaches the RAZ service: relay an operation through
// the application's service client and answer with the JSON value of the
// service's result, or its error text. Native code that needs the value
// asks instead: the reply comes back as the operation's own result type.
#pragma once

#include <memory>
#include <utility>
#include <vector>

#include "base/asio.h"
#include "base/error.h"
#include "client/reply.h"
#include "protocol/codec.h"
#include "protocol/wire/operation.h"
#include "src/app_state.h"

namespace raz::app {

// The pass-through of the interface's commands: the reply as JSON text.
asio::awaitable<base::Result<protocol::RawJson>> relay(std::shared_ptr<AppState> state, protocol::Operation op);

// The reply to `op` as a value: for op::ListRoots the roots, for
// op::AuthorizePath the path text, nothing for an operation answered with
// `unit`. The service's refusal is the error, as with relay; so is a reply
// of another kind than the operation's.
//
//   auto job = ask(state, protocol::op::GetSettings{});
//   RAZ_CO_TRY(protocol::Settings settings, std::move(job));
template <class Op>
asio::awaitable<base::Result<client::Answer<Op>>> ask(std::shared_ptr<AppState> state, Op op) {
  // The state is kept alive here for as long as its client is asked.
  auto job = state->service().ask(std::move(op));
  co_return co_await std::move(job);
}

// The service's roots (op::ListRoots).
asio::awaitable<base::Result<std::vector<protocol::Root>>> fetch_current_roots(std::shared_ptr<AppState> state);

}  // namespace raz::app
