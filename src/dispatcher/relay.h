// The one way a command reaches the RAZ service: relay an operation through
// the application's service client and answer with the JSON value of the
// service's result, or its error text. Native code that needs the value
// asks instead: the reply comes back as the operation's own result type.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <variant>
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

// For an operation of which only the success counts (op::AddRoot,
// op::SaveSettings...): whatever success the service answers is discarded;
// its refusal is the error, as with relay.
template <class Op>
asio::awaitable<base::Result<void>> tell(std::shared_ptr<AppState> state, Op op) {
  protocol::Operation whole = std::move(op);
  RAZ_CO_TRY_VOID(state->service().request(std::move(whole)));
  co_return base::Result<void>{};
}

// The reply's payload read as the value of `Op`'s reply: taken as it is
// from a reply of that kind, read with the value's JSON reader (on
// `path`) from a reply of any other kind, so that a payload that reads is
// taken and one that does not fails with the reader's text. For the callers
// that read the payload rather than rely on its kind.
template <class Op>
base::Result<client::Answer<Op>> read_answer(protocol::Output reply, protocol::ReadPath path) {
  if (std::holds_alternative<typename protocol::OperationFacts<Op>::Reply>(reply))
    return client::answer_of<Op>(std::move(reply));
  auto json = RAZ_TRY(client::response_to_json(std::move(reply)));
  return protocol::read_json<client::Answer<Op>>(json, path);
}

template <class Op>
asio::awaitable<base::Result<client::Answer<Op>>> ask_payload(std::shared_ptr<AppState> state, Op op,
                                                              protocol::ReadPath path = protocol::ReadPath::wire) {
  protocol::Operation whole = std::move(op);
  RAZ_CO_TRY(protocol::Output reply, state->service().request(std::move(whole)));
  co_return read_answer<Op>(std::move(reply), path);
}

// The service's roots (op::ListRoots), read from the payload.
asio::awaitable<base::Result<std::vector<protocol::Root>>> fetch_current_roots(std::shared_ptr<AppState> state);

}  // namespace raz::app
