// Sleeping and time limits for tasks.
//
// with_timeout gives the awaited value, or nullopt when the time ran out
// first (for an awaitable without a value: true when it finished in time).
// A time-out is thus never confused with the awaitable's own results, even
// when those are optional or failures themselves.
//
// On a time-out the awaitable is cancelled and with_timeout returns once it
// has ended; it must therefore react to cancellation, as every Asio operation
// and every primitive of base/ does (run_blocking does not: see there).
#pragma once

#include <chrono>
#include <exception>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

#include "base/asio.h"
#include "base/clock.h"

namespace raz::base {

// Waits for `d`; a cancellation ends the wait early (as operation_aborted).
inline asio::awaitable<void> sleep_for(Clock::duration d) {
  asio::steady_timer timer(co_await asio::this_coro::executor, d);
  co_await timer.async_wait(asio::use_awaitable);
}

inline asio::awaitable<void> sleep_until(Clock::time_point t) {
  asio::steady_timer timer(co_await asio::this_coro::executor, t);
  co_await timer.async_wait(asio::use_awaitable);
}

namespace detail {

// The awaited value or the exception that ended it. Carrying the exception
// as a value keeps the race below from waiting on for the timer when the
// awaitable fails (the awaitable operators only count successes), and the
// box keeps them from flattening a variant value.
template <class T>
using Captured = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

template <class T>
struct Outcome {
  std::optional<Captured<T>> value;
  std::exception_ptr error;
};

template <class T>
asio::awaitable<Outcome<T>> capture(asio::awaitable<T> a) {
  Outcome<T> out;
  try {
    if constexpr (std::is_void_v<T>) {
      co_await std::move(a);
      out.value.emplace();
    } else {
      out.value.emplace(co_await std::move(a));
    }
  } catch (...) {
    out.error = std::current_exception();
  }
  co_return out;
}

// The outcome when `a` ended first (its exception rethrown), nullopt when
// the deadline came first.
template <class T>
asio::awaitable<std::optional<Outcome<T>>> race(asio::awaitable<T> a, Clock::time_point deadline) {
  using namespace asio::experimental::awaitable_operators;
  asio::steady_timer timer(co_await asio::this_coro::executor, deadline);
  auto first = capture(std::move(a));
  auto both = std::move(first) || timer.async_wait(asio::use_awaitable);
  auto r = co_await std::move(both);
  if (r.index() != 0) co_return std::nullopt;
  Outcome<T>& out = std::get<0>(r);
  if (out.error) std::rethrow_exception(out.error);
  co_return std::move(out);
}

}  // namespace detail

template <class T>
requires(!std::is_void_v<T>) asio::awaitable<std::optional<T>> with_deadline(asio::awaitable<T> a,
                                                                             Clock::time_point deadline) {
  auto raced = detail::race(std::move(a), deadline);
  std::optional<detail::Outcome<T>> r = co_await std::move(raced);
  if (!r) co_return std::nullopt;
  co_return std::move(r->value);
}

inline asio::awaitable<bool> with_deadline(asio::awaitable<void> a, Clock::time_point deadline) {
  auto raced = detail::race(std::move(a), deadline);
  auto r = co_await std::move(raced);
  co_return r.has_value();
}

template <class T>
requires(!std::is_void_v<T>) asio::awaitable<std::optional<T>> with_timeout(asio::awaitable<T> a, Clock::duration d) {
  return with_deadline(std::move(a), Clock::now() + d);
}

inline asio::awaitable<bool> with_timeout(asio::awaitable<void> a, Clock::duration d) {
  return with_deadline(std::move(a), Clock::now() + d);
}

}  // namespace raz::base
