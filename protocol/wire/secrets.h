// Keeping secrets out of reading errors.
//
// Operations and frames carry keys, passwords, tokens and tool-server
// credentials. A reading error describes the value it met ("invalid type:
// integer `1234`, expected a string"); where that value is a text that may
// be a secret the description is cut down to its kind ("invalid type:
// string, expected a map"), so that no message of this library ever holds
// a secret's text. Values of other kinds are always described: a secret
// is a text, and a number, flag or container met in its place is not one.
#pragma once

#include <string>
#include <string_view>

#include "protocol/codec.h"

namespace raz::protocol::wire {

// Member and argument names whose values are secrets, wherever they stand.
bool is_secret_key(std::string_view key);

// The object or array of an element already known to be one, held by
// value (a range-for over the engine's accessor would keep a reference to a
// temporary).
inline simdjson::dom::object json_object(Element e) { return e.get_object().value_unsafe(); }
inline simdjson::dom::array json_array(Element e) { return e.get_array().value_unsafe(); }

// Which failing texts lose their description.
struct Redaction {
  // Every text below the root (the whole value is a secret), and where
  // the member that failed cannot be told.
  bool everything = false;
  // Texts reached through an array element at this depth below the root
  // or deeper (no member name there tells whether they are secret); -1:
  // none. Texts under a secret member name always lose it.
  int positional_from = -1;
};

// Hands the failure of `sub` (a context started fresh for the read of `e`)
// on to `c`, at the same place below `e`, cleaned by `redaction`.
bool pass_failure(Element e, const ReadCtx& sub, ReadCtx& c, Redaction redaction);

// Runs `read(ReadCtx&)` for the value `e` on a context of its own, so that
// a failure can be cleaned of secrets before `c` records it;
// `policy()` gives the Redaction once a failure is known.
template <class Policy, class Read>
bool read_guarded(Element e, ReadCtx& c, Policy&& policy, Read&& read) {
  // A parsed-path context collapses repeated keys for good, even while its
  // style is switched to buffered for the fields of a tagged variant.
  ReadCtx sub(c.collapsed() ? Style::parsed : c.style() == Style::parsed ? Style::buffered : c.style());
  ReadCtx::StyleScope same(sub, c.style());
  if (read(sub)) return true;
  return pass_failure(e, sub, c, policy());
}

}  // namespace raz::protocol::wire
