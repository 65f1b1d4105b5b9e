// Value kinds shared by the integration records beyond those of the engine.
#pragma once

#include <type_traits>

#include "protocol/codec.h"

namespace raz::protocol {

// A value that is left out on writing while it holds its default `D`.
//
// The engine's omit_if_empty rule asks the member whether it is `empty()`;
// this wrapper answers "yes" exactly when it holds the default, so a field
// declared `default_empty(key, &R::m).omit_if_empty()` reads an absent key
// as `D` and writes only a value other than `D`.
template <class T, T D>
struct SkipDefault {
  T value = D;

  SkipDefault() = default;
  SkipDefault(T v) : value(v) {}        // NOLINT: implicit, reads like the value
  operator T() const { return value; }  // NOLINT
  bool empty() const { return value == D; }
};

template <class T, T D>
struct Codec<SkipDefault<T, D>> {
  static bool read(Element e, SkipDefault<T, D>& out, ReadCtx& c) { return Codec<T>::read(e, out.value, c); }
  static void write(const SkipDefault<T, D>& v, Writer& w) { Codec<T>::write(v.value, w); }
};

}  // namespace raz::protocol
