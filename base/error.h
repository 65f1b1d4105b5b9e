// The one error type of the program: a message with the causes that led to
// it, shown as the message and its causes joined by ": ".
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/expected.h"

namespace raz::base {

class Error {
 public:
  Error() = default;
  explicit Error(std::string message) : message_(std::move(message)) {}

  const std::string& message() const { return message_; }
  const std::vector<std::string>& causes() const { return causes_; }

  // Adds an underlying cause, shown after the message.
  Error& caused_by(std::string cause) {
    causes_.push_back(std::move(cause));
    return *this;
  }
  // Wraps this error under a new leading message: "context: this".
  Error context(std::string message) const {
    Error e(std::move(message));
    e.causes_.push_back(message_);
    e.causes_.insert(e.causes_.end(), causes_.begin(), causes_.end());
    return e;
  }

  // The message and its causes joined by ": ".
  std::string to_string() const {
    std::string s = message_;
    for (const auto& c : causes_) {
      s += ": ";
      s += c;
    }
    return s;
  }

  friend bool operator==(const Error&, const Error&) = default;

 private:
  std::string message_;
  std::vector<std::string> causes_;
};

template <class T>
using Result = expected<T, Error>;

inline unexpected<Error> fail(std::string message) { return unexpected<Error>(Error(std::move(message))); }
inline unexpected<Error> fail(Error e) { return unexpected<Error>(std::move(e)); }

}  // namespace raz::base

// Evaluates a Result; on failure returns its error from the enclosing
// function, otherwise yields the value (GNU statement expression).
#define RAZ_TRY(expr)                                                                         \
  ({                                                                                          \
    auto&& raz_try_result_ = (expr);                                                          \
    if (!raz_try_result_) return ::raz::base::unexpected(std::move(raz_try_result_).error()); \
    std::move(raz_try_result_).value();                                                       \
  })

// For Result<void>: returns the error, yields nothing.
#define RAZ_TRY_VOID(expr)                                                                    \
  do {                                                                                        \
    auto&& raz_try_result_ = (expr);                                                          \
    if (!raz_try_result_) return ::raz::base::unexpected(std::move(raz_try_result_).error()); \
  } while (0)

// The same inside a coroutine, in declaration form (a statement expression
// cannot hold co_await or co_return):
//     RAZ_CO_TRY(auto text, read_frame(socket));   // awaits, then unwraps
//     RAZ_CO_CHECK(auto info, parse(text));        // unwraps a plain Result
//     RAZ_CO_TRY_VOID(write_frame(socket, f));     // awaits, value not needed
//     RAZ_CO_CHECK_VOID(check(info));              // the same for a plain Result
// Each is several statements: under an `if`, give it braces. The awaitable is made in a statement of its own before it
// is awaited, which keeps clear of the g++ 12 fault described in base/runtime.h.
#define RAZ_CONCAT_INNER_(a, b) a##b
#define RAZ_CONCAT_(a, b) RAZ_CONCAT_INNER_(a, b)
#define RAZ_CO_TRY(decl, expr) RAZ_CO_TRY_AS_(decl, expr, RAZ_CONCAT_(raz_co_try_, __COUNTER__))
#define RAZ_CO_TRY_AS_(decl, expr, id) \
  auto RAZ_CONCAT_(id, _job) = (expr); \
  RAZ_CO_CHECK_AS_(decl, co_await std::move(RAZ_CONCAT_(id, _job)), id)
#define RAZ_CO_CHECK(decl, expr) RAZ_CO_CHECK_AS_(decl, expr, RAZ_CONCAT_(raz_co_try_, __COUNTER__))
#define RAZ_CO_CHECK_AS_(decl, expr, id)                             \
  auto id = (expr);                                                  \
  if (!id) co_return ::raz::base::unexpected(std::move(id).error()); \
  decl = std::move(id).value()
#define RAZ_CO_TRY_VOID(expr) RAZ_CO_TRY_VOID_AS_(expr, RAZ_CONCAT_(raz_co_try_, __COUNTER__))
#define RAZ_CO_TRY_VOID_AS_(expr, id)  \
  auto RAZ_CONCAT_(id, _job) = (expr); \
  RAZ_CO_CHECK_VOID_AS_(co_await std::move(RAZ_CONCAT_(id, _job)), id)
#define RAZ_CO_CHECK_VOID(expr) RAZ_CO_CHECK_VOID_AS_(expr, RAZ_CONCAT_(raz_co_try_, __COUNTER__))
#define RAZ_CO_CHECK_VOID_AS_(expr, id) \
  auto id = (expr);                     \
  if (!id) co_return ::raz::base::unexpected(std::move(id).error())
