// Plain enumerations, read from their names (EnumDef<E>::names).
#pragma once

#include <array>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>

#include "protocol/codec/context.h"

namespace raz::protocol {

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
concept PlainEnum = requires {
  EnumDef<E>::names;
};

// Every name of a names table (`Def::names`), in order, for messages.
template <class Def>
const auto& names_of() {
  constexpr size_t K = std::tuple_size_v<std::remove_cvref_t<decltype(Def::names)>>;
  static const std::array<std::string_view, K> names = [] {
    std::array<std::string_view, K> out{};
    for (size_t i = 0; i < K; ++i) out[i] = Def::names[i].name;
    return out;
  }();
  return names;
}

// How a plain value named a variant.
enum class TagForm : uint8_t { failed, name, member };

// Reads which variant a plain value names: a string, or an object of one
// member named for the variant. `find` gives the index of a name (negative
// when unknown) and `names` lists every name for the message. With
// `content` the member's value is handed back (externally tagged content);
// without it the value must be unit. Both plain enumerations and tagged
// variants read their tags here.
template <class Find>
TagForm read_tag(Element e, ReadCtx& c, const Find& find, std::span<const std::string_view> names, size_t& index,
                 Element* content = nullptr) {
  if (e.type() == ElementType::STRING) {
    auto s = e.get_string().value_unsafe();
    int i = find(s);
    if (i < 0) {
      c.fail(msg::unknown_variant(s, names));
      return TagForm::failed;
    }
    index = static_cast<size_t>(i);
    return TagForm::name;
  }
  if (e.type() == ElementType::OBJECT) {
    auto obj = e.get_object().value_unsafe();
    if (obj.size() != 1) {
      fail_not_single_member(c, obj.size());
      return TagForm::failed;
    }
    auto m = *obj.begin();
    c.push(0);
    int i = find(m.key);
    if (i < 0) {
      c.fail(msg::unknown_variant(m.key, names));
      return TagForm::failed;
    }
    if (content) {
      *content = m.value;
    } else if (!is_unit_value(c, m.value)) {
      fail_type(c, m.value, "unit");
      return TagForm::failed;
    }
    c.pop();
    index = static_cast<size_t>(i);
    return TagForm::member;
  }
  fail_not_name_or_map(c, e);
  return TagForm::failed;
}

template <class E>
struct EnumCodec {
  using Def = EnumDef<E>;
  static constexpr size_t K = std::tuple_size_v<std::remove_cvref_t<decltype(Def::names)>>;

  static const std::array<std::string_view, K>& all_names() { return names_of<Def>(); }

  static int index_of(std::string_view name) {
    for (size_t i = 0; i < K; ++i)
      if (same_text(Def::names[i].name, name)) return static_cast<int>(i);
    return -1;
  }

  static bool read(Element e, E& out, ReadCtx& c) {
    size_t i = 0;
    if (read_tag(e, c, index_of, all_names(), i) == TagForm::failed) return false;
    out = Def::names[i].value;
    return true;
  }

  static std::string_view name_of(E v) {
    for (const auto& n : Def::names)
      if (n.written && n.value == v) return n.name;
    return {};
  }
  // Every name quoted as JSON text, made once.
  static const std::array<std::string, K>& quoted_names() {
    static const std::array<std::string, K> quoted = [] {
      std::array<std::string, K> out{};
      for (size_t i = 0; i < K; ++i) json::append_escaped(out[i], Def::names[i].name);
      return out;
    }();
    return quoted;
  }
  static void write(E v, Writer& w) {
    for (size_t i = 0; i < K; ++i) {
      if (Def::names[i].written && Def::names[i].value == v) {
        w.scalar_text(quoted_names()[i]);
        return;
      }
    }
    w.string({});
  }
};

template <PlainEnum E>
struct Codec<E> : EnumCodec<E> {};

}  // namespace raz::protocol
