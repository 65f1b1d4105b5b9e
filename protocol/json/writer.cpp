#include "protocol/json/writer.h"

#include "protocol/json/document.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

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

// Copies n <= 48 bytes with fixed-size moves (overlapping where n is not a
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
// byte needs escaping or the text is long, for the general path.
inline bool append_plain_short(std::string& out, std::string_view v, std::string_view tail) {
  constexpr size_t kShort = 48;
  const size_t n = v.size();
  if (n > kShort) return false;
  bool escape = false;
  for (unsigned char c : v) escape |= kNeedsEscape[c];
  if (escape) return false;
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
  out_.append(empty_.size() * 2, ' ');
}

void Writer::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (empty_.empty()) return;
  if (!empty_.back()) out_.push_back(',');
  empty_.back() = 0;
  if (pretty_) newline_indent();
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
void Writer::begin_object() {
  before_value();
  out_.push_back('{');
  empty_.push_back(1);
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
void Writer::end_object() {
  bool was_empty = empty_.back();
  empty_.pop_back();
  if (pretty_ && !was_empty) newline_indent();
  out_.push_back('}');
}
void Writer::begin_array() {
  before_value();
  out_.push_back('[');
  empty_.push_back(1);
}
void Writer::end_array() {
  bool was_empty = empty_.back();
  empty_.pop_back();
  if (pretty_ && !was_empty) newline_indent();
  out_.push_back(']');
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

}  // namespace raz::protocol::json
