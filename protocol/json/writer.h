// The one JSON writer of the program. Compact output by default (no white
// space), or indented by two spaces where a file is meant to be read by
// people. Floats use the shortest text that reads back to the same value,
// in plain notation from 1e-5 up to 1e16 and with an exponent outside that
// range; non-finite floats are written as null.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace raz::protocol::json {

class Writer {
 public:
  explicit Writer(bool pretty = false) : pretty_(pretty) {}

  void null_value();
  void boolean(bool v);
  void u64(uint64_t v);
  void i64(int64_t v);
  void f64(double v);
  void string(std::string_view v);
  // The same for a held text, which is checked sixteen bytes at a time.
  void text(const std::string& v);

  void begin_object() {
    before_value();
    out_.push_back('{');
    open();
  }
  // The next value written is the value of this member.
  void key(std::string_view k);
  void text_key(const std::string& k);
  // The same for a key known ahead, given as `,"key":` (escaped, with the
  // separator before it and the colon after it), so that a record's field
  // names go out in one append. Indented output takes the plain key.
  [[gnu::always_inline]] void member(std::string_view separated, std::string_view plain) {
    if (pretty_) {
      key(plain);
      return;
    }
    if (first_ || depth_ == 0) separated.remove_prefix(1);
    first_ = false;
    out_.append(separated);
    after_key_ = true;
  }
  void end_object() { close('}'); }
  void begin_array() {
    before_value();
    out_.push_back('[');
    open();
  }
  void end_array() { close(']'); }
  // A scalar that is already JSON text (a quoted name, a literal), copied as
  // it is in either form of output.
  void scalar_text(std::string_view json_text) {
    before_value();
    out_.append(json_text);
  }
  bool pretty() const { return pretty_; }
  // The text that one compact value is appended to directly, its separator
  // already written (compact output only).
  std::string& compact_value_text() {
    before_value();
    return out_;
  }

  // A JSON value that is already valid compact JSON text, copied as it is
  // (re-indented in pretty mode).
  void raw(std::string_view compact_json);

  // Writing can fail only for a file-system path that is not valid UTF-8:
  // the writer records the first failure and the caller discards the text.
  void fail(std::string message) {
    if (error_.empty()) error_ = std::move(message);
  }
  bool failed() const { return !error_.empty(); }
  const std::string& error() const { return error_; }

  const std::string& str() const { return out_; }
  std::string take() { return std::move(out_); }
  void reserve(size_t n) { out_.reserve(n); }

 private:
  // The separator before a value: none after a key or at the top level,
  // a comma after an earlier member of the open container.
  void before_value() {
    if (after_key_) {
      after_key_ = false;
      return;
    }
    if (depth_ == 0) return;
    if (!first_) out_.push_back(',');
    first_ = false;
    if (pretty_) newline_indent();
  }
  void open() {
    ++depth_;
    first_ = true;
  }
  void close(char bracket) {
    const bool was_empty = first_;
    --depth_;
    if (pretty_ && !was_empty) newline_indent();
    out_.push_back(bracket);
    // The container just closed was a member of the one now open.
    first_ = false;
  }
  void newline_indent();

  std::string out_;
  std::string error_;
  // How many containers are open, and whether the innermost has no member
  // yet: that is all the separators need (the one below it always has one).
  uint32_t depth_ = 0;
  bool first_ = true;
  bool after_key_ = false;
  bool pretty_;
};

// Appends `v` to `out` escaped as a JSON string (quotes included).
void append_escaped(std::string& out, std::string_view v);
// `v` as the JSON text of a string value, escaped and quoted.
std::string json_string(std::string_view v);
// Appends the shortest round-trip text of a finite float, "3.0", "1e-6".
void append_float(std::string& out, double v);
// Appends a member's key escaped, quoted and followed by ':'.
void append_key(std::string& out, std::string_view k);
// Appends an integer, or a literal of at most 24 bytes ("null", "true").
void append_integer(std::string& out, int64_t v);
void append_integer(std::string& out, uint64_t v);
void append_literal(std::string& out, std::string_view literal);

}  // namespace raz::protocol::json
