// The largest single allocation a piece of work makes, for tests that bound
// what a reader or a copy may ask of the heap at once. The header replaces
// the global operators new and delete, so one source file of a test
// program includes it, and no other.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace raz::test_support {

namespace detail {
inline std::atomic<bool> watching{false};
inline std::atomic<std::size_t> largest{0};

inline void note(std::size_t n) {
  if (!watching.load(std::memory_order_relaxed)) return;
  std::size_t seen = largest.load(std::memory_order_relaxed);
  while (n > seen && !largest.compare_exchange_weak(seen, n)) {
  }
}
}  // namespace detail

// Runs `work` and gives the largest single allocation made while it ran,
// on any thread.
template <class F>
std::size_t largest_allocation(F&& work) {
  detail::largest = 0;
  detail::watching = true;
  work();
  detail::watching = false;
  return detail::largest.load();
}

}  // namespace raz::test_support

// The replacements below pair malloc with free themselves: the compiler,
// which sees a replaced operator new inlined beside free, is told so.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t n) {
  raz::test_support::detail::note(n);
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n) {
  raz::test_support::detail::note(n);
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
// The nothrow forms too (simdjson allocates its buffers with them): every
// form that allocates here must be freed here, or a sanitizer's allocator
// sees memory it never handed out.
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  raz::test_support::detail::note(n);
  return std::malloc(n ? n : 1);
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
  raz::test_support::detail::note(n);
  return std::malloc(n ? n : 1);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
#pragma GCC diagnostic pop
