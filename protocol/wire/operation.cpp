#include "protocol/wire/operation.h"

#include <array>

#include "protocol/wire/secrets.h"

namespace raz::protocol {
using wire::json_array;
using wire::json_object;

namespace {

using OperationCodec = TaggedCodec<Operation>;

// The variant named by an operation value, as far as it can be told;
// empty when it cannot.
std::string_view named_variant(Element e) {
  auto from = [](Element tag, bool index_allowed) -> std::string_view {
    if (tag.type() == ElementType::STRING) return tag.get_string().value_unsafe();
    if (tag.type() == ElementType::OBJECT) {
      for (auto m : json_object(tag)) return m.key;
    }
    if (index_allowed && tag.type() == ElementType::UINT64) {
      uint64_t i = tag.get_uint64().value_unsafe();
      if (i < kOperationCount) return OperationCodec::wire_name(static_cast<size_t>(i));
    }
    if (index_allowed && tag.type() == ElementType::INT64) {
      int64_t i = tag.get_int64().value_unsafe();
      if (i >= 0 && static_cast<uint64_t>(i) < kOperationCount)
        return OperationCodec::wire_name(static_cast<size_t>(i));
    }
    return {};
  };
  if (e.type() == ElementType::OBJECT) {
    for (auto m : json_object(e))
      if (m.key == TaggedDef<Operation>::tag) return from(m.value, false);
  } else if (e.type() == ElementType::ARRAY) {
    for (Element first : json_array(e)) return from(first, true);
  }
  return {};
}

// Whether the operation of this name holds secrets in its arguments, also
// inside records that may be given as arrays.
bool carries_secrets(std::string_view name) {
  int index = OperationCodec::index_of(name);
  return index >= 0 && kCarriesSecrets[static_cast<size_t>(index)];
}

}  // namespace

bool Codec<Operation>::read(Element e, Operation& out, ReadCtx& c) {
  return wire::read_guarded(
      e, c,
      [&] {
        if (!carries_secrets(named_variant(e))) return wire::Redaction{};
        // Below the arguments value (depth 1 in either form), a text met
        // through an array position may be a secret.
        return wire::Redaction{.positional_from = 1};
      },
      [&](ReadCtx& s) { return OperationCodec::read(e, out, s); });
}

void Codec<Operation>::write(const Operation& v, Writer& w) { OperationCodec::write(v, w); }

std::string_view operation_name(const Operation& op) { return OperationCodec::wire_name(op.index()); }

namespace {

// Where type T stands among the alternatives of V (their count when it is
// not one of them).
template <class T, class V>
struct IndexIn;
template <class T, class... A>
struct IndexIn<T, std::variant<A...>> {
  static constexpr size_t value = [] {
    constexpr bool same[] = {std::is_same_v<T, A>...};
    for (size_t i = 0; i < sizeof...(A); ++i)
      if (same[i]) return i;
    return sizeof...(A);
  }();
};

template <class Op>
constexpr size_t reply_of = IndexIn<typename OperationFacts<Op>::Reply, Output>::value;

constexpr auto kReplies = []<size_t... I>(std::index_sequence<I...>) {
  return std::array<size_t, kOperationCount>{reply_of<std::variant_alternative_t<I, Operation>>...};
}
(std::make_index_sequence<kOperationCount>{});

static_assert(
    [] {
      for (size_t r : kReplies)
        if (r >= std::variant_size_v<Output>) return false;
      return true;
    }(),
    "every operation is answered with a kind of Output");

}  // namespace

size_t reply_index(const Operation& op) { return kReplies[op.index()]; }

}  // namespace raz::protocol
