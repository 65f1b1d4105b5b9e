// The arguments of a command, each read from one invocation in the
// command's declaration order:
//
//   Key<T>{"sourceRoot"}     a payload argument: the top-level key's value
//                            read as T by the record engine (interface path)
//   OptionalKey<T>{"limit"}  the same, none when absent or null
//   CallingWindow{}          the label of the window whose page called
//   AppHandle{}              the application
//   State<S>{"state"}        the managed state object of type S; the name
//                            serves only in the message when it is missing
//
// A reader gives its value or the whole message the invocation is rejected
// with; the first failing argument stops the reading.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include "base/expected.h"
#include "protocol/codec.h"
#include "shell/shell.h"
#include "src/dispatcher/messages.h"

namespace raz::app::dispatch {

template <class T>
using ArgResult = base::expected<T, std::string>;

inline base::unexpected<std::string> reject(std::string message) {
  return base::unexpected<std::string>(std::move(message));
}

// One invocation as the argument readers see it. The payload is parsed on
// the first look at a key, once.
class Call {
 public:
  Call(shell::App& app, const shell::Invocation& invocation) : app_(app), invocation_(invocation) {}
  Call(const Call&) = delete;
  Call& operator=(const Call&) = delete;

  shell::App& app() const { return app_; }
  std::string_view command() const { return invocation_.command; }
  std::string_view window() const { return invocation_.window; }
  bool bytes_payload() const { return invocation_.payload.is_bytes(); }

  // The value of the payload's top-level `key` (of a key given twice, the
  // later), or none: the key is absent or the payload is not an object.
  std::optional<protocol::json::Element> member(std::string_view key);

 private:
  shell::App& app_;
  const shell::Invocation& invocation_;
  // The thread's spare parser, held for the call: elements stay valid
  // while the call holds it.
  std::optional<protocol::ParserLease> parser_;
  std::optional<protocol::json::Element> root_;
};

// Reads one payload value as T on the interface path.
template <class T>
ArgResult<T> read_value(const Call& call, std::string_view key, protocol::json::Element value) {
  protocol::ReadCtx ctx(protocol::Style::parsed);
  T out{};
  if (!protocol::read_element(value, out, ctx)) {
    return reject(msg::invalid_args(key, call.command(), ctx.message()));
  }
  return out;
}

template <class T>
struct Key {
  using value_type = T;
  std::string_view key;

  ArgResult<T> read(Call& call) const {
    if (call.bytes_payload()) {
      return reject(msg::invalid_args(key, call.command(), msg::bytes_payload(call.command(), key)));
    }
    auto value = call.member(key);
    if (!value) return reject(msg::invalid_args(key, call.command(), msg::missing_key(call.command(), key)));
    return read_value<T>(call, key, *value);
  }
};

template <class T>
struct OptionalKey {
  using value_type = std::optional<T>;
  std::string_view key;

  ArgResult<std::optional<T>> read(Call& call) const {
    if (call.bytes_payload()) {
      return reject(msg::invalid_args(key, call.command(), msg::bytes_payload(call.command(), key)));
    }
    auto value = call.member(key);
    if (!value || value->is_null()) return std::optional<T>{};
    auto v = read_value<T>(call, key, *value);
    if (!v) return reject(std::move(v).error());
    return std::optional<T>(std::move(*v));
  }
};

// The calling window, by its label.
struct Caller {
  std::string label;
};

struct CallingWindow {
  using value_type = Caller;
  ArgResult<Caller> read(Call& call) const { return Caller{std::string(call.window())}; }
};

struct AppHandle {
  using value_type = std::reference_wrapper<shell::App>;
  ArgResult<value_type> read(Call& call) const { return std::ref(call.app()); }
};

template <class S>
struct State {
  using value_type = std::shared_ptr<S>;
  std::string_view name;

  ArgResult<value_type> read(Call& call) const {
    auto state = call.app().template state<S>();
    if (!state) return reject(msg::state_not_managed(name, call.command()));
    return state;
  }
};

template <class... A>
using Values = std::tuple<typename A::value_type...>;

namespace detail {

template <class... A, size_t... I>
ArgResult<Values<A...>> read_in_order(Call& call, const std::tuple<A...>& params, std::index_sequence<I...>) {
  std::tuple<std::optional<typename A::value_type>...> slots;
  std::string failure;
  // Left to right; && stops at the first failure.
  bool ok = ([&] {
    auto v = std::get<I>(params).read(call);
    if (!v) {
      failure = std::move(v).error();
      return false;
    }
    std::get<I>(slots).emplace(std::move(*v));
    return true;
  }() && ...);
  if (!ok) return reject(std::move(failure));
  return Values<A...>(std::move(*std::get<I>(slots))...);
}

}  // namespace detail

// Every argument of a command, in declaration order.
template <class... A>
ArgResult<Values<A...>> read_arguments(shell::App& app, const shell::Invocation& invocation,
                                       const std::tuple<A...>& params) {
  Call call(app, invocation);
  return detail::read_in_order(call, params, std::index_sequence_for<A...>{});
}

}  // namespace raz::app::dispatch
