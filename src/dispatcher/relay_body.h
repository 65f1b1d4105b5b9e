// The body of a plain relay command: the command's payload arguments, in
// declaration order, fill the members of operation Op in the same order;
// the last argument is the application state. The keys stay written in the
// table, where the interface's contract is read, rather than derived from
// Op's field table; a test holds every relay's keys to Op's fields (names in
// camelCase, in order), naming each exception. The operation goes to the
// service through the one relay and the service's answer comes back as it
// is.
//
//   async_command("get_note", RelayBody<op::GetNote>{}, Key<std::string>{"path"}, State<AppState>{"state"})
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "base/asio.h"
#include "base/error.h"
#include "protocol/codec.h"
#include "protocol/wire/operation.h"
#include "src/app_state.h"
#include "src/dispatcher/relay.h"

namespace raz::app::dispatch {

template <class Op>
struct RelayBody {
  // The argument fields of Op in declaration order (none for an operation
  // without arguments): the table's keys must name them in this order.
  static std::vector<std::string_view> relayed_fields() {
    std::vector<std::string_view> names;
    if constexpr (requires { protocol::RecordDef<Op>::fields; }) {
      std::apply([&names](const auto&... field) { (names.push_back(field.key), ...); },
                 protocol::RecordDef<Op>::fields);
    }
    return names;
  }

  template <class... A>
  asio::awaitable<base::Result<protocol::RawJson>> operator()(A&&... args) const {
    constexpr std::size_t n = sizeof...(A);
    static_assert(n >= 1, "the application state comes last");
    auto all = std::forward_as_tuple(std::forward<A>(args)...);
    return [&]<std::size_t... I>(std::index_sequence<I...>) {
      // Built here, outside any coroutine: the relay's own frame takes the
      // finished operation.
      return relay(std::get<n - 1>(std::move(all)), protocol::Operation(Op{std::get<I>(std::move(all))...}));
    }
    (std::make_index_sequence<n - 1>{});
  }
};

}  // namespace raz::app::dispatch
