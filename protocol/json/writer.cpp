#include "protocol/json/writer.h"

#include "protocol/json/document.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "protocol/json/escape_mask.h"

namespace raz::protocol::json {

namespace {
// Bytes that must be escaped inside a JSON string.
constexpr std::array<bool, 256> kNeedsEscape = [] {
  std::array<bool, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[c] = true;
  t['"'] = true;
  t['\\'] = true;
  return t;
}();
}  // namespace

namespace {

// The escaped form of every byte: the byte itself (size 1), a two-byte
// escape, or \u00XX. Taken from a table, so that text full of escapes of
// different kinds does not branch on each one.
struct Escape {
  char text[6];
  uint8_t size;
};
constexpr std::array<Escape, 256> kEscapes = [] {
  constexpr char hex[] = "0123456789abcdef";
  std::array<Escape, 256> t{};
  for (int c = 0; c < 256; ++c) {
    Escape& e = t[c];
    e.text[0] = static_cast<char>(c);
    e.size = 1;
    char two = 0;
    switch (c) {
      case '"': two = '"'; break;
      case '\\': two = '\\'; break;
      case '\b': two = 'b'; break;
      case '\t': two = 't'; break;
      case '\n': two = 'n'; break;
      case '\f': two = 'f'; break;
      case '\r': two = 'r'; break;
      default: break;
    }
    if (two) {
      e.text[0] = '\\';
      e.text[1] = two;
      e.size = 2;
    } else if (c < 0x20) {
      e.text[0] = '\\';
      e.text[1] = 'u';
      e.text[2] = '0';
      e.text[3] = '0';
      e.text[4] = hex[c >> 4];
      e.text[5] = hex[c & 15];
      e.size = 6;
    }
  }
  return t;
}();

// Writes the escaped form of byte c (one that needs escaping) at p; gives
// the bytes written.
inline size_t put_escape(char* p, unsigned char c) {
  const Escape& e = kEscapes[c];
  std::memcpy(p, e.text, 2);
  if (e.size == 6) std::memcpy(p + 2, e.text + 2, 4);
  return e.size;
}

// The length of the escaped form of byte c.
inline size_t escaped_length(unsigned char c) { return kEscapes[c].size; }

// A mask with bit i set when byte i of the 16 at p needs escaping.
inline unsigned escape_mask16u(const unsigned char* p) { return escape_mask16(reinterpret_cast<const char*>(p)); }

}  // namespace

// The length of the escaped form of n bytes at p (without the quotes).
static size_t escaped_size(const unsigned char* p, size_t n) {
  size_t size = 0, i = 0;
  while (i + 16 <= n) {
    if (escape_mask16u(p + i) == 0) {
      size += 16;
      i += 16;
      continue;
    }
    for (size_t end = i + 16; i < end; ++i) size += escaped_length(p[i]);
  }
  for (; i < n; ++i) size += escaped_length(p[i]);
  return size;
}

namespace {

// Copies n bytes with fixed-size moves (overlapping where n is not a
// multiple), not a call per text.
inline void copy_short(char* o, const char* s, size_t n) {
  if (n >= 16) {
    size_t i = 0;
    for (; i + 16 < n; i += 16) std::memcpy(o + i, s + i, 16);
    std::memcpy(o + n - 16, s + n - 16, 16);
  } else if (n >= 8) {
    std::memcpy(o, s, 8);
    std::memcpy(o + n - 8, s + n - 8, 8);
  } else if (n >= 4) {
    std::memcpy(o, s, 4);
    std::memcpy(o + n - 4, s + n - 4, 4);
  } else {
    for (size_t i = 0; i < n; ++i) o[i] = s[i];
  }
}

// Short texts (keys, names, most values) that need no escaping are copied
// in one step, quotes and `tail` (":" after a key) included; false when a
// byte needs escaping or the text is long, for the general path. Texts of
// sixteen bytes or more are checked sixteen bytes at a time (the last step
// overlapping the one before).
inline bool append_plain_short(std::string& out, std::string_view v, std::string_view tail) {
  constexpr size_t kShort = 128;
  const size_t n = v.size();
  if (n > kShort) return false;
  if (n >= 16) {
    unsigned m = 0;
    for (size_t i = 0; i + 16 < n; i += 16) m |= escape_mask16(v.data() + i);
    m |= escape_mask16(v.data() + n - 16);
    if (m != 0) return false;
  } else {
    bool escape = false;
    for (unsigned char c : v) escape |= kNeedsEscape[c];
    if (escape) return false;
  }
  const size_t base = out.size();
  // The length given to the writing step can exceed the one asked for (it
  // is the grown room): the text's end is what was written.
  const size_t size = base + n + 2 + tail.size();
  out.resize_and_overwrite(size, [&](char* buf, size_t) {
    char* o = buf + base;
    *o++ = '"';
    copy_short(o, v.data(), n);
    o += n;
    *o++ = '"';
    for (char c : tail) *o++ = c;
    return size;
  });
  return true;
}

// The same for a text with sixteen bytes readable from its start, whatever
// its length: a short one is checked with one mask and copied with one move.
inline bool append_plain_readable(std::string& out, std::string_view v, std::string_view tail) {
  const size_t n = v.size();
  if (n >= 16) return append_plain_short(out, v, tail);
  if ((escape_mask16(v.data()) & ((1u << n) - 1)) != 0) return false;
  const size_t base = out.size();
  out.resize_and_overwrite(base + 20, [&](char* buf, size_t) {
    char* o = buf + base;
    *o++ = '"';
    std::memcpy(o, v.data(), 16);
    o += n;
    *o++ = '"';
    for (char c : tail) *o++ = c;
    return static_cast<size_t>(o - buf);
  });
  return true;
}

// Whether sixteen bytes are readable from the start of a text: its buffer
// holds capacity() + 1 bytes, and a short text's own buffer holds sixteen.
inline bool readable16(const std::string& s) { return s.capacity() >= 15; }

}  // namespace

void append_escaped(std::string& out, std::string_view v) {
  if (append_plain_short(out, v, {})) return;
  const auto* p = reinterpret_cast<const unsigned char*>(v.data());
  const size_t n = v.size();
  out.push_back('"');
  // Blocks of input, each written into room for its worst case (six bytes
  // per input byte) and cut back to what was written; where the string's
  // room ends before that, the block's exact size is counted first, so that
  // a string sized ahead is not grown for room it never uses.
  constexpr size_t kBlock = 4096;
  size_t i = 0;
  for (;;) {
    const size_t block = std::min(kBlock, n - i);
    const bool last = i + block == n;
    const size_t base = out.size();
    size_t need = 6 * block + 1;
    if (base + need > out.capacity()) need = escaped_size(p + i, block) + (last ? 1 : 0);
    out.resize_and_overwrite(base + need, [&](char* buf, size_t) {
      char* o = buf + base;
      const size_t stop = i + block;
      while (i < stop) {
        if (i + 16 <= stop) {
          const unsigned m = escape_mask16u(p + i);
          if (m == 0) {
            std::memcpy(o, p + i, 16);
            o += 16;
            i += 16;
            continue;
          }
          if (i + 32 <= stop) {
            // Every byte of these sixteen that needs escaping is taken from
            // the one mask, with the plain bytes before it. Copies are
            // sixteen bytes wide (room for them is there: at least as many
            // output bytes as input bytes remain, and more than sixteen
            // input bytes remain), only those up to the escape are kept.
            const size_t from = i;
            unsigned bits = m;
            while (bits != 0) {
              const size_t at = from + static_cast<size_t>(__builtin_ctz(bits));
              std::memcpy(o, p + i, 16);
              o += at - i;
              o += put_escape(o, p[at]);
              i = at + 1;
              bits &= bits - 1;
            }
            std::memcpy(o, p + i, 16);
            o += from + 16 - i;
            i = from + 16;
            continue;
          }
          // The plain bytes before the first that needs escaping, then it.
          // All sixteen are copied (room for them is there: at least as many
          // output bytes as input bytes remain), only k of them kept.
          const unsigned k = static_cast<unsigned>(__builtin_ctz(m));
          std::memcpy(o, p + i, 16);
          o += k;
          i += k;
          o += put_escape(o, p[i]);
          ++i;
          continue;
        }
        const unsigned char c = p[i];
        if (kNeedsEscape[c]) {
          o += put_escape(o, c);
        } else {
          *o++ = static_cast<char>(c);
        }
        ++i;
      }
      if (last) *o++ = '"';
      return static_cast<size_t>(o - buf);
    });
    if (last) return;
  }
}

std::string json_string(std::string_view v) {
  std::string out;
  out.reserve(v.size() + 2);
  append_escaped(out, v);
  return out;
}

namespace {

// A float of plain notation with at most eight decimals (scores, prices,
// halves and quarters: most floats met) without the general shortest-digits
// search. The shortest text of such a value is the decimal nearest to it
// with the fewest decimals that reads back to it: D / 10^k for the first k
// where D, the integer nearest to v * 10^k, divides back to v exactly (both
// are exact doubles and the division rounds as reading the text does).
// False for anything else, which the general path writes.
bool append_short_decimal(std::string& out, double v) {
  static constexpr double kPow10[] = {1, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8};
  static constexpr int64_t kIntPow10[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000};
  const double a = std::fabs(v);
  if (!(a >= 1e-5 && a < 1e15)) return false;
  for (int k = 0; k <= 8; ++k) {
    const double scaled = a * kPow10[k];
    if (scaled >= 0x1p53) return false;
    const int64_t d = std::llround(scaled);
    if (static_cast<double>(d) / kPow10[k] != a) continue;
    char buf[48];
    char* o = buf;
    if (std::signbit(v)) *o++ = '-';
    o = std::to_chars(o, buf + sizeof buf, d / kIntPow10[k]).ptr;
    *o++ = '.';
    if (k == 0) {
      *o++ = '0';
    } else {
      int64_t frac = d % kIntPow10[k];
      for (int i = k - 1; i >= 0; --i) {
        o[i] = static_cast<char>('0' + frac % 10);
        frac /= 10;
      }
      o += k;
    }
    out.append(buf, static_cast<size_t>(o - buf));
    return true;
  }
  return false;
}

}  // namespace

void append_float(std::string& out, double v) {
  if (v == 0) {
    out.append(std::signbit(v) ? "-0.0" : "0.0");
    return;
  }
  if (append_short_decimal(out, v)) return;
  // Shortest round-trip digits in scientific form: d[.ddd]e±XX.
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view s(buf, res.ptr - buf);
  bool negative = false;
  if (s.front() == '-') {
    negative = true;
    s.remove_prefix(1);
  }
  size_t e_pos = s.find('e');
  char digits[32];
  int length = 0;
  for (size_t i = 0; i < e_pos; ++i)
    if (s[i] != '.') digits[length++] = s[i];
  int exp10 = 0;
  std::from_chars(s.data() + e_pos + 1 + (s[e_pos + 1] == '+'), s.data() + s.size(), exp10);
  // value = 0.d1d2...dn * 10^kk
  int kk = exp10 + 1;
  int k = kk - length;
  if (negative) out.push_back('-');
  if (k >= 0 && kk <= 16) {
    out.append(digits, length);
    out.append(static_cast<size_t>(k), '0');
    out.append(".0");
  } else if (kk > 0 && kk <= 16) {
    out.append(digits, kk);
    out.push_back('.');
    out.append(digits + kk, length - kk);
  } else if (kk > -5 && kk <= 0) {
    out.append("0.");
    out.append(static_cast<size_t>(-kk), '0');
    out.append(digits, length);
  } else {
    out.push_back(digits[0]);
    if (length > 1) {
      out.push_back('.');
      out.append(digits + 1, length - 1);
    }
    out.push_back('e');
    char eb[8];
    auto er = std::to_chars(eb, eb + sizeof eb, kk - 1);
    out.append(eb, er.ptr - eb);
  }
}

void Writer::newline_indent() {
  out_.push_back('\n');
  out_.append(size_t{depth_} * 2, ' ');
}

namespace {

// Appends the first n of the 24 bytes at p (all readable) with one fixed
// move where the room is there, instead of a call per literal or number.
inline void append_small(std::string& out, const char* p, size_t n) {
  constexpr size_t kWidth = 24;
  const size_t base = out.size();
  if (out.capacity() - base < kWidth) {
    out.append(p, n);
    return;
  }
  out.resize_and_overwrite(base + kWidth, [&](char* buf, size_t) {
    std::memcpy(buf + base, p, kWidth);
    return base + n;
  });
}

constexpr char kNull[24] = "null";
constexpr char kTrue[24] = "true";
constexpr char kFalse[24] = "false";

}  // namespace

void append_key(std::string& out, std::string_view k) {
  if (append_plain_short(out, k, ":")) return;
  append_escaped(out, k);
  out.push_back(':');
}
void append_integer(std::string& out, int64_t v) {
  char b[24];
  auto r = std::to_chars(b, b + sizeof b, v);
  append_small(out, b, static_cast<size_t>(r.ptr - b));
}
void append_integer(std::string& out, uint64_t v) {
  char b[24];
  auto r = std::to_chars(b, b + sizeof b, v);
  append_small(out, b, static_cast<size_t>(r.ptr - b));
}
void append_literal(std::string& out, std::string_view literal) {
  char b[24] = {};
  std::memcpy(b, literal.data(), std::min(literal.size(), sizeof b));
  append_small(out, b, std::min(literal.size(), sizeof b));
}

void Writer::null_value() {
  before_value();
  append_small(out_, kNull, 4);
}
void Writer::boolean(bool v) {
  before_value();
  if (v) append_small(out_, kTrue, 4);
  else append_small(out_, kFalse, 5);
}
void Writer::u64(uint64_t v) {
  before_value();
  char b[24];
  auto r = std::to_chars(b, b + sizeof b, v);
  append_small(out_, b, static_cast<size_t>(r.ptr - b));
}
void Writer::i64(int64_t v) {
  before_value();
  char b[24];
  auto r = std::to_chars(b, b + sizeof b, v);
  append_small(out_, b, static_cast<size_t>(r.ptr - b));
}
void Writer::f64(double v) {
  before_value();
  if (!std::isfinite(v)) {
    out_.append("null");
    return;
  }
  append_float(out_, v);
}
void Writer::string(std::string_view v) {
  before_value();
  append_escaped(out_, v);
}
void Writer::text(const std::string& v) {
  before_value();
  if (readable16(v) && append_plain_readable(out_, v, {})) return;
  append_escaped(out_, v);
}
void Writer::text_key(const std::string& k) {
  if (!readable16(k)) {
    key(k);
    return;
  }
  before_value();
  if (!append_plain_readable(out_, k, pretty_ ? std::string_view(": ") : std::string_view(":"))) {
    append_escaped(out_, k);
    out_.push_back(':');
    if (pretty_) out_.push_back(' ');
  }
  after_key_ = true;
}
void Writer::key(std::string_view k) {
  before_value();
  if (!append_plain_short(out_, k, pretty_ ? std::string_view(": ") : std::string_view(":"))) {
    append_escaped(out_, k);
    out_.push_back(':');
    if (pretty_) out_.push_back(' ');
  }
  after_key_ = true;
}

void Writer::raw(std::string_view compact_json) {
  if (!pretty_) {
    before_value();
    out_.append(compact_json);
    return;
  }
  simdjson::dom::parser parser;
  auto doc = parser.parse(compact_json.data(), compact_json.size(), true);
  if (doc.error()) {
    null_value();
    return;
  }
  write_any(*this, doc.value_unsafe());
}

// ---------------------------------------------------------------------------
// Any parsed JSON value, written back.

namespace {

// Whether an object gives a key twice. Small objects compare their keys
// pairwise on the stack; larger ones go through a set.
bool has_repeated_key(simdjson::dom::object obj) {
  constexpr size_t kSmall = 16;
  // Left uninitialised: only the first n are read, and clearing sixteen
  // views for every object cost more than the comparisons.
  const char* seen_data[kSmall];
  size_t seen_size[kSmall];
  size_t n = 0;
  bool small = true;
  for (auto m : obj) {
    if (n == kSmall) {
      small = false;
      break;
    }
    // The first byte is compared before the rest: keys of one length
    // mostly differ there.
    const size_t size = m.key.size();
    for (size_t i = 0; i < n; ++i)
      if (seen_size[i] == size && (size == 0 || seen_data[i][0] == m.key[0]) &&
          std::memcmp(seen_data[i], m.key.data(), size) == 0)
        return true;
    seen_data[n] = m.key.data();
    seen_size[n] = size;
    ++n;
  }
  if (small) return false;
  std::unordered_set<std::string_view> keys;
  keys.reserve(obj.size());
  for (auto m : obj)
    if (!keys.insert(m.key).second) return true;
  return false;
}

// The members of an object whose key given twice keeps its later value at
// the place where the key first stood.
std::vector<std::pair<std::string_view, Element>> collapsed_members(simdjson::dom::object obj) {
  std::vector<std::pair<std::string_view, Element>> members;
  members.reserve(obj.size());
  std::unordered_map<std::string_view, size_t> index;
  for (auto m : obj) {
    auto [it, inserted] = index.emplace(m.key, members.size());
    if (inserted) members.emplace_back(m.key, m.value);
    else members[it->second].second = m.value;
  }
  return members;
}

void write_collapsed(Writer& w, simdjson::dom::object obj) {
  w.begin_object();
  for (auto& [k, v] : collapsed_members(obj)) {
    w.key(k);
    write_any(w, v);
  }
  w.end_object();
}

// About how many tape entries a value takes: exact for a list; an object's
// members are counted at its first level only.
size_t tape_entries(Element e, bool first_level = true) {
  switch (e.type()) {
    case ElementType::ARRAY: return e.get_array().value_unsafe().number_of_slots();
    case ElementType::OBJECT: {
      auto obj = e.get_object().value_unsafe();
      if (!first_level) return 3 * obj.size() + 2;
      size_t n = 2;
      for (auto m : obj) n += 1 + tape_entries(m.value, false);
      return n;
    }
    default: return 2;
  }
}

// Texts of the parsed document: the parser keeps them in one buffer with
// its padding (SIMDJSON_PADDING bytes) behind the last one, so sixteen bytes
// from the start of any of them are readable. A short key goes out with the
// comma before it (when `comma`) and its colon in one step.
inline void append_parsed_key(std::string& out, std::string_view k, bool comma) {
  const size_t n = k.size();
  if (n < 16 && (escape_mask16(k.data()) & ((1u << n) - 1)) == 0) {
    const size_t base = out.size();
    out.resize_and_overwrite(base + 20, [&](char* buf, size_t) {
      char* o = buf + base;
      *o = ',';
      o += comma ? 1 : 0;
      *o++ = '"';
      std::memcpy(o, k.data(), 16);
      o += n;
      *o++ = '"';
      *o++ = ':';
      return static_cast<size_t>(o - buf);
    });
    return;
  }
  if (comma) out.push_back(',');
  append_key(out, k);
}
inline bool append_parsed_plain(std::string& out, std::string_view v) { return append_plain_readable(out, v, {}); }

// Appends a value as compact JSON straight to the text: the separators
// follow from the walk itself, with no writer state per value.
void append_compact(std::string& out, Element e);

void append_compact_members(std::string& out, const std::pair<std::string_view, Element>* m, size_t n) {
  out.push_back('{');
  for (size_t i = 0; i < n; ++i) {
    append_parsed_key(out, m[i].first, i != 0);
    append_compact(out, m[i].second);
  }
  out.push_back('}');
}

// An object of more members than the walk below compares: checked for a
// repeated key first, then written as it stands or collapsed.
void append_compact_large_object(std::string& out, simdjson::dom::object obj) {
  if (has_repeated_key(obj)) {
    auto members = collapsed_members(obj);
    append_compact_members(out, members.data(), members.size());
    return;
  }
  out.push_back('{');
  bool first = true;
  for (auto m : obj) {
    append_parsed_key(out, m.key, !first);
    first = false;
    append_compact(out, m.value);
  }
  out.push_back('}');
}

// An object, written as it stands while its keys are compared with the
// ones before them; one that repeats a key is written again, collapsed.
void append_compact_object(std::string& out, simdjson::dom::object obj) {
  constexpr size_t kSmall = 16;
  if (obj.size() > kSmall) {
    append_compact_large_object(out, obj);
    return;
  }
  const size_t start = out.size();
  // Left uninitialised: only the first n are read.
  const char* seen_data[kSmall];
  size_t seen_size[kSmall];
  size_t n = 0;
  out.push_back('{');
  for (auto m : obj) {
    if (n == kSmall) {
      out.resize(start);
      append_compact_large_object(out, obj);
      return;
    }
    const size_t size = m.key.size();
    for (size_t i = 0; i < n; ++i) {
      if (seen_size[i] == size && (size == 0 || seen_data[i][0] == m.key[0]) &&
          std::memcmp(seen_data[i], m.key.data(), size) == 0) {
        out.resize(start);
        auto members = collapsed_members(obj);
        append_compact_members(out, members.data(), members.size());
        return;
      }
    }
    seen_data[n] = m.key.data();
    seen_size[n] = size;
    append_parsed_key(out, m.key, n++ != 0);
    append_compact(out, m.value);
  }
  out.push_back('}');
}

void append_compact(std::string& out, Element e) {
  switch (e.type()) {
    case ElementType::ARRAY: {
      out.push_back('[');
      bool first = true;
      simdjson::dom::array arr = e.get_array().value_unsafe();
      for (auto v : arr) {
        if (!first) out.push_back(',');
        first = false;
        append_compact(out, v);
      }
      out.push_back(']');
      return;
    }
    case ElementType::OBJECT: append_compact_object(out, e.get_object().value_unsafe()); return;
    case ElementType::INT64: append_integer(out, e.get_int64().value_unsafe()); return;
    case ElementType::UINT64: append_integer(out, e.get_uint64().value_unsafe()); return;
    case ElementType::DOUBLE: {
      const double v = e.get_double().value_unsafe();
      if (std::isfinite(v)) append_float(out, v);
      else append_small(out, kNull, 4);
      return;
    }
    case ElementType::STRING: {
      const std::string_view s = e.get_string().value_unsafe();
      if (!append_parsed_plain(out, s)) append_escaped(out, s);
      return;
    }
    case ElementType::BOOL:
      if (e.get_bool().value_unsafe()) append_small(out, kTrue, 4);
      else append_small(out, kFalse, 5);
      return;
    case ElementType::NULL_VALUE: append_small(out, kNull, 4); return;
  }
}

}  // namespace

void write_any(Writer& w, Element e) {
  if (!w.pretty()) {
    append_compact(w.compact_value_text(), e);
    return;
  }
  switch (e.type()) {
    case ElementType::ARRAY:
      w.begin_array();
      {
        simdjson::dom::array arr = e.get_array().value_unsafe();
        for (auto v : arr) write_any(w, v);
      }
      w.end_array();
      return;
    case ElementType::OBJECT: {
      auto obj = e.get_object().value_unsafe();
      // Objects nearly always give each key once and are written as they
      // stand; only one that repeats a key is collected first.
      if (has_repeated_key(obj)) {
        write_collapsed(w, obj);
        return;
      }
      w.begin_object();
      for (auto m : obj) {
        w.key(m.key);
        write_any(w, m.value);
      }
      w.end_object();
      return;
    }
    case ElementType::INT64: w.i64(e.get_int64().value_unsafe()); return;
    case ElementType::UINT64: w.u64(e.get_uint64().value_unsafe()); return;
    case ElementType::DOUBLE: w.f64(e.get_double().value_unsafe()); return;
    case ElementType::STRING: w.string(e.get_string().value_unsafe()); return;
    case ElementType::BOOL: w.boolean(e.get_bool().value_unsafe()); return;
    case ElementType::NULL_VALUE: w.null_value(); return;
  }
}

std::string to_compact(Element e) {
  Writer w;
  // Room from the size of the value on the tape (eight bytes an entry): a
  // large value is not grown step by step; a guess far above what was
  // written is given back.
  constexpr size_t kMaxAhead = size_t{64} << 20;
  w.reserve(std::min(tape_entries(e) * 8, kMaxAhead));
  write_any(w, e);
  std::string out = w.take();
  if (out.capacity() > 2 * out.size() + 4096) out.shrink_to_fit();
  return out;
}

}  // namespace raz::protocol::json
