// The record engine's reading context: the three reading styles, the state
// of one read (the path to the value, the first failure), the declarations
// every codec specialises, and the failures all kinds share.
#pragma once

#include <array>
#include <bitset>
#include <cstdint>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "protocol/json/document.h"
#include "protocol/json/writer.h"
#include "protocol/messages.h"

namespace raz::protocol {

using json::Element;
using json::ElementType;
using json::Writer;

enum class Style : uint8_t {
  buffered,  // a buffered part of a service frame
  parsed,    // a parsed JSON value (interface command arguments)
  text,      // JSON text (the settings backup file)
};

// What sets the styles apart, said once: the codecs ask these questions,
// never which style they read in.
struct StyleRules {
  // JSON text: a failure is reported where it stands ("expected value",
  // "trailing characters") and shown with its line and column.
  bool positions = false;
  // A buffered part: a variant may be named by its index, and an empty
  // object stands for a unit value.
  bool index_tags = false;
  bool empty_object_is_unit = false;
  // A parsed value: keys given twice were collapsed to the last one, and
  // null is named "unit value".
  bool collapsed = false;
  // How an array longer than its record is worded.
  enum class Surplus : uint8_t { sequence_length, fewer_elements, trailing } surplus = Surplus::sequence_length;
};

constexpr StyleRules rules_of(Style style) {
  switch (style) {
    case Style::buffered:
      return {.index_tags = true, .empty_object_is_unit = true, .surplus = StyleRules::Surplus::sequence_length};
    case Style::parsed: return {.collapsed = true, .surplus = StyleRules::Surplus::fewer_elements};
    case Style::text: return {.positions = true, .surplus = StyleRules::Surplus::trailing};
  }
  return {};
}

// The state of one read: its style, the path to the value being read, and
// the first failure.
class ReadCtx {
 public:
  static constexpr uint32_t kMaxPath = 160;

  explicit ReadCtx(Style style) : style_(style), rules_(rules_of(style)), collapse_(rules_.collapsed) {}

  Style style() const { return style_; }
  // The rules of the current style.
  const StyleRules& rules() const { return rules_; }
  // Keys given twice in the source were already collapsed to the last one.
  bool collapsed() const { return collapse_; }

  void push(uint32_t index) {
    if (depth_ < kMaxPath) path_[depth_] = index;
    ++depth_;
  }
  void pop() { --depth_; }

  // Records the failure (the first one wins) and returns false.
  bool fail(std::string message, bool at_end = false) {
    if (!failed_) {
      failed_ = true;
      message_ = std::move(message);
      fail_path_.assign(path_.begin(), path_.begin() + std::min(depth_, kMaxPath));
      fail_at_end_ = at_end;
    }
    return false;
  }
  bool failed() const { return failed_; }
  const std::string& message() const { return message_; }
  const std::vector<uint32_t>& fail_path() const { return fail_path_; }
  bool fail_at_end() const { return fail_at_end_; }

  // Switches the style for the reads inside one scope: the fields of a
  // tagged variant are read from a buffered copy on every path.
  class StyleScope {
   public:
    StyleScope(ReadCtx& c, Style s) : c_(c), saved_(c.style_) { c.set_style(s); }
    ~StyleScope() { c_.set_style(saved_); }
    StyleScope(const StyleScope&) = delete;
    StyleScope& operator=(const StyleScope&) = delete;

   private:
    ReadCtx& c_;
    Style saved_;
  };

 private:
  void set_style(Style s) {
    style_ = s;
    rules_ = rules_of(s);
  }

  Style style_;
  StyleRules rules_;
  bool collapse_;
  uint32_t depth_ = 0;
  std::array<uint32_t, kMaxPath> path_{};
  bool failed_ = false;
  std::string message_;
  std::vector<uint32_t> fail_path_;
  bool fail_at_end_ = false;
};

// Declarations to specialise.
template <class T>
struct Codec;  // static bool read(Element, T&, ReadCtx&); static void write(const T&, Writer&)
template <class R>
struct RecordDef;
template <class E>
struct EnumDef;
template <class V>
struct TaggedDef;

// Whether n bytes at p and q are equal, for sizeof(W) <= n <= 2 * sizeof(W):
// the first and the last word, which overlap where n is smaller.
template <class W>
inline bool same_ends(const char* p, const char* q, size_t n) {
  W x0, y0, x1, y1;
  std::memcpy(&x0, p, sizeof(W));
  std::memcpy(&y0, q, sizeof(W));
  std::memcpy(&x1, p + n - sizeof(W), sizeof(W));
  std::memcpy(&y1, q + n - sizeof(W), sizeof(W));
  return ((x0 ^ y0) | (x1 ^ y1)) == 0;
}

// Whether two short texts (member names) are equal, without a call for the
// comparison: names mostly differ in length or in their first or last bytes.
inline bool same_text(std::string_view a, std::string_view b) {
  const size_t n = a.size();
  if (n != b.size()) return false;
  const char* p = a.data();
  const char* q = b.data();
  if (n > 16) return std::memcmp(p, q, n) == 0;
  if (n >= 8) return same_ends<uint64_t>(p, q, n);
  if (n >= 4) return same_ends<uint32_t>(p, q, n);
  for (size_t i = 0; i < n; ++i)
    if (p[i] != q[i]) return false;
  return true;
}

// ---------------------------------------------------------------------------
// Shared failure helpers.

// A value of the wrong kind. A parsed JSON value (interface arguments, and
// what was buffered from one) names null "unit value"; the wire and JSON
// text name it "null".
inline bool fail_type(ReadCtx& c, Element e, std::string_view expecting) {
  if (c.collapsed() && e.is_null()) return c.fail(msg::invalid_type("unit value", expecting));
  return c.fail(msg::invalid_type(json::describe(e), expecting));
}

// An array holding `total` elements where `count` were expected; in JSON
// text the failure stands at element `at` (by default the first surplus).
inline bool fail_surplus(ReadCtx& c, size_t total, size_t count, size_t at) {
  switch (c.rules().surplus) {
    case StyleRules::Surplus::sequence_length:
      return c.fail(msg::invalid_length(total, msg::elements_in_sequence(count)), true);
    case StyleRules::Surplus::fewer_elements:
      return c.fail(msg::invalid_length(total, "fewer elements in array"), true);
    case StyleRules::Surplus::trailing:
      c.push(static_cast<uint32_t>(at));
      c.fail("trailing characters");
      c.pop();
      return false;
  }
  return false;
}
inline bool fail_surplus(ReadCtx& c, size_t total, size_t count) { return fail_surplus(c, total, count, count); }

// A value that names a variant by a one-member object, with `size` members.
inline bool fail_not_single_member(ReadCtx& c, size_t size) {
  if (c.rules().positions) return c.fail("expected value", size == 0);
  return c.fail(msg::invalid_value("map", "map with a single key"));
}

// A value that is neither a variant's name nor a one-member object.
inline bool fail_not_name_or_map(ReadCtx& c, Element e) {
  if (c.rules().positions) return c.fail("expected value");
  return fail_type(c, e, "string or map");
}

// Null, or where the style allows it an empty object.
inline bool is_unit_value(const ReadCtx& c, Element v) {
  return v.is_null() || (c.rules().empty_object_is_unit && v.type() == ElementType::OBJECT &&
                         v.get_object().value_unsafe().size() == 0);
}

}  // namespace raz::protocol
