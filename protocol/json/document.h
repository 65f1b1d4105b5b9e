// Parsing JSON text with simdjson, the only tokenizer of the program, and
// what the record engine needs around it: the reader's messages with a
// position, the description of a value met ("integer `5`"), and keeping
// any JSON value as compact text.
#pragma once

#include <simdjson.h>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "protocol/json/writer.h"

namespace raz::protocol::json {

using Element = simdjson::dom::element;
using ElementType = simdjson::dom::element_type;

// Arrays and objects may nest at most this many levels (the 128th fails).
inline constexpr size_t kMaxDepth = 127;

// A parser with its last document. Elements handed out stay valid until
// the next parse.
class Document {
 public:
  Document() = default;
  Document(const Document&) = delete;
  Document& operator=(const Document&) = delete;

  // Parses one JSON text. A failure is the reader's own message followed by
  // " at line L column C".
  base::Result<Element> parse(std::string_view text) { return parse(text, false); }
  // The same for a text with simdjson's padding (SIMDJSON_PADDING bytes)
  // readable behind it when `padded`: parsed where it lies, not copied.
  base::Result<Element> parse(std::string_view text, bool padded);
  std::string_view text() const { return text_; }
  // Bytes of text the parser's buffers are sized for.
  size_t capacity() const { return parser_.capacity(); }

 private:
  simdjson::dom::parser parser_{};
  bool allocated_ = false;
  std::string_view text_;
};

struct Position {
  uint32_t line = 1;
  uint32_t column = 1;
};

// Line and 1-based column of the byte at `offset`.
Position position_of(std::string_view text, size_t offset);

// The position of the value reached from the root by `path` (member or
// element indexes in text order); with `at_end`, the position of its last
// byte (the closing bracket of an object or array).
Position locate(std::string_view text, std::span<const uint32_t> path, bool at_end);

// " at line L column C".
std::string position_suffix(Position p);

// The description of a value met, as reading errors name it: "null",
// "boolean `true`", "integer `5`", "floating point `1.5`", "string \"x\"",
// "sequence", "map".
std::string describe(Element e);
std::string describe_float(double v);
std::string describe_string(std::string_view s);

// Writes any JSON value compactly: numbers keep their kind, objects keep
// their members in order, and of a key given twice the object holds the
// later value at the place of the first (as a parsed JSON value does).
void write_any(Writer& w, Element e);
std::string to_compact(Element e);

}  // namespace raz::protocol::json
