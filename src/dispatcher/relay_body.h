// The body of a plain relay command: the command's payload arguments, in
// declaration order, fill the members of operation Op in the same order;
// the last argument is the application state. The operation goes to the
// service through the one relay and the service's answer comes back as it
// is.
//
//   async_command("get_note", RelayBody<op::GetNote>{}, Key<std::string>{"path"}, State<AppState>{"state"})
#pragma once

#include <cstddef>
#include <memory>
#include <tuple>
#include <utility>

#include "base/asio.h"
#include "base/error.h"
#include "protocol/codec.h"
#include "src/app_state.h"
#include "src/dispatcher/relay.h"

namespace raz::app::dispatch {

template <class Op>
struct RelayBody {
  template <class... A>
  asio::awaitable<base::Result<protocol::RawJson>> operator()(A&&... args) const {
    constexpr std::size_t n = sizeof...(A);
    static_assert(n >= 1, "the application state comes last");
    auto all = std::forward_as_tuple(std::forward<A>(args)...);
    return [&]<std::size_t... I>(std::index_sequence<I...>) {
      // Built here, outside any coroutine: the relay's own frame takes the
      // finished operation.
      return relay(std::get<n - 1>(std::move(all)), protocol::Operation(Op{std::get<I>(std::move(all))...}));
    }(std::make_index_sequence<n - 1>{});
  }
};

}  // namespace raz::app::dispatch
