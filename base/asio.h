// The one way this program includes Asio: standalone, without the deprecated
// interfaces, with C++20 coroutines. clang with libstdc++ has the standard
// <coroutine> but Asio only looks for it under GCC, so the support is stated
// here (and, for the whole build, by the raz_base target's definitions).
#pragma once

#ifndef ASIO_STANDALONE
#define ASIO_STANDALONE 1
#endif
#ifndef ASIO_NO_DEPRECATED
#define ASIO_NO_DEPRECATED 1
#endif
#if defined(__clang__) && defined(__cpp_impl_coroutine) && !defined(ASIO_HAS_CO_AWAIT)
#define ASIO_HAS_CO_AWAIT 1
#define ASIO_HAS_STD_COROUTINE 1
#endif

#include <asio.hpp>
#include <asio/experimental/awaitable_operators.hpp>

#if !defined(ASIO_HAS_CO_AWAIT)
#error "the asynchronous runtime needs C++20 coroutines"
#endif
