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

  void begin_object();
  // The next value written is the value of this member.
  void key(std::string_view k);
  void end_object();
  void begin_array();
  void end_array();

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
  void before_value();
  void newline_indent();

  std::string out_;
  std::string error_;
  // One entry per open container: whether it has no member yet.
  std::vector<char> empty_;
  bool after_key_ = false;
  bool pretty_;
};

// Appends `v` to `out` escaped as a JSON string (quotes included).
void append_escaped(std::string& out, std::string_view v);
// Appends the shortest round-trip text of a finite float, "3.0", "1e-6".
void append_float(std::string& out, double v);

}  // namespace raz::protocol::json
