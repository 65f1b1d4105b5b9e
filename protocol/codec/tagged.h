// Tagged enumerations, held as std::variant<Alt...>: internally, adjacently
// and externally tagged forms. Each alternative is a record (no fields: a
// unit variant) or a newtype: a struct with
// `static constexpr bool newtype = true;` and one member `value`.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <variant>

#include "protocol/codec/enums.h"
#include "protocol/codec/records.h"

namespace raz::protocol {

// Maps a std::variant to tagged JSON, driven by the names, tag and tagging form in its TaggedDef.
// Reading first resolves the tag to an alternative index; visit_index then turns that runtime
// index into a compile-time one, so the matching record or payload codec can fill a fresh
// alternative, which is moved into the variant only on success. Writing goes the other way, from
// the held type to its index and then its name. When a nested read fails under a pushed position,
// the readers return without popping it, so pushes and pops balance only on success.
enum class Tagging : uint8_t { internal, adjacent, external };

// Tests only that A::newtype exists, not its value; a member set to false would still count as a
// newtype.
template <class A>
concept Newtype = requires {
  A::newtype;
};

// AltCodec and InlineRecord are declared ahead because TaggedCodec names them; their definitions
// follow it.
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
  // M counts alternatives and K counts names. They can differ, since several names may share one
  // index.
  static constexpr size_t M = sizeof...(Alts);
  static constexpr size_t K = std::tuple_size_v<std::remove_cvref_t<decltype(Def::names)>>;

  static const std::array<std::string_view, K>& all_names() { return names_of<Def>(); }
  // Returns the first name marked `written` for the index, so names without that mark are
  // understood on reading but not produced. The result is empty if no entry matches.
  static std::string_view wire_name(size_t index) {
    for (const auto& n : Def::names)
      if (n.written && n.value == index) return n.name;
    return {};
  }
  static int index_of(std::string_view name) {
    // Up to 16 names are scanned in order; a longer table gets a map, built once on the first
    // call. emplace keeps the first of two equal names, so both ways give the same answer. The
    // map's keys are views into Def::names, which has static storage.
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
    // Newtypes are settled first so that RecordCodec is not instantiated for them; they need no
    // record definition of their own.
    if constexpr (Newtype<Alt<I>>) return false;
    else return RecordCodec<Alt<I>>::N == 0;
  }

  // Runs f.template operator()<I>() for the alternative index i.
  template <class F, size_t... I>
  static bool visit_index_impl(size_t i, F&& f, std::index_sequence<I...>) {
    // The fold stops at the matching index even when `f` returns false, because the comma
    // expression yields true after storing f's result in `r`. With M = 5 and i = 3, indexes 0 to 2
    // are passed over, 3 runs and 4 is not tested. An index of M or more runs nothing and returns
    // false without reporting an error.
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
    // A compile-time table makes the per-type answer available for a runtime index. The lookup is
    // unchecked, so `i` must be below M.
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
    // Small non-negative integers arrive as INT64, so both kinds are accepted. A negative number,
    // or any number when index_tags is off, falls through to the type error.
    if (c.rules().index_tags &&
        (e.type() == ElementType::UINT64 || (e.type() == ElementType::INT64 && e.get_int64().value_unsafe() >= 0))) {
      uint64_t v = e.type() == ElementType::UINT64 ? e.get_uint64().value_unsafe()
                                                   : static_cast<uint64_t>(e.get_int64().value_unsafe());
      // With five alternatives, 4 is the last valid index and 5 is refused.
      if (v >= M) return c.fail(msg::invalid_value(msg::integer(v), msg::variant_index(M)));
      index = static_cast<size_t>(v);
      return true;
    }
    return fail_type(c, e, "variant identifier");
  }

  // A tag value in the form of a plain value: a string or a one-member
  // object whose value is null (or {} in a buffered part).
  static bool read_plain_tag(Element e, size_t& index, ReadCtx& c) {
    // Both the bare name and the one-member form count as success here; only the index is kept.
    return read_tag(e, c, index_of, all_names(), index) != TagForm::failed;
  }

  // Reads the content of variant `index` from `e` (adjacent and external).
  static bool read_content(size_t index, Element e, V& out, ReadCtx& c) {
    return visit_index(index, [&]<size_t I>() {
      using A = Alt<I>;
      // The payload is read into a local, so a failure leaves `out` as it was.
      A a{};
      if constexpr (Newtype<A>) {
        using C = typename AltCodec<A>::codec;
        if (!C::read(e, a.value, c)) return false;
      } else if constexpr (RecordCodec<A>::N == 0) {
        // A unit variant has nothing to store, but content that is present must be null.
        if (!e.is_null())
          return fail_type(c, e, "unit variant " + std::string(Def::name) + "::" + msg::camel(wire_name(I)));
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
      // The tag may stand anywhere, so the whole object is walked before any payload is read. With
      // {"id":"x","type":"stop"} the tag is found at position 1.
      for (auto m : obj) {
        if (m.key == tag) {
          // A repeated tag is an error at its own position, unless keys are collapsed, in which
          // case the last one wins.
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
      // The tag's position is pushed so that an error in it is reported there rather than at the
      // object.
      c.push(tag_pos);
      if (!read_identifier(tag_value, index, c)) return false;
      c.pop();
      // The style changes only after the tag has been read, and this object lives until the
      // return, so it covers the whole payload read below.
      ReadCtx::StyleScope buffered(c, Style::buffered);
      return visit_index(index, [&]<size_t I>() {
        using A = Alt<I>;
        A a{};
        if constexpr (Newtype<A>) {
          using C = InlineRecord<typename AltCodec<A>::member_type>;
          // The payload's members sit in the same object as the tag, so the object is read again
          // with the tag passed as the key to skip.
          if (!C::read_object_fields(obj, a.value, c, tag)) return false;
        } else if constexpr (RecordCodec<A>::N > 0) {
          a = RecordCodec<A>::make_start();
          if (!RecordCodec<A>::read_object(obj, a, c, variant_naming(I), tag)) return false;
        }
        // A unit variant arrives here without its other members being looked at, so extra keys
        // beside the tag are accepted.
        out.template emplace<I>(std::move(a));
        return true;
      });
    }
    // Positional form: element 0 is the tag, and the fields are read from element 1 on.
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
          // Unlike the object form, surplus elements are refused. The tag is left out of the
          // count, so an array of three reports 2 against 0.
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
        // The position advances at the top of the loop because the `continue` below would
        // otherwise skip the increment.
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
          // Kept even when the content is read at once below. When keys are collapsed nothing is
          // read inside the loop, so a later content member simply replaces this one.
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
        // Only a unit variant may leave out its content, which matches write(), where no content
        // key is produced for it.
        if (!is_unit_index(index)) return c.fail(msg::missing_field(content), true);
        return visit_index(index, [&]<size_t I>() {
          // The lambda is instantiated for every alternative, so the test must be made again at
          // compile time; at run time only unit variants get here.
          if constexpr (is_unit<I>()) out.template emplace<I>();
          return true;
        });
      }
      if (content_done) return true;
      // The content came before the tag (or keys were collapsed): it was
      // held as a buffered value until the variant was known.
      std::optional<ReadCtx::StyleScope> scope;
      // The optional lets the style change be conditional and still last beyond this `if`, until
      // the content has been read.
      if (!c.collapsed()) scope.emplace(c, Style::buffered);
      // Errors must point at the content member, not at the end of the object. For content first
      // and tag second, held_pos is 0.
      c.push(held_pos);
      if (!read_content(index, held, out, c)) return false;
      c.pop();
      return true;
    }
    if (e.type() == ElementType::ARRAY) {
      auto arr = e.get_array().value_unsafe();
      size_t n = arr.size();
      std::string exp = "adjacently tagged enum " + std::string(Def::name);
      // Checked before the iterator is dereferenced, since an empty array has no first element.
      if (n == 0) return c.fail(msg::invalid_length(0, exp), true);
      size_t index = 0;
      auto it = arr.begin();
      c.push(0);
      if (!read_identifier(*it, index, c)) return false;
      c.pop();
      // The length is tested after the tag, so a one-element array with an unknown tag reports the
      // tag, not the length.
      if (n == 1) return c.fail(msg::invalid_length(1, exp), true);
      ++it;
      c.push(1);
      if (!read_content(index, *it, out, c)) return false;
      c.pop();
      // Also tested late: an error in the content is reported before one about surplus elements.
      if (n > 2) return fail_surplus(c, n, 2);
      return true;
    }
    return fail_type(c, e, expecting());
  }

  // ----- externally tagged
  static bool read_external(Element e, V& out, ReadCtx& c) {
    size_t i = 0;
    Element content;
    switch (read_tag(e, c, index_of, all_names(), i, &content)) {
      case TagForm::failed: return false;
      case TagForm::member:
        // The content belongs to the object's single member, hence position 0. A unit variant in
        // this form is checked by read_content, which wants null.
        c.push(0);
        if (!read_content(i, content, out, c)) return false;
        c.pop();
        return true;
      case TagForm::name: break;
    }
    // A bare name carries no payload, so it can stand only for a unit variant.
    if (!is_unit_index(i)) return c.fail(msg::invalid_type("unit variant", "newtype variant"));
    return visit_index(i, [&]<size_t I>() {
      if constexpr (is_unit<I>()) out.template emplace<I>();
      return true;
    });
  }

  static bool read(Element e, V& out, ReadCtx& c) {
    // `if constexpr` instantiates just the chosen reader, so a definition needs `content` only
    // when it is adjacently tagged.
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
            // The object is opened and closed here, so the caller must not open one of its own.
            // The tag goes first, followed by the members at the same level.
            w.begin_object();
            w.key(Def::tag);
            w.string(name);
            // The payload's members are spread beside the tag, so it must be a record. RecordCodec
            // is used directly, which means a `codec` chosen by the alternative plays no part
            // here.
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
              // The key is written only when there are fields, so a unit variant becomes an object
              // with the tag alone.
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
              // A unit variant is the bare name; the other alternatives become a one-member object
              // keyed by the name.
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

  // Finds the index by type, so alternatives must be distinct types: with a repeated one, the
  // first index and its name would be written for both.
  template <class A>
  static constexpr size_t index_of_type() {
    constexpr std::array<bool, M> match{std::is_same_v<A, Alts>...};
    for (size_t i = 0; i < M; ++i)
      if (match[i]) return i;
    return M;
  }
};

// By default a newtype uses the codec of its `value` member's type.
template <class A>
struct AltCodecSelect {
  using type = Codec<std::remove_cvref_t<decltype(std::declval<A>().value)>>;
};
// Preferred when the alternative declares a nested `codec`, which lets it replace the default for
// its value.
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
concept Tagged = requires {
  TaggedDef<V>::names;
};

// The constraint keeps variants without a TaggedDef away from this specialisation.
template <class... Alts>
requires Tagged<std::variant<Alts...>>
struct Codec<std::variant<Alts...>> : TaggedCodec<std::variant<Alts...>> {
};

// A record used as the payload of an internally tagged newtype variant.
template <class R>
struct InlineRecord : RecordCodec<R> {
  // Starts from the record's initial value, then reads the members. The record's own naming is
  // used here, whereas plain record alternatives are read under the variant's naming.
  static bool read_object_fields(simdjson::dom::object obj, R& out, ReadCtx& c, std::string_view skip) {
    out = RecordCodec<R>::make_start();
    return RecordCodec<R>::read_object(obj, out, c, RecordCodec<R>::own_naming(), skip);
  }
  static bool read_array_fields(simdjson::dom::array arr, R& out, ReadCtx& c, size_t start) {
    out = RecordCodec<R>::make_start();
    return RecordCodec<R>::read_array(arr, out, c, RecordCodec<R>::own_naming(), start);
  }
};

}  // namespace raz::protocol
