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
#define RAZ_TRY(expr)                                                  \
  ({                                                                   \
    auto&& raz_try_result_ = (expr);                                   \
    if (!raz_try_result_) return ::raz::base::unexpected(std::move(raz_try_result_).error()); \
    std::move(raz_try_result_).value();                                \
  })

// For Result<void>: returns the error, yields nothing.
#define RAZ_TRY_VOID(expr)                                             \
  do {                                                                 \
    auto&& raz_try_result_ = (expr);                                   \
    if (!raz_try_result_) return ::raz::base::unexpected(std::move(raz_try_result_).error()); \
  } while (0)
