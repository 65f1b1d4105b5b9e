// The codecs of the basic kinds: text, booleans, integers of each width,
// floats, JSON kept as read, and file-system paths.
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "protocol/codec/context.h"

namespace raz::protocol {

// Converts single JSON values to C++ values and back. Each read looks at the element's kind, fills
// `out` and returns true, or reports through the ReadCtx and returns false; each write hands the
// value to the Writer. The integer codecs inherit one template that differs only in its type and
// in the word its errors use. UsizeCodec is an alias, not a specialisation, because
// Codec<uint64_t> is already taken, so a field has to ask for it.
template <>
struct Codec<std::string> {
  static bool read(Element e, std::string& out, ReadCtx& c) {
    std::string_view s;
    // get() returns an error code, so a true condition here means the element was not a string.
    if (e.get_string().get(s)) return fail_type(c, e, "a string");
    out.assign(s);
    return true;
  }
  static void write(const std::string& v, Writer& w) { w.text(v); }
};

template <>
struct Codec<bool> {
  static bool read(Element e, bool& out, ReadCtx& c) {
    // value_unsafe() skips the error check, so the kind must be tested first.
    if (e.type() != ElementType::BOOL) return fail_type(c, e, "a boolean");
    out = e.get_bool().value_unsafe();
    return true;
  }
  static void write(bool v, Writer& w) { w.boolean(v); }
};

// Unsigned and signed integers, checked against their width. `Name` is the
// word type errors use ("u8" ... "usize").
template <class T, const char* Name>
struct IntCodec {
  static bool read(Element e, T& out, ReadCtx& c) {
    switch (e.type()) {
      case ElementType::INT64: {
        int64_t v = e.get_int64().value_unsafe();
        if constexpr (std::is_unsigned_v<T>) {
          // The sign test must come first: -1 cast to uint64_t becomes 2^64-1, which is not above
          // the u64 maximum and would pass. For u8, 255 passes and 300 fails.
          if (v < 0 || static_cast<uint64_t>(v) > std::numeric_limits<T>::max())
            return c.fail(msg::invalid_value(msg::integer(v), Name));
        }
        out = static_cast<T>(v);
        return true;
      }
      case ElementType::UINT64: {
        uint64_t v = e.get_uint64().value_unsafe();
        // simdjson reports UINT64 only for integers too large for int64_t, so 2^63 fails for i64
        // and fits u64.
        if (v > static_cast<uint64_t>(std::numeric_limits<T>::max()))
          return c.fail(msg::invalid_value(msg::integer(v), Name));
        out = static_cast<T>(v);
        return true;
      }
      default: return fail_type(c, e, Name);
    }
  }
  static void write(T v, Writer& w) {
    if constexpr (std::is_unsigned_v<T>) w.u64(v);
    else w.i64(v);
  }
};

namespace kind {
// Named arrays, because a string literal cannot be a template argument.
inline constexpr char u8[] = "u8";
inline constexpr char u16[] = "u16";
inline constexpr char u32[] = "u32";
inline constexpr char u64[] = "u64";
inline constexpr char usize[] = "usize";
inline constexpr char i64[] = "i64";
inline constexpr char i32[] = "i32";
}  // namespace kind

template <>
struct Codec<uint8_t> : IntCodec<uint8_t, kind::u8> {};
template <>
struct Codec<uint16_t> : IntCodec<uint16_t, kind::u16> {};
template <>
struct Codec<uint32_t> : IntCodec<uint32_t, kind::u32> {};
template <>
struct Codec<uint64_t> : IntCodec<uint64_t, kind::u64> {};
template <>
struct Codec<int64_t> : IntCodec<int64_t, kind::i64> {};
template <>
struct Codec<int32_t> : IntCodec<int32_t, kind::i32> {};
// An unsigned 64-bit field that type errors name "usize".
using UsizeCodec = IntCodec<uint64_t, kind::usize>;

template <>
struct Codec<double> {
  static bool read(Element e, double& out, ReadCtx& c) {
    switch (e.type()) {
      case ElementType::DOUBLE: out = e.get_double().value_unsafe(); return true;
      // JSON such as 1 parses as an integer, so integers are accepted too; beyond 2^53 the
      // conversion may round.
      case ElementType::INT64: out = static_cast<double>(e.get_int64().value_unsafe()); return true;
      case ElementType::UINT64: out = static_cast<double>(e.get_uint64().value_unsafe()); return true;
      default: return fail_type(c, e, "f64");
    }
  }
  static void write(double v, Writer& w) { w.f64(v); }
};

// Any JSON value, held as validated compact text.
struct RawJson {
  // The default is itself valid JSON, so an untouched value can be written.
  std::string text = "null";
  friend bool operator==(const RawJson&, const RawJson&) = default;
};
template <>
struct Codec<RawJson> {
  static bool read(Element e, RawJson& out, ReadCtx&) {
    out.text = json::to_compact(e);
    return true;
  }
  static void write(const RawJson& v, Writer& w) { w.raw(v.text); }
};

// A file-system path: any bytes in memory, and only valid UTF-8 on the wire.
struct FsPath {
  std::string bytes;
  friend bool operator==(const FsPath&, const FsPath&) = default;
  friend auto operator<=>(const FsPath&, const FsPath&) = default;
};
bool is_valid_utf8(std::string_view s);
template <>
struct Codec<FsPath> {
  static bool read(Element e, FsPath& out, ReadCtx& c) {
    std::string_view s;
    if (e.get_string().get(s)) return fail_type(c, e, "path string");
    out.bytes.assign(s);
    return true;
  }
  static void write(const FsPath& v, Writer& w) {
    if (!is_valid_utf8(v.bytes)) {
      w.fail(std::string(msg::kInvalidUtf8Path));
      // A null still takes the value's place, so a key already written is not left without one.
      w.null_value();
      return;
    }
    w.string(v.bytes);
  }
};

}  // namespace raz::protocol
