#include "client/reply.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <type_traits>
#include <utility>
#include <variant>

namespace raz::client {

namespace {

// The size of the last text written for each kind of reply: the next one of
// that kind starts with that much room, and a little more, instead of
// growing step by step (a run of large document replies). Without the
// extra room a reply of the same size outgrew its buffer by the few bytes
// that short values are written ahead with, and the string doubled: for a
// 16 MiB document a fresh 33 MiB mapping, faulted in page by page, at every
// reply. No more ahead than the largest frame.
constexpr std::size_t kMaxAhead = std::size_t{65} << 20;
std::array<std::atomic<std::size_t>, std::variant_size_v<protocol::Output>> g_last_size{};

template <class T>
base::Result<std::string> write_reserved(const T& value, std::atomic<std::size_t>& last) {
  protocol::Writer w;
  const std::size_t ahead = last.load(std::memory_order_relaxed);
  if (ahead > 0) w.reserve(ahead + ahead / 64 + 64);
  protocol::write_value(w, value);
  if (w.failed()) return base::fail(w.error());
  std::string text = w.take();
  // A small reply after a large one does not keep the large buffer.
  if (text.capacity() > 2 * text.size() + 4096) text.shrink_to_fit();
  last.store(std::min(text.size(), kMaxAhead), std::memory_order_relaxed);
  return text;
}

}  // namespace

base::Result<std::string> response_to_json(protocol::Output output) {
  auto& last = g_last_size[output.index()];
  return std::visit(
      [&last](auto& alt) -> base::Result<std::string> {
        using A = std::decay_t<decltype(alt)>;
        if constexpr (std::is_same_v<A, protocol::output::Api>) {
          return std::move(alt.value.text);  // any JSON value, kept as read
        } else if constexpr (requires { alt.value; }) {
          static_assert(!requires { typename A::codec; }, "a payload with a codec of its own");
          return write_reserved(alt.value, last);
        } else {
          return std::string("null");
        }
      },
      output);
}

}  // namespace raz::client
