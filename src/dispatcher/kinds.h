// Argument kinds of the interface that the record engine has no word for.
#pragma once

#include <string>

#include "protocol/codec.h"

namespace raz::app::dispatch {

// Text that a command reads as borrowed from the payload: the same as a
// string, except that the reader's expectation is "a borrowed string".
struct BorrowedText {
  std::string value;
};

}  // namespace raz::app::dispatch

namespace raz::protocol {

template <>
struct Codec<app::dispatch::BorrowedText> {
  static bool read(Element e, app::dispatch::BorrowedText& out, ReadCtx& c) {
    std::string_view s;
    if (e.get_string().get(s)) return fail_type(c, e, "a borrowed string");
    out.value.assign(s);
    return true;
  }
  static void write(const app::dispatch::BorrowedText& v, Writer& w) { w.string(v.value); }
};

}  // namespace raz::protocol
