#include "protocol/json/writer.h"

#include "protocol/json/document.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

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

void append_escaped(std::string& out, std::string_view v) {
  static constexpr char hex[] = "0123456789abcdef";
  out.push_back('"');
  const auto* p = reinterpret_cast<const unsigned char*>(v.data());
  size_t n = v.size();
  size_t run = 0;  // start of the current run of bytes copied unchanged
  size_t i = 0;
  while (i < n) {
    // Skip eight plain bytes at a time: no byte below 0x20, no quote, no
    // backslash.
    if (i + 8 <= n) {
      uint64_t x;
      std::memcpy(&x, p + i, 8);
      constexpr uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
      uint64_t quote = x ^ (ones * '"'), slash = x ^ (ones * '\\');
      uint64_t below_space = (x - ones * 0x20) & ~x & highs;
      uint64_t is_quote = (quote - ones) & ~quote & highs;
      uint64_t is_slash = (slash - ones) & ~slash & highs;
      if (!(below_space | is_quote | is_slash)) {
        i += 8;
        continue;
      }
    }
    unsigned char c = p[i];
    if (!kNeedsEscape[c]) [[likely]] {
      ++i;
      continue;
    }
    out.append(v.data() + run, i - run);
    run = i + 1;
    switch (c) {
      case '"': out.append("\\\""); break;
      case '\\': out.append("\\\\"); break;
      case '\b': out.append("\\b"); break;
      case '\t': out.append("\\t"); break;
      case '\n': out.append("\\n"); break;
      case '\f': out.append("\\f"); break;
      case '\r': out.append("\\r"); break;
      default: {
        char u[6] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 15]};
        out.append(u, 6);
      }
    }
    ++i;
  }
  out.append(v.data() + run, n - run);
  out.push_back('"');
}

void append_float(std::string& out, double v) {
  if (v == 0) {
    out.append(std::signbit(v) ? "-0.0" : "0.0");
    return;
  }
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

void Writer::null_value() {
  before_value();
  out_.append("null");
}
void Writer::boolean(bool v) {
  before_value();
  out_.append(v ? "true" : "false");
}
void Writer::u64(uint64_t v) {
  before_value();
  char b[24];
  auto r = std::to_chars(b, b + sizeof b, v);
  out_.append(b, r.ptr - b);
}
void Writer::i64(int64_t v) {
  before_value();
  char b[24];
  auto r = std::to_chars(b, b + sizeof b, v);
  out_.append(b, r.ptr - b);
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
  append_escaped(out_, k);
  out_.push_back(':');
  if (pretty_) out_.push_back(' ');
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
