// One entry of the command table: the name, whether it runs on the main
// thread inside the dispatcher (sync) or as a task of its own on the
// asynchronous runtime (async), its arguments in declaration order, and its
// body. Argument reading, answering and their messages live here, once; a
// body receives typed values and returns its result:
//
//   base::Result<T> body(values...)                     synchronous
//   asio::awaitable<base::Result<T>> body(values...)    asynchronous
//
// T is written as JSON by the record engine (void answers null); a failure
// is answered as its message and causes joined by ": ".
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/error.h"
#include "protocol/codec.h"
#include "shell/shell.h"
#include "src/dispatcher/arguments.h"
#include "src/runtime.h"

namespace raz::app::dispatch {

enum class Execution { sync, async };

struct Command {
  std::string_view name;
  Execution execution;
  // Takes the invocation over and answers it, now or from its task.
  std::function<void(shell::App&, shell::Invocation)> start;
  // What the table says of it, for the table's own checks: the payload
  // keys it reads, in order, and for a plain relay the argument fields of
  // the operation they fill, in order.
  std::vector<std::string_view> keys = {};
  std::optional<std::vector<std::string_view>> relayed_fields = {};
};

namespace detail {

template <class... A>
std::vector<std::string_view> payload_keys(const A&... args) {
  std::vector<std::string_view> keys;
  auto add = [&keys](const auto& arg) {
    if constexpr (requires { arg.key; }) keys.push_back(arg.key);
  };
  (add(args), ...);
  return keys;
}

template <class Body>
Command described(Command c, const Body&, std::vector<std::string_view> keys) {
  c.keys = std::move(keys);
  if constexpr (requires { Body::relayed_fields(); }) c.relayed_fields = Body::relayed_fields();
  return c;
}

}  // namespace detail

template <class T>
void answer(shell::Answer& answer, base::Result<T> result) {
  if (!result) {
    answer.reject_message(result.error().to_string());
    return;
  }
  if constexpr (std::is_void_v<T>) {
    answer.resolve("null");
  } else {
    auto text = protocol::write_json(*result);
    if (!text) {
      answer.reject_message(msg::json_error(text.error().to_string()));
      return;
    }
    answer.resolve(std::move(*text));
  }
}

namespace detail {

template <class Body, class... A>
asio::awaitable<void> run_task(Body body, std::tuple<A...> params, shell::App* app, shell::Invocation invocation) {
  auto values = read_arguments(*app, invocation, params);
  if (!values) {
    invocation.answer.reject_message(values.error());
    co_return;
  }
  auto work = std::apply(body, std::move(*values));
  auto result = co_await std::move(work);
  answer(invocation.answer, std::move(result));
}

}  // namespace detail

template <class Body, class... A>
Command sync_command(std::string_view name, Body body, A... args) {
  return detail::described(
      Command{name, Execution::sync,
              [body, params = std::tuple<A...>(args...)](shell::App& app, shell::Invocation invocation) {
                auto values = read_arguments(app, invocation, params);
                if (!values) {
                  invocation.answer.reject_message(values.error());
                  return;
                }
                answer(invocation.answer, std::apply(body, std::move(*values)));
              }},
      body, detail::payload_keys(args...));
}

template <class Body, class... A>
Command async_command(std::string_view name, Body body, A... args) {
  return detail::described(
      Command{name, Execution::async,
              [name, body, params = std::tuple<A...>(args...)](shell::App& app, shell::Invocation invocation) {
                // Nothing waits for the task and nothing cancels it. The
                // command's name names it in the runtime's stall reports.
                runtime().spawn(detail::run_task(body, params, &app, std::move(invocation)), name);
              }},
      body, detail::payload_keys(args...));
}

}  // namespace raz::app::dispatch
