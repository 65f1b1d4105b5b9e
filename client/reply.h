// What the interface receives for a service reply: the payload alone, in
// exactly the form it has inside "data" on the wire (null for `unit`), as
// compact JSON text written straight from the record by its wire writer.
#pragma once

#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "base/error.h"
#include "protocol/results/output.h"
#include "protocol/wire/operation.h"

namespace raz::client {

// Compact JSON text of the reply's payload; the error text on failure.
base::Result<std::string> response_to_json(protocol::Output output);

// Native callers take the reply as a value: the payload of the kind of
// result operation `Op` is answered with (nothing for `unit`).
template <class Reply>
struct ReplyValue {
  using type = void;
};
template <class Reply>
requires requires(Reply r) { r.value; }
struct ReplyValue<Reply> {
  using type = decltype(Reply::value);
};
template <class Op>
using Answer = typename ReplyValue<typename protocol::OperationFacts<Op>::Reply>::type;

// What a reply of another kind than its operation's is refused with (the
// operation's name is its cause).
inline constexpr std::string_view kWrongReplyKind = "RAZ 服务返回了无效消息";

// The payload of `output` when it is of the kind `Op` is answered with.
template <class Op>
base::Result<Answer<Op>> answer_of(protocol::Output output) {
  using Facts = protocol::OperationFacts<Op>;
  auto* reply = std::get_if<typename Facts::Reply>(&output);
  if (reply == nullptr)
    return base::fail(base::Error(std::string(kWrongReplyKind)).caused_by(std::string(Facts::wire_name)));
  if constexpr (std::is_void_v<Answer<Op>>) {
    return {};
  } else {
    return std::move(reply->value);
  }
}

}  // namespace raz::client
