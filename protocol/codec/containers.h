// The codecs of lists, string-keyed maps and optional values, and the
// adaptors that give a field another codec for its elements.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "protocol/codec/context.h"

namespace raz::protocol {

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
    if constexpr (std::is_same_v<ElemCodec, Codec<std::string>>) {
      // Texts are made straight from the parsed ones, not made empty and
      // then assigned.
      for (Element v : arr) {
        std::string_view s;
        if (v.get_string().get(s)) {
          c.push(i);
          return fail_type(c, v, "a string");
        }
        out.emplace_back(s);
        ++i;
      }
      return true;
    }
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
      // Maps are written in ascending order of their keys, so the end is
      // tried first as each key's place (one comparison, with the last
      // key); any other key finds its own. A new key's value is read in its
      // place in the map; a key given again reads into a fresh value that
      // then replaces the earlier one.
      const size_t before = out.size();
      auto it = out.emplace_hint(out.end(), std::string(m.key), T{});
      if (out.size() != before) {
        if (!ValCodec::read(m.value, it->second, c)) return false;
      } else {
        T item{};
        if (!ValCodec::read(m.value, item, c)) return false;
        it->second = std::move(item);
      }
      c.pop();
    }
    return true;
  }
  static void write(const std::map<std::string, T>& v, Writer& w) {
    w.begin_object();
    for (const auto& [k, item] : v) {
      w.text_key(k);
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

}  // namespace raz::protocol
