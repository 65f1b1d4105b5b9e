// The result type of every fallible call: std::expected where the standard
// library has it (g++ 12), and a small equivalent for compilers whose
// library lacks it (clang-14 builds the fuzz targets against libstdc++ 12,
// whose <expected> needs concepts that clang-14 does not have).
#pragma once

#include <version>

#if defined(__cpp_lib_expected)
#include <expected>
namespace raz::base {
using std::expected;
using std::unexpected;
}  // namespace raz::base
#else
#include <new>
#include <type_traits>
#include <utility>

namespace raz::base {

// Marks a value as an error, so that an expected whose T and E are the same type can still tell
// which of the two it is given.
template <class E>
class unexpected {
 public:
  explicit unexpected(E e) : e_(std::move(e)) {}
  E& error() & { return e_; }
  const E& error() const& { return e_; }
  E&& error() && { return std::move(e_); }

 private:
  E e_;
};
template <class E>
unexpected(E) -> unexpected<E>;

// Holds a T or an E in shared storage, with has_ telling which one is alive. The accessors don't
// look at has_, so a caller must test the object before it reads the value or the error.
template <class T, class E>
class expected {
 public:
  using value_type = T;
  using error_type = E;

  expected() requires std::is_default_constructible_v<T> : has_(true) { new (&v_) T(); }
  // Leaves out expected itself, because otherwise this template would be a better match than the
  // copy constructor for a non-const object.
  template <class U = T>
  requires(!std::is_same_v<std::remove_cvref_t<U>, expected> && std::is_constructible_v<T, U&&>) expected(U&& v)
      : has_(true) {
    new (&v_) T(std::forward<U>(v));
  }
  // Implicit, so a function can return an unexpected directly. G may differ from E as long as E
  // can be built from it.
  template <class G>
  expected(unexpected<G> u) : has_(false) {
    new (&e_) E(std::move(u).error());
  }
  expected(const expected& o) : has_(o.has_) {
    if (has_) new (&v_) T(o.v_);
    else new (&e_) E(o.e_);
  }
  // The source keeps its has_, since its moved-from member is still alive and its own destructor
  // must end the right one.
  expected(expected&& o) noexcept : has_(o.has_) {
    if (has_) new (&v_) T(std::move(o.v_));
    else new (&e_) E(std::move(o.e_));
  }
  expected& operator=(const expected& o) {
    if (this != &o) {
      destroy();
      has_ = o.has_;
      if (has_) new (&v_) T(o.v_);
      else new (&e_) E(o.e_);
    }
    return *this;
  }
  expected& operator=(expected&& o) noexcept {
    // On self-assignment, destroy() would end the very member about to be moved from.
    if (this != &o) {
      destroy();
      has_ = o.has_;
      if (has_) new (&v_) T(std::move(o.v_));
      else new (&e_) E(std::move(o.e_));
    }
    return *this;
  }
  ~expected() { destroy(); }

  bool has_value() const { return has_; }
  explicit operator bool() const { return has_; }
  T& value() & { return v_; }
  const T& value() const& { return v_; }
  T&& value() && { return std::move(v_); }
  T& operator*() & { return v_; }
  const T& operator*() const& { return v_; }
  T&& operator*() && { return std::move(v_); }
  T* operator->() { return &v_; }
  const T* operator->() const { return &v_; }
  E& error() & { return e_; }
  const E& error() const& { return e_; }
  E&& error() && { return std::move(e_); }
  template <class U>
  T value_or(U&& d) const& {
    return has_ ? v_ : static_cast<T>(std::forward<U>(d));
  }

 private:
  // Leaves neither member alive, so an assignment must construct one right afterwards.
  void destroy() {
    if (has_) v_.~T();
    else e_.~E();
  }
  bool has_;
  union {
    T v_;
    E e_;
  };
};

// Success carries nothing here, so no union is needed and the compiler's own copy and move
// suffice.
template <class E>
class expected<void, E> {
 public:
  using value_type = void;
  using error_type = E;
  expected() : has_(true) {}
  template <class G>
  expected(unexpected<G> u) : has_(false), e_(std::move(u).error()) {}
  bool has_value() const { return has_; }
  explicit operator bool() const { return has_; }
  void value() const {}
  void operator*() const {}
  E& error() & { return e_; }
  const E& error() const& { return e_; }
  E&& error() && { return std::move(e_); }

 private:
  bool has_;
  // Present on success too, which is why E must be default-constructible here.
  E e_{};
};

}  // namespace raz::base
#endif
