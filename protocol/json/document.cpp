#include "protocol/json/document.h"

#include <fmt/format.h>

#include <array>
#include <charconv>
#include <cmath>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace raz::protocol::json {
namespace sj = simdjson;

Position position_of(std::string_view text, size_t offset) {
  if (offset > text.size()) offset = text.size();
  Position p;
  size_t line_start = 0;
  for (size_t i = 0; i < offset; ++i) {
    if (text[i] == '\n') {
      ++p.line;
      line_start = i + 1;
    }
  }
  p.column = static_cast<uint32_t>(offset - line_start + 1);
  return p;
}

std::string position_suffix(Position p) { return fmt::format(" at line {} column {}", p.line, p.column); }

namespace {

// The offset of the bracket that opens the first list or object nested
// deeper than the limit. Only called after the parser refused the depth.
size_t depth_error_offset(std::string_view t) {
  size_t depth = 0;
  bool in_string = false;
  for (size_t i = 0; i < t.size(); ++i) {
    char c = t[i];
    if (in_string) {
      if (c == '\\') ++i;
      else if (c == '"') in_string = false;
      continue;
    }
    if (c == '"') in_string = true;
    else if (c == '[' || c == '{') {
      if (++depth > kMaxDepth) return i;
    } else if (c == ']' || c == '}') {
      if (depth > 0) --depth;
    }
  }
  return t.size();
}

// Walks the document on demand until the first error, to find where a
// syntax error lies; the dom parser reports only that there is one. A text
// that only opens lists is not bounded by the on-demand parser's depth, so
// the walk stops itself past the deepest nesting the parser was given.
sj::error_code walk(sj::ondemand::value v, size_t depth = 0) {
  if (depth > kMaxDepth + 1) return sj::DEPTH_ERROR;
  sj::ondemand::json_type type;
  if (auto err = v.type().get(type)) return err;
  switch (type) {
    case sj::ondemand::json_type::object: {
      sj::ondemand::object obj;
      if (auto err = v.get_object().get(obj)) return err;
      for (auto field : obj) {
        sj::ondemand::field f;
        if (auto err = std::move(field).get(f)) return err;
        std::string_view key;
        if (auto err = f.unescaped_key().get(key)) return err;
        if (auto err = walk(f.value(), depth + 1)) return err;
      }
      return sj::SUCCESS;
    }
    case sj::ondemand::json_type::array: {
      sj::ondemand::array arr;
      if (auto err = v.get_array().get(arr)) return err;
      for (auto el : arr) {
        sj::ondemand::value ev;
        if (auto err = el.get(ev)) return err;
        if (auto err = walk(ev, depth + 1)) return err;
      }
      return sj::SUCCESS;
    }
    case sj::ondemand::json_type::number: {
      sj::ondemand::number n;
      return v.get_number().get(n);
    }
    case sj::ondemand::json_type::string: {
      std::string_view s;
      return v.get_string().get(s);
    }
    case sj::ondemand::json_type::boolean: {
      bool b;
      return v.get_bool().get(b);
    }
    case sj::ondemand::json_type::null: {
      bool n;
      if (auto err = v.is_null().get(n)) return err;
      return n ? sj::SUCCESS : sj::INCORRECT_TYPE;
    }
  }
  return sj::SUCCESS;
}

// simdjson's depth limit counts the value inside the deepest list or object
// as a level too, so the parser is given one level more than we allow and
// the only documents it then lets through wrongly (an empty list or object
// one level too deep) are found on the tape. A container of n tape entries
// holds at most n / 2 levels (each one opens and closes), itself included:
// one that cannot reach past the limit is stepped over whole, so that only
// the containers on the way to a deep one are visited.
bool nests_too_deep(const sj::dom::document& doc) {
  const uint64_t* tape = doc.tape.get();
  const size_t end = static_cast<size_t>(tape[0] & sj::internal::JSON_VALUE_MASK);
  if (end < 2 * (kMaxDepth + 1)) return false;
  size_t depth = 0;
  for (size_t i = 1; i < end;) {
    switch (static_cast<char>(tape[i] >> 56)) {
      case '[':
      case '{': {
        // The index behind the matching bracket.
        const size_t after = static_cast<uint32_t>(tape[i]);
        if (depth + (after - i) / 2 <= kMaxDepth) {
          i = after;
          break;
        }
        if (++depth > kMaxDepth) return true;
        ++i;
        break;
      }
      case ']':
      case '}':
        --depth;
        ++i;
        break;
      case 'l':
      case 'u':
      case 'd':
        i += 2;  // 64-bit numbers take a second tape entry
        break;
      default: ++i;
    }
  }
  return false;
}

// Where a syntax error lies; `trailing` is set when the text begins with
// one whole value and the error is what follows it.
size_t syntax_error_offset(std::string_view text, bool& trailing) {
  trailing = false;
  sj::padded_string padded(text);
  sj::ondemand::parser parser;
  if (parser.allocate(std::max<size_t>(text.size(), 64), kMaxDepth + 8)) return text.size();
  sj::ondemand::document doc;
  if (parser.iterate(padded).get(doc)) return text.size();
  const char* base = padded.data();
  auto offset_now = [&]() -> size_t {
    const char* loc = nullptr;
    if (doc.current_location().get(loc) || loc == nullptr) return text.size();
    return static_cast<size_t>(loc - base);
  };
  bool scalar = false;
  if (doc.is_scalar().get(scalar)) return offset_now();
  if (scalar) return 0;
  sj::ondemand::value root;
  if (doc.get_value().get(root)) return offset_now();
  if (walk(root)) return offset_now();
  // The first value is whole: the parser refused what comes after it.
  size_t after = offset_now();
  trailing = after < text.size();
  return after;
}

}  // namespace

base::Result<Element> Document::parse(std::string_view text, bool padded) {
  text_ = text;
  auto allocate = [&](size_t depth) {
    return !parser_.allocate(std::max({text.size(), parser_.capacity(), size_t{4096}}), depth);
  };
  if (!allocated_ || parser_.max_depth() != kMaxDepth) {
    if (!allocate(kMaxDepth)) return base::fail("out of memory");
    allocated_ = true;
  }
  Element root;
  auto err = parser_.parse(text.data(), text.size(), !padded).get(root);
  if (err == sj::DEPTH_ERROR) {
    // simdjson counts the value inside the deepest list or object as a
    // level too: at our limit it refuses a document whose deepest allowed
    // container holds a value. Such a document is parsed again with one
    // level more, and the only documents that then pass wrongly (an empty
    // list or object one level too deep) are found on the tape. Documents
    // well inside the limit, nearly all, are parsed once and never walked.
    if (!allocate(kMaxDepth + 1)) return base::fail("out of memory");
    err = parser_.parse(text.data(), text.size(), !padded).get(root);
    if (!err && nests_too_deep(parser_.doc)) err = sj::DEPTH_ERROR;
  }
  if (!err) return root;
  if (err == sj::DEPTH_ERROR) {
    return base::fail("recursion limit exceeded" + position_suffix(position_of(text, depth_error_offset(text))));
  }
  if (err == sj::EMPTY) {
    return base::fail("EOF while parsing a value" + position_suffix(position_of(text, text.size())));
  }
  bool trailing = false;
  size_t at = syntax_error_offset(text, trailing);
  if (trailing) return base::fail("trailing characters" + position_suffix(position_of(text, at)));
  return base::fail(std::string(sj::error_message(err)) + position_suffix(position_of(text, at)));
}

Position locate(std::string_view text, std::span<const uint32_t> path, bool at_end) {
  sj::padded_string padded(text);
  sj::ondemand::parser parser;
  if (parser.allocate(std::max<size_t>(text.size(), 64), kMaxDepth + 8)) return position_of(text, 0);
  sj::ondemand::document doc;
  if (parser.iterate(padded).get(doc)) return position_of(text, 0);
  const char* base = padded.data();
  auto skip_space = [&](size_t o) {
    while (o < text.size() && (text[o] == ' ' || text[o] == '\t' || text[o] == '\n' || text[o] == '\r')) ++o;
    return o;
  };
  bool scalar = false;
  if (doc.is_scalar().get(scalar) || scalar) return position_of(text, skip_space(0));
  sj::ondemand::value cur;
  if (doc.get_value().get(cur)) return position_of(text, 0);
  for (uint32_t step : path) {
    sj::ondemand::json_type type;
    if (cur.type().get(type)) break;
    bool found = false;
    if (type == sj::ondemand::json_type::object) {
      sj::ondemand::object obj;
      if (cur.get_object().get(obj)) break;
      uint32_t i = 0;
      for (auto field : obj) {
        sj::ondemand::field f;
        if (std::move(field).get(f)) break;
        if (i++ == step) {
          cur = f.value();
          found = true;
          break;
        }
      }
    } else if (type == sj::ondemand::json_type::array) {
      sj::ondemand::array arr;
      if (cur.get_array().get(arr)) break;
      uint32_t i = 0;
      for (auto el : arr) {
        sj::ondemand::value ev;
        if (el.get(ev)) break;
        if (i++ == step) {
          cur = ev;
          found = true;
          break;
        }
      }
    }
    if (!found) break;
  }
  const char* loc = nullptr;
  if (cur.current_location().get(loc) || loc == nullptr) return position_of(text, text.size());
  size_t start = static_cast<size_t>(loc - base);
  if (!at_end) return position_of(text, start);
  sj::ondemand::json_type type;
  if (cur.type().get(type)) return position_of(text, start);
  std::string_view raw;
  if (type == sj::ondemand::json_type::object) {
    sj::ondemand::object obj;
    if (!cur.get_object().get(obj) && !obj.raw_json().get(raw))
      return position_of(text, static_cast<size_t>(raw.data() - base) + raw.size() - 1);
  } else if (type == sj::ondemand::json_type::array) {
    sj::ondemand::array arr;
    if (!cur.get_array().get(arr) && !arr.raw_json().get(raw))
      return position_of(text, static_cast<size_t>(raw.data() - base) + raw.size() - 1);
  }
  return position_of(text, start);
}

std::string describe_float(double v) {
  // Plain notation with at least one fractional digit, as in "1.0".
  char buf[400];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  std::string s(buf, r.ptr - buf);
  if (s.find('.') == std::string::npos) s += ".0";
  return "floating point `" + s + "`";
}

std::string describe_string(std::string_view s) {
  std::string out = "string \"";
  for (char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) out += fmt::format("\\u{{{:x}}}", static_cast<unsigned>(c));
        else out.push_back(c);
    }
  }
  out += '"';
  return out;
}

std::string describe(Element e) {
  switch (e.type()) {
    case ElementType::NULL_VALUE: return "null";
    case ElementType::BOOL: return e.get_bool().value_unsafe() ? "boolean `true`" : "boolean `false`";
    case ElementType::INT64: return fmt::format("integer `{}`", e.get_int64().value_unsafe());
    case ElementType::UINT64: return fmt::format("integer `{}`", e.get_uint64().value_unsafe());
    case ElementType::DOUBLE: return describe_float(e.get_double().value_unsafe());
    case ElementType::STRING: return describe_string(e.get_string().value_unsafe());
    case ElementType::ARRAY: return "sequence";
    case ElementType::OBJECT: return "map";
  }
  return "value";
}

}  // namespace raz::protocol::json
