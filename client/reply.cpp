#include "client/reply.h"

#include <array>
#include <atomic>
#include <type_traits>
#include <utility>
#include <variant>

namespace raz::client {

namespace {

// The size of the last text written for each kind of reply: the next one of
// that kind starts with that much room (protocol::write_reserved).
std::array<std::atomic<std::size_t>, std::variant_size_v<protocol::Output>> g_last_size{};

}  // namespace

base::Result<std::string> response_to_json(protocol::Output output) {
  auto& last = g_last_size[output.index()];
  return std::visit(
      [&last](auto& alt) -> base::Result<std::string> {
        using A = std::decay_t<decltype(alt)>;
        if constexpr (std::is_same_v<A, protocol::output::Api>) {
          return std::move(alt.value.text);  // any JSON value, kept as read
        } else if constexpr (requires { alt.value; }) {
          static_assert(
              !requires { typename A::codec; }, "a payload with a codec of its own");
          return protocol::write_reserved(last, false,
                                          [&alt](protocol::Writer& w) { protocol::write_value(w, alt.value); });
        } else {
          return std::string("null");
        }
      },
      output);
}

}  // namespace raz::client
