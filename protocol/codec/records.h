// Records: one declared field table (RecordDef<R>::fields) read from an
// object or an array and written as an object, with the rules for absent
// members, defaults and what is written.
#pragma once

#include <array>
#include <bitset>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "protocol/codec/containers.h"
#include "protocol/codec/scalars.h"

namespace raz::protocol {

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

  constexpr Field omit_if_unset() const {
    Field f = *this;
    f.write = WriteRule::omit_if_unset;
    return f;
  }
  constexpr Field omit_if_empty() const {
    Field f = *this;
    f.write = WriteRule::omit_if_empty;
    return f;
  }
  constexpr Field only_if_true() const {
    Field f = *this;
    f.write = WriteRule::only_if_true;
    return f;
  }
  // Reads and writes the member with another codec (UsizeCodec, Opt<...>).
  template <class C2>
  constexpr Field<R, M, C2> as() const {
    return {key, member, absent, write, make_default};
  }
};

template <class R, class M>
constexpr Field<R, M, Codec<M>> required(std::string_view key, M R::*m) {
  return {key, m, Absent::required};
}
template <class R, class M>
constexpr Field<R, M, Codec<M>> defaulted(std::string_view key, M R::*m) {
  return {key, m, Absent::record_default};
}
template <class R, class M>
constexpr Field<R, M, Codec<M>> field_default(std::string_view key, M R::*m, M (*make)()) {
  return {key, m, Absent::field_default, WriteRule::always, make};
}
// A field that takes M{} (false, 0, "", [], {}) when absent.
template <class R, class M>
constexpr Field<R, M, Codec<M>> default_empty(std::string_view key, M R::*m) {
  return {key, m, Absent::field_default, WriteRule::always, +[] { return M{}; }};
}
template <class R, class M>
constexpr Field<R, M, Codec<M>> optional(std::string_view key, M R::*m) {
  return {key, m, Absent::optional};
}
template <class R, class M>
constexpr Field<R, M, Codec<M>> default_none(std::string_view key, M R::*m) {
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
  static constexpr auto fields = std::tuple{};
};

template <class T>
concept Record = requires {
  RecordDef<T>::fields;
};
template <class R>
concept HasRecordDefault = requires {
  RecordDef<R>::defaults();
};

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
    if (hint < N && same_text(keys()[hint], key)) return static_cast<int>(hint);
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
      // A failure's path names the member whose value was read, so that
      // what failed can still be told (a secret's text is kept out of the
      // message by what lies on that path).
      std::array<Element, N == 0 ? 1 : N> last{};
      std::array<uint32_t, N == 0 ? 1 : N> last_pos{};
      uint32_t pos = 0;
      for (auto m : obj) {
        uint32_t here = pos++;
        int idx = index_of(m.key);
        if (idx < 0) {
          if constexpr (deny_unknown()) {
            if (m.key != skip_key) {
              c.push(here);
              c.fail(msg::unknown_field(m.key, keys()));
              c.pop();
              return false;
            }
          }
          continue;
        }
        last[idx] = m.value;
        last_pos[idx] = here;
        seen[idx] = true;
      }
      std::bitset<N == 0 ? 1 : N> done;
      for (auto m : obj) {
        int idx = index_of(m.key);
        if (idx < 0 || done[idx]) continue;
        done[idx] = true;
        c.push(last_pos[idx]);
        if (!readers()[idx](last[idx], out, c)) return false;
        c.pop();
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

  static bool fail_surplus_at(ReadCtx& c, size_t given, uint32_t start) { return fail_surplus(c, given, N, start + N); }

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

  // Each field's key as it is written after an earlier member, `,"key":`,
  // made once: a field's name goes out in one append.
  static const std::array<std::string, N>& member_texts() {
    static const std::array<std::string, N> texts = [] {
      std::array<std::string, N> out{};
      for (size_t i = 0; i < N; ++i) {
        out[i] = ",";
        json::append_key(out[i], keys()[i]);
      }
      return out;
    }();
    return texts;
  }

  template <size_t I>
  static void write_field(const R& v, Writer& w, const std::array<std::string, N>& texts) {
    const auto& f = std::get<I>(Def::fields);
    using F = std::remove_cvref_t<decltype(f)>;
    const auto& m = v.*(f.member);
    if (!should_write(f, m)) return;
    w.member(texts[I], f.key);
    F::codec::write(m, w);
  }
  template <size_t... I>
  static void write_fields(const R& v, Writer& w, std::index_sequence<I...>) {
    if constexpr (N > 0) {
      const auto& texts = member_texts();
      (write_field<I>(v, w, texts), ...);
    }
  }

  // The members alone, inside an object the caller opened.
  static void write_members(const R& v, Writer& w) { write_fields(v, w, std::make_index_sequence<N>{}); }
  static void write(const R& v, Writer& w) {
    w.begin_object();
    write_members(v, w);
    w.end_object();
  }
};

template <Record R>
struct Codec<R> : RecordCodec<R> {};

}  // namespace raz::protocol
