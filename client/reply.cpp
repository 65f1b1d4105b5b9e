#include "client/reply.h"

#include <type_traits>
#include <utility>

namespace raz::client {

base::Result<std::string> response_to_json(protocol::Output output) {
  return std::visit(
      [](auto& alt) -> base::Result<std::string> {
        using A = std::decay_t<decltype(alt)>;
        if constexpr (std::is_same_v<A, protocol::output::Api>) {
          return std::move(alt.value.text);  // any JSON value, kept as read
        } else if constexpr (requires { alt.value; }) {
          static_assert(!requires { typename A::codec; }, "a payload with a codec of its own");
          auto text = protocol::write_json(alt.value);
          if (!text) return base::fail(text.error().message());
          return std::move(*text);
        } else {
          return std::string("null");
        }
      },
      output);
}

}  // namespace raz::client
