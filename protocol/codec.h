// The record engine: one generic reader and one generic writer that walk a
// record's declared field table, and the codecs of every value kind.
//
// A record is declared once:
//
//   template <> struct RecordDef<Root> {
//     static constexpr std::string_view expecting = "struct Root";
//     static inline const auto fields = std::tuple{
//         required("path", &Root::path), ...};
//   };
//
// and every reading path, message and writing rule follows from the table.
// A record with a record default also declares `static Root defaults();`.
//
// Reading happens in one of three styles, which differ only where the
// messages and accepted forms of the wire, the interface and JSON text
// differ: a buffered part of a service frame, a parsed JSON value (keys
// given twice keep the last value) and JSON text (failures carry a
// position).
#pragma once

#include <array>
#include <bitset>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "protocol/json/document.h"
#include "protocol/json/writer.h"
#include "protocol/messages.h"

namespace raz::protocol {

using json::Element;
using json::ElementType;
using json::Writer;

enum class Style : uint8_t {
  buffered,  // a buffered part of a service frame
  parsed,    // a parsed JSON value (interface command arguments)
  text,      // JSON text (the settings backup file)
};

// The state of one read: its style, the path to the value being read, and
// the first failure.
class ReadCtx {
 public:
  static constexpr uint32_t kMaxPath = 160;

  explicit ReadCtx(Style style) : style_(style), collapse_(style == Style::parsed) {}

  Style style() const { return style_; }
  // Keys given twice in the source were already collapsed to the last one.
  bool collapsed() const { return collapse_; }

  void push(uint32_t index) {
    if (depth_ < kMaxPath) path_[depth_] = index;
    ++depth_;
  }
  void pop() { --depth_; }

  // Records the failure (the first one wins) and returns false.
  bool fail(std::string message, bool at_end = false) {
    if (!failed_) {
      failed_ = true;
      message_ = std::move(message);
      fail_path_.assign(path_.begin(), path_.begin() + std::min(depth_, kMaxPath));
      fail_at_end_ = at_end;
    }
    return false;
  }
  bool failed() const { return failed_; }
  const std::string& message() const { return message_; }
  const std::vector<uint32_t>& fail_path() const { return fail_path_; }
  bool fail_at_end() const { return fail_at_end_; }

  // Switches the style for the reads inside one scope: the fields of a
  // tagged variant are read from a buffered copy on every path.
  class StyleScope {
   public:
    StyleScope(ReadCtx& c, Style s) : c_(c), saved_(c.style_) { c.style_ = s; }
    ~StyleScope() { c_.style_ = saved_; }
    StyleScope(const StyleScope&) = delete;
    StyleScope& operator=(const StyleScope&) = delete;

   private:
    ReadCtx& c_;
    Style saved_;
  };

 private:
  Style style_;
  bool collapse_;
  uint32_t depth_ = 0;
  std::array<uint32_t, kMaxPath> path_{};
  bool failed_ = false;
  std::string message_;
  std::vector<uint32_t> fail_path_;
  bool fail_at_end_ = false;
};

// Declarations to specialise.
template <class T>
struct Codec;  // static bool read(Element, T&, ReadCtx&); static void write(const T&, Writer&)
template <class R>
struct RecordDef;
template <class E>
struct EnumDef;
template <class V>
struct TaggedDef;

// ---------------------------------------------------------------------------
// Shared failure helpers.

// A value of the wrong kind. A parsed JSON value (interface arguments, and
// what was buffered from one) names null "unit value"; the wire and JSON
// text name it "null".
inline bool fail_type(ReadCtx& c, Element e, std::string_view expecting) {
  if (c.collapsed() && e.is_null()) return c.fail(msg::invalid_type("unit value", expecting));
  return c.fail(msg::invalid_type(json::describe(e), expecting));
}

// An array holding more elements than the record has fields.
inline bool fail_surplus(ReadCtx& c, size_t total, size_t count) {
  switch (c.style()) {
    case Style::buffered:
      return c.fail(msg::invalid_length(total, msg::elements_in_sequence(count)), true);
    case Style::parsed:
      return c.fail(msg::invalid_length(total, "fewer elements in array"), true);
    case Style::text:
      c.push(static_cast<uint32_t>(count));
      c.fail("trailing characters");
      c.pop();
      return false;
  }
  return false;
}

// ---------------------------------------------------------------------------
// Basic kinds.

template <>
struct Codec<std::string> {
  static bool read(Element e, std::string& out, ReadCtx& c) {
    std::string_view s;
    if (e.get_string().get(s)) return fail_type(c, e, "a string");
    out.assign(s);
    return true;
  }
  static void write(const std::string& v, Writer& w) { w.string(v); }
};

template <>
struct Codec<bool> {
  static bool read(Element e, bool& out, ReadCtx& c) {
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
          if (v < 0 || static_cast<uint64_t>(v) > std::numeric_limits<T>::max())
            return c.fail(msg::invalid_value(msg::integer(v), Name));
        }
        out = static_cast<T>(v);
        return true;
      }
      case ElementType::UINT64: {
        uint64_t v = e.get_uint64().value_unsafe();
        if (v > static_cast<uint64_t>(std::numeric_limits<T>::max()))
          return c.fail(msg::invalid_value(msg::integer(v), Name));
        out = static_cast<T>(v);
        return true;
      }
      default:
        return fail_type(c, e, Name);
    }
  }
  static void write(T v, Writer& w) {
    if constexpr (std::is_unsigned_v<T>) w.u64(v);
    else w.i64(v);
  }
};

namespace kind {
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
      case ElementType::INT64: out = static_cast<double>(e.get_int64().value_unsafe()); return true;
      case ElementType::UINT64: out = static_cast<double>(e.get_uint64().value_unsafe()); return true;
      default: return fail_type(c, e, "f64");
    }
  }
  static void write(double v, Writer& w) { w.f64(v); }
};

// Any JSON value, held as validated compact text.
struct RawJson {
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
      w.null_value();
      return;
    }
    w.string(v.bytes);
  }
};

// ---------------------------------------------------------------------------
// Containers.

template <class ElemCodec, class T>
struct ListCodec {
  static bool read(Element e, std::vector<T>& out, ReadCtx& c) {
    simdjson::dom::array arr;
    if (e.get_array().get(arr)) return fail_type(c, e, "a sequence");
    out.clear();
    // Never reserve more than 1 MiB of elements ahead, whatever the size.
    constexpr size_t cap = std::max<size_t>(1, (1u << 20) / sizeof(T));
    out.reserve(std::min(arr.size(), cap));
    uint32_t i = 0;
    for (Element v : arr) {
      c.push(i++);
      if (!ElemCodec::read(v, out.emplace_back(), c)) return false;
      c.pop();
    }
    return true;
  }
  static void write(const std::vector<T>& v, Writer& w) {
    w.begin_array();
    for (const auto& item : v) ElemCodec::write(item, w);
    w.end_array();
  }
};
template <class T>
struct Codec<std::vector<T>> : ListCodec<Codec<T>, T> {};

// A map from text: members stored by key (the later of a repeated key wins)
// and written in ascending byte order of the keys.
template <class ValCodec, class T>
struct MapCodec {
  static bool read(Element e, std::map<std::string, T>& out, ReadCtx& c) {
    simdjson::dom::object obj;
    if (e.get_object().get(obj)) return fail_type(c, e, "a map");
    out.clear();
    uint32_t i = 0;
    for (auto m : obj) {
      c.push(i++);
      T item{};
      if (!ValCodec::read(m.value, item, c)) return false;
      out.insert_or_assign(std::string(m.key), std::move(item));
      c.pop();
    }
    return true;
  }
  static void write(const std::map<std::string, T>& v, Writer& w) {
    w.begin_object();
    for (const auto& [k, item] : v) {
      w.key(k);
      ValCodec::write(item, w);
    }
    w.end_object();
  }
};
template <class T>
struct Codec<std::map<std::string, T>> : MapCodec<Codec<T>, T> {};

// null means unset; anything else is read as T.
template <class InnerCodec, class T>
struct OptionalCodec {
  static bool read(Element e, std::optional<T>& out, ReadCtx& c) {
    if (e.is_null()) {
      out.reset();
      return true;
    }
    T v{};
    if (!InnerCodec::read(e, v, c)) return false;
    out = std::move(v);
    return true;
  }
  static void write(const std::optional<T>& v, Writer& w) {
    if (v) InnerCodec::write(*v, w);
    else w.null_value();
  }
};
template <class T>
struct Codec<std::optional<T>> : OptionalCodec<Codec<T>, T> {};

// Codec composition for field overrides: Opt<UsizeCodec>, List<UsizeCodec>.
template <class Inner>
struct Opt {
  template <class T>
  static bool read(Element e, std::optional<T>& out, ReadCtx& c) {
    return OptionalCodec<Inner, T>::read(e, out, c);
  }
  template <class T>
  static void write(const std::optional<T>& v, Writer& w) {
    OptionalCodec<Inner, T>::write(v, w);
  }
};
template <class Inner>
struct List {
  template <class T>
  static bool read(Element e, std::vector<T>& out, ReadCtx& c) {
    return ListCodec<Inner, T>::read(e, out, c);
  }
  template <class T>
  static void write(const std::vector<T>& v, Writer& w) {
    ListCodec<Inner, T>::write(v, w);
  }
};

// ---------------------------------------------------------------------------
// Records.

enum class Absent : uint8_t {
  required,        // "missing field `key`"
  record_default,  // the value of the record's default
  field_default,   // the field's own default
  optional,        // unset; in the array form the element must still be there
  default_none,    // unset; in the array form the element may be missing
};

enum class WriteRule : uint8_t {
  always,         // optional values are written as null when unset
  omit_if_unset,  // optional values
  omit_if_empty,  // texts, lists and maps of no entries
  only_if_true,   // booleans
};

template <class R, class M, class C>
struct Field {
  using record_type = R;
  using member_type = M;
  using codec = C;

  std::string_view key;
  M R::*member;
  Absent absent;
  WriteRule write = WriteRule::always;
  M (*make_default)() = nullptr;

  Field omit_if_unset() const {
    Field f = *this;
    f.write = WriteRule::omit_if_unset;
    return f;
  }
  Field omit_if_empty() const {
    Field f = *this;
    f.write = WriteRule::omit_if_empty;
    return f;
  }
  Field only_if_true() const {
    Field f = *this;
    f.write = WriteRule::only_if_true;
    return f;
  }
  // Reads and writes the member with another codec (UsizeCodec, Opt<...>).
  template <class C2>
  Field<R, M, C2> as() const {
    return {key, member, absent, write, make_default};
  }
};

template <class R, class M>
Field<R, M, Codec<M>> required(std::string_view key, M R::*m) {
  return {key, m, Absent::required};
}
template <class R, class M>
Field<R, M, Codec<M>> defaulted(std::string_view key, M R::*m) {
  return {key, m, Absent::record_default};
}
template <class R, class M>
Field<R, M, Codec<M>> field_default(std::string_view key, M R::*m, M (*make)()) {
  return {key, m, Absent::field_default, WriteRule::always, make};
}
// A field that takes M{} (false, 0, "", [], {}) when absent.
template <class R, class M>
Field<R, M, Codec<M>> default_empty(std::string_view key, M R::*m) {
  return {key, m, Absent::field_default, WriteRule::always, +[] { return M{}; }};
}
template <class R, class M>
Field<R, M, Codec<M>> optional(std::string_view key, M R::*m) {
  return {key, m, Absent::optional};
}
template <class R, class M>
Field<R, M, Codec<M>> default_none(std::string_view key, M R::*m) {
  return {key, m, Absent::default_none};
}

// A variant of a tagged enumeration that has no fields derives from this
// and needs no field table of its own.
struct UnitVariant {
  friend bool operator==(const UnitVariant&, const UnitVariant&) = default;
};

template <class R>
  requires std::is_base_of_v<UnitVariant, R>
struct RecordDef<R> {
  static inline const auto fields = std::tuple{};
};

template <class T>
concept Record = requires { RecordDef<T>::fields; };
template <class R>
concept HasRecordDefault = requires { RecordDef<R>::defaults(); };

template <class F>
bool should_write(const F& f, const typename F::member_type& v) {
  switch (f.write) {
    case WriteRule::always: return true;
    case WriteRule::omit_if_unset:
      if constexpr (requires { v.has_value(); }) return v.has_value();
      return true;
    case WriteRule::omit_if_empty:
      if constexpr (requires { v.empty(); }) return !v.empty();
      else if constexpr (requires { v->empty(); }) return v.has_value() && !v->empty();
      return true;
    case WriteRule::only_if_true:
      if constexpr (std::is_same_v<typename F::member_type, bool>) return v;
      return true;
  }
  return true;
}

// How a record names itself in messages: "struct Root", or as the fields
// of a tagged variant, "struct variant ConversionStorage::Custom".
struct Naming {
  std::string_view full;          // used when set
  std::string_view enum_name;     // else "struct variant E::V"
  std::string_view variant_wire;  // wire name of V
  std::string text() const {
    if (!full.empty()) return std::string(full);
    return "struct variant " + std::string(enum_name) + "::" + msg::camel(variant_wire);
  }
};

template <class R>
struct RecordCodec {
  using Def = RecordDef<R>;
  using Fields = std::remove_cvref_t<decltype(Def::fields)>;
  static constexpr size_t N = std::tuple_size_v<Fields>;

  static constexpr bool object_only() {
    if constexpr (requires { Def::object_only; }) return Def::object_only;
    return false;
  }
  static constexpr bool deny_unknown() {
    if constexpr (requires { Def::deny_unknown; }) return Def::deny_unknown;
    return false;
  }
  static Naming own_naming() {
    if constexpr (requires { Def::expecting; }) return Naming{Def::expecting, {}, {}};
    return Naming{"struct record", {}, {}};
  }

  static R make_start() {
    if constexpr (HasRecordDefault<R>) return Def::defaults();
    else return R{};
  }

  template <size_t I>
  static bool read_one(Element e, R& out, ReadCtx& c) {
    const auto& f = std::get<I>(Def::fields);
    using F = std::remove_cvref_t<decltype(f)>;
    return F::codec::read(e, out.*(f.member), c);
  }

  // Gives a field that was not read its absent value; false when it has
  // none (a required field, or an optional one missing from an array).
  template <size_t I>
  static bool absent_one(R& out, bool in_array) {
    const auto& f = std::get<I>(Def::fields);
    switch (f.absent) {
      case Absent::required: return false;
      case Absent::record_default: return true;  // `out` started as the default
      case Absent::field_default: out.*(f.member) = f.make_default(); return true;
      case Absent::optional:
        if (in_array) return false;
        [[fallthrough]];
      case Absent::default_none:
        if constexpr (requires { (out.*(f.member)).reset(); }) (out.*(f.member)).reset();
        return true;
    }
    return true;
  }

  using ReadFn = bool (*)(Element, R&, ReadCtx&);
  using AbsentFn = bool (*)(R&, bool);

  template <size_t... I>
  static const std::array<ReadFn, N>& readers_impl(std::index_sequence<I...>) {
    static constexpr std::array<ReadFn, N> r{&read_one<I>...};
    return r;
  }
  template <size_t... I>
  static const std::array<AbsentFn, N>& absents_impl(std::index_sequence<I...>) {
    static constexpr std::array<AbsentFn, N> r{&absent_one<I>...};
    return r;
  }
  static const std::array<ReadFn, N>& readers() { return readers_impl(std::make_index_sequence<N>{}); }
  static const std::array<AbsentFn, N>& absents() { return absents_impl(std::make_index_sequence<N>{}); }

  static const std::array<std::string_view, N>& keys() {
    static const std::array<std::string_view, N> k = [] {
      std::array<std::string_view, N> out{};
      size_t i = 0;
      std::apply([&](const auto&... f) { ((out[i++] = f.key), ...); }, Def::fields);
      return out;
    }();
    return k;
  }

  // The field index of a key, trying `hint` first: records mostly arrive
  // with their members in declaration order.
  static int index_of(std::string_view key, size_t hint) {
    if (hint < N && keys()[hint] == key) return static_cast<int>(hint);
    return index_of(key);
  }

  // The field index of a key, or -1.
  static int index_of(std::string_view key) {
    const auto& k = keys();
    if constexpr (N <= 12) {
      for (size_t i = 0; i < N; ++i)
        if (k[i] == key) return static_cast<int>(i);
      return -1;
    } else {
      static const std::unordered_map<std::string_view, int> map = [] {
        std::unordered_map<std::string_view, int> m;
        const auto& kk = keys();
        for (size_t i = 0; i < N; ++i) m.emplace(kk[i], static_cast<int>(i));
        return m;
      }();
      auto it = map.find(key);
      return it == map.end() ? -1 : it->second;
    }
  }

  // Reads the fields from an object; `skip_key` names a member that belongs
  // to an enclosing tag and is not a field.
  static bool read_object(simdjson::dom::object obj, R& out, ReadCtx& c, const Naming& naming,
                          std::string_view skip_key = {}) {
    (void)naming;
    std::bitset<N == 0 ? 1 : N> seen;
    if (!c.collapsed()) {
      uint32_t i = 0;
      size_t hint = 0;
      for (auto m : obj) {
        uint32_t pos = i++;
        int idx = index_of(m.key, hint);
        if (idx >= 0) hint = static_cast<size_t>(idx) + 1;
        if (idx < 0) {
          if constexpr (deny_unknown()) {
            if (m.key != skip_key) {
              c.push(pos);
              c.fail(msg::unknown_field(m.key, keys()));
              c.pop();
              return false;
            }
          }
          continue;
        }
        if (seen[idx]) {
          c.push(pos);
          c.fail(msg::duplicate_field(m.key));
          c.pop();
          return false;
        }
        seen[idx] = true;
        c.push(pos);
        if (!readers()[idx](m.value, out, c)) return false;
        c.pop();
      }
    } else {
      // Keys given twice were collapsed by the parse: each field takes the
      // value of the last member with its key, at the place of the first.
      std::array<Element, N == 0 ? 1 : N> last{};
      for (auto m : obj) {
        int idx = index_of(m.key);
        if (idx < 0) {
          if constexpr (deny_unknown()) {
            if (m.key != skip_key) return c.fail(msg::unknown_field(m.key, keys()));
          }
          continue;
        }
        last[idx] = m.value;
        seen[idx] = true;
      }
      std::bitset<N == 0 ? 1 : N> done;
      for (auto m : obj) {
        int idx = index_of(m.key);
        if (idx < 0 || done[idx]) continue;
        done[idx] = true;
        if (!readers()[idx](last[idx], out, c)) return false;
      }
    }
    for (size_t i = 0; i < N; ++i) {
      if (seen[i]) continue;
      if (!absents()[i](out, false)) return c.fail(msg::missing_field(keys()[i]), true);
    }
    return true;
  }

  // Reads the fields from the elements of an array from `start` on.
  static bool read_array(simdjson::dom::array arr, R& out, ReadCtx& c, const Naming& naming, size_t start = 0) {
    size_t total = arr.size();
    size_t given = total > start ? total - start : 0;
    size_t i = 0;
    uint32_t pos = 0;
    for (Element v : arr) {
      if (pos++ < start) continue;
      if (i >= N) return fail_surplus_at(c, given, static_cast<uint32_t>(start));
      c.push(static_cast<uint32_t>(start + i));
      if (!readers()[i](v, out, c)) return false;
      c.pop();
      ++i;
    }
    for (; i < N; ++i) {
      if (!absents()[i](out, true)) return c.fail(msg::invalid_length(i, msg::struct_with(naming.text(), N)), true);
    }
    return true;
  }

  static bool fail_surplus_at(ReadCtx& c, size_t given, uint32_t start) {
    if (c.style() == Style::text) {
      c.push(start + static_cast<uint32_t>(N));
      c.fail("trailing characters");
      c.pop();
      return false;
    }
    return fail_surplus(c, given, N);
  }

  static bool read_named(Element e, R& out, ReadCtx& c, const Naming& naming) {
    if (e.type() == ElementType::OBJECT) {
      out = make_start();
      return read_object(e.get_object().value_unsafe(), out, c, naming);
    }
    if (e.type() == ElementType::ARRAY && !object_only()) {
      out = make_start();
      return read_array(e.get_array().value_unsafe(), out, c, naming);
    }
    return fail_type(c, e, naming.text());
  }

  static bool read(Element e, R& out, ReadCtx& c) { return read_named(e, out, c, own_naming()); }

  // The members alone, inside an object the caller opened.
  static void write_members(const R& v, Writer& w) {
    std::apply(
        [&](const auto&... f) {
          (
              [&] {
                using F = std::remove_cvref_t<decltype(f)>;
                const auto& m = v.*(f.member);
                if (!should_write(f, m)) return;
                w.key(f.key);
                F::codec::write(m, w);
              }(),
              ...);
        },
        Def::fields);
  }
  static void write(const R& v, Writer& w) {
    w.begin_object();
    write_members(v, w);
    w.end_object();
  }
};

template <Record R>
struct Codec<R> : RecordCodec<R> {};

// ---------------------------------------------------------------------------
// Plain enumerations.

template <class V>
struct Name {
  std::string_view name;
  V value;
  bool written = true;  // false for input-only aliases
};

// EnumDef<E>::names: every accepted name in declaration order (aliases
// beside the variant they stand for); a value is written as its first
// written name.
template <class E>
concept PlainEnum = requires { EnumDef<E>::names; };

template <class E>
struct EnumCodec {
  using Def = EnumDef<E>;
  static constexpr size_t K = std::tuple_size_v<std::remove_cvref_t<decltype(Def::names)>>;

  static const std::array<std::string_view, K>& all_names() {
    static const std::array<std::string_view, K> n = [] {
      std::array<std::string_view, K> out{};
      for (size_t i = 0; i < K; ++i) out[i] = Def::names[i].name;
      return out;
    }();
    return n;
  }

  static bool lookup(std::string_view name, E& out, ReadCtx& c) {
    for (const auto& n : Def::names) {
      if (n.name == name) {
        out = n.value;
        return true;
      }
    }
    return c.fail(msg::unknown_variant(name, all_names()));
  }

  static bool read(Element e, E& out, ReadCtx& c) {
    if (e.type() == ElementType::STRING) return lookup(e.get_string().value_unsafe(), out, c);
    if (e.type() == ElementType::OBJECT) {
      auto obj = e.get_object().value_unsafe();
      if (obj.size() != 1) {
        if (c.style() == Style::text) return c.fail("expected value", obj.size() == 0);
        return c.fail(msg::invalid_value("map", "map with a single key"));
      }
      auto m = *obj.begin();
      c.push(0);
      if (!lookup(m.key, out, c)) return false;
      Element v = m.value;
      bool unit = v.is_null() ||
                  (c.style() == Style::buffered && v.type() == ElementType::OBJECT &&
                   v.get_object().value_unsafe().size() == 0);
      if (!unit) return fail_type(c, v, "unit");
      c.pop();
      return true;
    }
    if (c.style() == Style::text) return c.fail("expected value");
    return fail_type(c, e, "string or map");
  }

  static std::string_view name_of(E v) {
    for (const auto& n : Def::names)
      if (n.written && n.value == v) return n.name;
    return {};
  }
  static void write(E v, Writer& w) { w.string(name_of(v)); }
};

template <PlainEnum E>
struct Codec<E> : EnumCodec<E> {};

// ---------------------------------------------------------------------------
// Tagged enumerations, held as std::variant<Alt...>. Each alternative is a
// record (no fields: a unit variant) or a newtype: a struct with
// `static constexpr bool newtype = true;` and one member `value`.

enum class Tagging : uint8_t { internal, adjacent, external };

template <class A>
concept Newtype = requires { A::newtype; };

template <class A>
struct AltCodec;
template <class R>
struct InlineRecord;

template <class V>
struct TaggedCodec;

template <class... Alts>
struct TaggedCodec<std::variant<Alts...>> {
  using V = std::variant<Alts...>;
  using Def = TaggedDef<V>;
  static constexpr size_t M = sizeof...(Alts);
  static constexpr size_t K = std::tuple_size_v<std::remove_cvref_t<decltype(Def::names)>>;

  static const std::array<std::string_view, K>& all_names() {
    static const std::array<std::string_view, K> n = [] {
      std::array<std::string_view, K> out{};
      for (size_t i = 0; i < K; ++i) out[i] = Def::names[i].name;
      return out;
    }();
    return n;
  }
  static std::string_view wire_name(size_t index) {
    for (const auto& n : Def::names)
      if (n.written && n.value == index) return n.name;
    return {};
  }
  static int index_of(std::string_view name) {
    if constexpr (K <= 16) {
      for (const auto& n : Def::names)
        if (n.name == name) return static_cast<int>(n.value);
      return -1;
    } else {
      static const std::unordered_map<std::string_view, int> map = [] {
        std::unordered_map<std::string_view, int> m;
        for (const auto& n : Def::names) m.emplace(n.name, static_cast<int>(n.value));
        return m;
      }();
      auto it = map.find(name);
      return it == map.end() ? -1 : it->second;
    }
  }
  static Naming variant_naming(size_t index) { return Naming{{}, Def::name, wire_name(index)}; }
  static std::string expecting() {
    switch (Def::tagging) {
      case Tagging::internal: return "internally tagged enum " + std::string(Def::name);
      case Tagging::adjacent: return "adjacently tagged enum " + std::string(Def::name);
      case Tagging::external: return "string or map";
    }
    return {};
  }

  template <size_t I>
  using Alt = std::variant_alternative_t<I, V>;

  template <size_t I>
  static constexpr bool is_unit() {
    if constexpr (Newtype<Alt<I>>) return false;
    else return RecordCodec<Alt<I>>::N == 0;
  }

  // Runs f.template operator()<I>() for the alternative index i.
  template <class F, size_t... I>
  static bool visit_index_impl(size_t i, F&& f, std::index_sequence<I...>) {
    bool r = false;
    ((i == I ? (r = f.template operator()<I>(), true) : false) || ...);
    return r;
  }
  template <class F>
  static bool visit_index(size_t i, F&& f) {
    return visit_index_impl(i, std::forward<F>(f), std::make_index_sequence<M>{});
  }

  template <size_t... I>
  static bool unit_at(size_t i, std::index_sequence<I...>) {
    static constexpr std::array<bool, M> flags{is_unit<I>()...};
    return flags[i];
  }
  static bool is_unit_index(size_t i) { return unit_at(i, std::make_index_sequence<M>{}); }

  // A tag value that names a variant: a string, or (in a buffered part) its
  // index.
  static bool read_identifier(Element e, size_t& index, ReadCtx& c) {
    if (e.type() == ElementType::STRING) {
      auto s = e.get_string().value_unsafe();
      int i = index_of(s);
      if (i < 0) return c.fail(msg::unknown_variant(s, all_names()));
      index = static_cast<size_t>(i);
      return true;
    }
    if (c.style() == Style::buffered && (e.type() == ElementType::UINT64 ||
                                         (e.type() == ElementType::INT64 && e.get_int64().value_unsafe() >= 0))) {
      uint64_t v = e.type() == ElementType::UINT64 ? e.get_uint64().value_unsafe()
                                                    : static_cast<uint64_t>(e.get_int64().value_unsafe());
      if (v >= M) return c.fail(msg::invalid_value(msg::integer(v), msg::variant_index(M)));
      index = static_cast<size_t>(v);
      return true;
    }
    return fail_type(c, e, "variant identifier");
  }

  // A tag value in the form of a plain value: a string or a one-member
  // object whose value is null (or {} in a buffered part).
  static bool read_plain_tag(Element e, size_t& index, ReadCtx& c) {
    if (e.type() == ElementType::STRING) {
      auto s = e.get_string().value_unsafe();
      int i = index_of(s);
      if (i < 0) return c.fail(msg::unknown_variant(s, all_names()));
      index = static_cast<size_t>(i);
      return true;
    }
    if (e.type() == ElementType::OBJECT) {
      auto obj = e.get_object().value_unsafe();
      if (obj.size() != 1) {
        if (c.style() == Style::text) return c.fail("expected value", obj.size() == 0);
        return c.fail(msg::invalid_value("map", "map with a single key"));
      }
      auto m = *obj.begin();
      c.push(0);
      int i = index_of(m.key);
      if (i < 0) return c.fail(msg::unknown_variant(m.key, all_names()));
      Element v = m.value;
      bool unit = v.is_null() || (c.style() == Style::buffered && v.type() == ElementType::OBJECT &&
                                  v.get_object().value_unsafe().size() == 0);
      if (!unit) return fail_type(c, v, "unit");
      c.pop();
      index = static_cast<size_t>(i);
      return true;
    }
    if (c.style() == Style::text) return c.fail("expected value");
    return fail_type(c, e, "string or map");
  }

  // Reads the content of variant `index` from `e` (adjacent and external).
  static bool read_content(size_t index, Element e, V& out, ReadCtx& c) {
    return visit_index(index, [&]<size_t I>() {
      using A = Alt<I>;
      A a{};
      if constexpr (Newtype<A>) {
        using C = typename AltCodec<A>::codec;
        if (!C::read(e, a.value, c)) return false;
      } else if constexpr (RecordCodec<A>::N == 0) {
        if (!e.is_null()) return fail_type(c, e, "unit variant " + std::string(Def::name) + "::" + msg::camel(wire_name(I)));
      } else {
        if (!RecordCodec<A>::read_named(e, a, c, variant_naming(I))) return false;
      }
      out.template emplace<I>(std::move(a));
      return true;
    });
  }

  // ----- internally tagged
  static bool read_internal(Element e, V& out, ReadCtx& c) {
    constexpr std::string_view tag = Def::tag;
    if (e.type() == ElementType::OBJECT) {
      auto obj = e.get_object().value_unsafe();
      Element tag_value;
      bool have = false;
      uint32_t tag_pos = 0, pos = 0;
      for (auto m : obj) {
        if (m.key == tag) {
          if (have && !c.collapsed()) {
            c.push(pos);
            c.fail(msg::duplicate_field(tag));
            c.pop();
            return false;
          }
          tag_value = m.value;
          tag_pos = pos;
          have = true;
        }
        ++pos;
      }
      if (!have) return c.fail(msg::missing_field(tag), true);
      size_t index = 0;
      c.push(tag_pos);
      if (!read_identifier(tag_value, index, c)) return false;
      c.pop();
      ReadCtx::StyleScope buffered(c, Style::buffered);
      return visit_index(index, [&]<size_t I>() {
        using A = Alt<I>;
        A a{};
        if constexpr (Newtype<A>) {
          using C = InlineRecord<typename AltCodec<A>::member_type>;
          if (!C::read_object_fields(obj, a.value, c, tag)) return false;
        } else if constexpr (RecordCodec<A>::N > 0) {
          a = RecordCodec<A>::make_start();
          if (!RecordCodec<A>::read_object(obj, a, c, variant_naming(I), tag)) return false;
        }
        out.template emplace<I>(std::move(a));
        return true;
      });
    }
    if (e.type() == ElementType::ARRAY) {
      auto arr = e.get_array().value_unsafe();
      if (arr.size() == 0) return c.fail(msg::missing_field(tag), true);
      size_t index = 0;
      c.push(0);
      if (!read_identifier(*arr.begin(), index, c)) return false;
      c.pop();
      ReadCtx::StyleScope buffered(c, Style::buffered);
      return visit_index(index, [&]<size_t I>() {
        using A = Alt<I>;
        A a{};
        if constexpr (Newtype<A>) {
          using C = InlineRecord<typename AltCodec<A>::member_type>;
          if (!C::read_array_fields(arr, a.value, c, 1)) return false;
        } else if constexpr (RecordCodec<A>::N > 0) {
          a = RecordCodec<A>::make_start();
          if (!RecordCodec<A>::read_array(arr, a, c, variant_naming(I), 1)) return false;
        } else {
          if (arr.size() > 1) return fail_surplus(c, arr.size() - 1, 0);
        }
        out.template emplace<I>(std::move(a));
        return true;
      });
    }
    return fail_type(c, e, expecting());
  }

  // ----- adjacently tagged
  static bool read_adjacent(Element e, V& out, ReadCtx& c) {
    constexpr std::string_view tag = Def::tag;
    constexpr std::string_view content = Def::content;
    if (e.type() == ElementType::OBJECT) {
      auto obj = e.get_object().value_unsafe();
      bool have_tag = false, have_content = false, content_done = false;
      size_t index = 0;
      Element held;
      uint32_t held_pos = 0, pos = 0;
      for (auto m : obj) {
        uint32_t here = pos++;
        if (m.key == tag) {
          if (have_tag) {
            if (c.collapsed()) continue;
            c.push(here);
            c.fail(msg::duplicate_field(tag));
            c.pop();
            return false;
          }
          c.push(here);
          if (!read_plain_tag(m.value, index, c)) return false;
          c.pop();
          have_tag = true;
        } else if (m.key == content) {
          if (have_content && !c.collapsed()) {
            c.push(here);
            c.fail(msg::duplicate_field(content));
            c.pop();
            return false;
          }
          have_content = true;
          held = m.value;
          held_pos = here;
          if (have_tag && !c.collapsed()) {
            // The tag is known: the content is read where it stands.
            c.push(here);
            if (!read_content(index, m.value, out, c)) return false;
            c.pop();
            content_done = true;
          }
        }
      }
      if (!have_tag) return c.fail(msg::missing_field(tag), true);
      if (!have_content) {
        if (!is_unit_index(index)) return c.fail(msg::missing_field(content), true);
        return visit_index(index, [&]<size_t I>() {
          if constexpr (is_unit<I>()) out.template emplace<I>();
          return true;
        });
      }
      if (content_done) return true;
      // The content came before the tag (or keys were collapsed): it was
      // held as a buffered value until the variant was known.
      std::optional<ReadCtx::StyleScope> scope;
      if (!c.collapsed()) scope.emplace(c, Style::buffered);
      c.push(held_pos);
      if (!read_content(index, held, out, c)) return false;
      c.pop();
      return true;
    }
    if (e.type() == ElementType::ARRAY) {
      auto arr = e.get_array().value_unsafe();
      size_t n = arr.size();
      std::string exp = "adjacently tagged enum " + std::string(Def::name);
      if (n == 0) return c.fail(msg::invalid_length(0, exp), true);
      size_t index = 0;
      auto it = arr.begin();
      c.push(0);
      if (!read_identifier(*it, index, c)) return false;
      c.pop();
      if (n == 1) return c.fail(msg::invalid_length(1, exp), true);
      ++it;
      c.push(1);
      if (!read_content(index, *it, out, c)) return false;
      c.pop();
      if (n > 2) {
        if (c.style() == Style::text) {
          c.push(2);
          c.fail("trailing characters");
          c.pop();
          return false;
        }
        return fail_surplus(c, n, 2);
      }
      return true;
    }
    return fail_type(c, e, expecting());
  }

  // ----- externally tagged
  static bool read_external(Element e, V& out, ReadCtx& c) {
    if (e.type() == ElementType::OBJECT) {
      auto obj = e.get_object().value_unsafe();
      if (obj.size() != 1) {
        if (c.style() == Style::text) return c.fail("expected value", obj.size() == 0);
        return c.fail(msg::invalid_value("map", "map with a single key"));
      }
      auto m = *obj.begin();
      c.push(0);
      int i = index_of(m.key);
      if (i < 0) return c.fail(msg::unknown_variant(m.key, all_names()));
      if (!read_content(static_cast<size_t>(i), m.value, out, c)) return false;
      c.pop();
      return true;
    }
    if (e.type() == ElementType::STRING) {
      auto s = e.get_string().value_unsafe();
      int i = index_of(s);
      if (i < 0) return c.fail(msg::unknown_variant(s, all_names()));
      if (!is_unit_index(static_cast<size_t>(i))) return c.fail(msg::invalid_type("unit variant", "newtype variant"));
      return visit_index(static_cast<size_t>(i), [&]<size_t I>() {
        if constexpr (is_unit<I>()) out.template emplace<I>();
        return true;
      });
    }
    if (c.style() == Style::text) return c.fail("expected value");
    return fail_type(c, e, "string or map");
  }

  static bool read(Element e, V& out, ReadCtx& c) {
    if constexpr (Def::tagging == Tagging::internal) return read_internal(e, out, c);
    else if constexpr (Def::tagging == Tagging::adjacent) return read_adjacent(e, out, c);
    else return read_external(e, out, c);
  }

  // The members of the current variant inside an object the caller opened,
  // after its tag (internal tagging).
  static void write(const V& v, Writer& w) {
    std::visit(
        [&](const auto& a) {
          using A = std::remove_cvref_t<decltype(a)>;
          constexpr size_t I = index_of_type<A>();
          std::string_view name = wire_name(I);
          if constexpr (Def::tagging == Tagging::internal) {
            w.begin_object();
            w.key(Def::tag);
            w.string(name);
            if constexpr (Newtype<A>) RecordCodec<typename AltCodec<A>::member_type>::write_members(a.value, w);
            else RecordCodec<A>::write_members(a, w);
            w.end_object();
          } else if constexpr (Def::tagging == Tagging::adjacent) {
            w.begin_object();
            w.key(Def::tag);
            w.string(name);
            if constexpr (Newtype<A>) {
              w.key(Def::content);
              AltCodec<A>::codec::write(a.value, w);
            } else if constexpr (RecordCodec<A>::N > 0) {
              w.key(Def::content);
              RecordCodec<A>::write(a, w);
            }
            w.end_object();
          } else {
            if constexpr (Newtype<A>) {
              w.begin_object();
              w.key(name);
              AltCodec<A>::codec::write(a.value, w);
              w.end_object();
            } else if constexpr (RecordCodec<A>::N == 0) {
              w.string(name);
            } else {
              w.begin_object();
              w.key(name);
              RecordCodec<A>::write(a, w);
              w.end_object();
            }
          }
        },
        v);
  }

  template <class A>
  static constexpr size_t index_of_type() {
    constexpr std::array<bool, M> match{std::is_same_v<A, Alts>...};
    for (size_t i = 0; i < M; ++i)
      if (match[i]) return i;
    return M;
  }
};

template <class A>
struct AltCodecSelect {
  using type = Codec<std::remove_cvref_t<decltype(std::declval<A>().value)>>;
};
template <class A>
  requires requires { typename A::codec; }
struct AltCodecSelect<A> {
  using type = typename A::codec;
};

template <class A>
struct AltCodec {
  using member_type = std::remove_cvref_t<decltype(std::declval<A>().value)>;
  using codec = typename AltCodecSelect<A>::type;
};

template <class V>
concept Tagged = requires { TaggedDef<V>::names; };

template <class... Alts>
  requires Tagged<std::variant<Alts...>>
struct Codec<std::variant<Alts...>> : TaggedCodec<std::variant<Alts...>> {};

// A record used as the payload of an internally tagged newtype variant.
template <class R>
struct InlineRecord : RecordCodec<R> {
  static bool read_object_fields(simdjson::dom::object obj, R& out, ReadCtx& c, std::string_view skip) {
    out = RecordCodec<R>::make_start();
    return RecordCodec<R>::read_object(obj, out, c, RecordCodec<R>::own_naming(), skip);
  }
  static bool read_array_fields(simdjson::dom::array arr, R& out, ReadCtx& c, size_t start) {
    out = RecordCodec<R>::make_start();
    return RecordCodec<R>::read_array(arr, out, c, RecordCodec<R>::own_naming(), start);
  }
};

// ---------------------------------------------------------------------------
// Entry points.

// Which reading path a text comes from.
enum class ReadPath : uint8_t { wire, interface, text };

// Reads a T from one already-parsed element.
template <class T>
bool read_element(Element e, T& out, ReadCtx& c) {
  return Codec<T>::read(e, out, c);
}

// The message of a failed read, with a position for JSON text.
std::string failure_text(const ReadCtx& c, std::string_view text, ReadPath path);

// Reads one JSON text as a T on the given path.
// A parser taken from the current thread's spare one (or a new one when the
// spare is in use), so that its buffers are sized once, not per read. It
// goes back to the spare of whichever thread ends the lease; buffers grown
// for one large text are not kept.
class ParserLease {
 public:
  ParserLease();
  ~ParserLease();
  ParserLease(ParserLease&&) noexcept = default;
  ParserLease& operator=(ParserLease&&) noexcept = default;
  json::Document& doc() { return *doc_; }

 private:
  std::unique_ptr<json::Document> doc_;
};

template <class T>
base::Result<T> read_json(std::string_view text, ReadPath path = ReadPath::wire) {
  ParserLease lease;
  json::Document& doc = lease.doc();
  auto root = doc.parse(text);
  if (!root) return base::unexpected(root.error());
  Style style = path == ReadPath::wire ? Style::buffered : path == ReadPath::interface ? Style::parsed : Style::text;
  ReadCtx c(style);
  T out{};
  if (!Codec<T>::read(*root, out, c)) return base::fail(failure_text(c, text, path));
  return out;
}

// Writes a T as compact JSON (or indented); fails only for a path that is
// not valid UTF-8.
template <class T>
base::Result<std::string> write_json(const T& v, bool pretty = false) {
  Writer w(pretty);
  Codec<T>::write(v, w);
  if (w.failed()) return base::fail(w.error());
  return w.take();
}

// Appends T to a writer the caller owns.
template <class T>
void write_value(Writer& w, const T& v) {
  Codec<T>::write(v, w);
}

}  // namespace raz::protocol
