#include "protocol/json/writer.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "protocol/json/document.h"

namespace raz::protocol::json {
namespace {

struct FloatCase {
  double value;
  const char* text;
};

TEST(JsonWriter, FloatsUseTheShortestRoundTripForm) {
  const FloatCase cases[] = {
      {3, "3.0"},         {0.1, "0.1"},           {0.00001, "0.00001"},
      {0.000001, "1e-6"}, {1e16, "1e16"},         {1e15, "1000000000000000.0"},
      {-0.0, "-0.0"},     {0.0, "0.0"},           {1234.5, "1234.5"},
      {1.5e-7, "1.5e-7"}, {-2.5e300, "-2.5e300"}, {123456789012345680.0, "1.2345678901234568e17"},
      {0.25, "0.25"},     {-1.0, "-1.0"},
  };
  for (const auto& c : cases) {
    Writer w;
    w.f64(c.value);
    EXPECT_EQ(w.str(), c.text) << c.value;
  }
  Writer w;
  w.begin_array();
  w.f64(std::nan(""));
  w.f64(std::numeric_limits<double>::infinity());
  w.end_array();
  EXPECT_EQ(w.str(), "[null,null]");
}

// Any float in plain notation reads back to itself with the fewest
// significant digits that can: as many as the shortest scientific form.
TEST(JsonWriter, FloatsOfFewAndManyDecimalsReadBackWithTheFewestDigits) {
  std::vector<double> values = {0.1,
                                0.2,
                                0.3,
                                1.0 / 3,
                                2.0 / 3,
                                5.25,
                                1e-5,
                                1.5e-5,
                                0.000123,
                                999999999999999.9,
                                123456789.12345678,
                                4503599627370497.0,
                                0.1 + 0.2,
                                1e14 + 0.5,
                                7.0e-3};
  for (int i = 1; i < 20000; i += 7) {
    values.push_back(i / 100.0);
    values.push_back(i / 8.0);
    values.push_back(i * 0.1);
    values.push_back(i * 1.0001e-4);
    values.push_back(-i / 1000.0);
    values.push_back(i * 12345.678901);
  }
  auto significant = [](std::string_view s) {
    size_t n = 0;
    bool started = false;
    for (char c : s) {
      if (c == 'e') break;
      if (c < '0' || c > '9') continue;
      if (c != '0') started = true;
      if (started) ++n;
    }
    return n;
  };
  for (double v : values) {
    std::string text;
    append_float(text, v);
    SCOPED_TRACE(text);
    double back = 0;
    auto r = std::from_chars(text.data(), text.data() + text.size(), back);
    ASSERT_EQ(r.ptr, text.data() + text.size());
    EXPECT_EQ(back, v);
    char sci[64];
    auto e = std::to_chars(sci, sci + sizeof sci, v, std::chars_format::scientific);
    std::string_view shortest(sci, static_cast<size_t>(e.ptr - sci));
    // Plain notation pads with zeros only where the value itself has them.
    std::string digits(text.substr(0, text.find('e')));
    while (digits.size() > 1 && (digits.back() == '0' || digits.back() == '.')) digits.pop_back();
    if (std::fabs(v) >= 1e-5 && std::fabs(v) < 1e15) {
      EXPECT_EQ(text.find('e'), std::string::npos);
      std::string sig(shortest.substr(0, shortest.find('e')));
      EXPECT_LE(significant(digits), significant(sig)) << shortest;
    }
  }
}

TEST(JsonWriter, EscapesOnlyWhatJsonRequires) {
  Writer w;
  w.string("a\tb\"c\x01/é\x1b\\\x7f\b\f\n\r");
  EXPECT_EQ(w.str(), "\"a\\tb\\\"c\\u0001/é\\u001b\\\\\x7f\\b\\f\\n\\r\"");
}

// Every byte below 0x20 leaves every writing path escaped: the short forms
// where JSON has one, \u00XX otherwise. Each byte is tried alone (the
// byte-at-a-time path), after eight plain bytes (the eight-at-a-time path),
// as a member name, and re-written from a parsed document.
TEST(JsonWriter, EveryControlByteIsEscapedOnEveryPath) {
  auto escaped = [](unsigned char c) -> std::string {
    switch (c) {
      case '\b': return "\\b";
      case '\t': return "\\t";
      case '\n': return "\\n";
      case '\f': return "\\f";
      case '\r': return "\\r";
      default: {
        static constexpr char hex[] = "0123456789abcdef";
        return std::string("\\u00") + hex[c >> 4] + hex[c & 15];
      }
    }
  };
  const std::string plain = "abcdefghi";
  for (int byte = 0; byte < 0x20; ++byte) {
    SCOPED_TRACE(::testing::Message() << "byte 0x" << std::hex << byte);
    const std::string raw(1, static_cast<char>(byte));
    const std::string esc = escaped(static_cast<unsigned char>(byte));
    for (const std::string& text : {raw, plain + raw + plain}) {
      const std::string expected = "\"" + (text.size() == 1 ? esc : plain + esc + plain) + "\"";
      std::string appended;
      append_escaped(appended, text);
      EXPECT_EQ(appended, expected);
      EXPECT_EQ(json_string(text), expected);
      for (bool pretty : {false, true}) {
        Writer value(pretty);
        value.string(text);
        EXPECT_EQ(value.str(), expected);
        Writer member(pretty);
        member.begin_object();
        member.key(text);
        member.null_value();
        member.end_object();
        EXPECT_EQ(member.str(), pretty ? "{\n  " + expected + ": null\n}" : "{" + expected + ":null}");
      }
      // Parsed from its escaped form and written again.
      Document d;
      const std::string doc = "{" + expected + ":[" + expected + "]}";
      auto root = d.parse(doc);
      ASSERT_TRUE(root);
      EXPECT_EQ(to_compact(*root), doc);
    }
  }
}

// Texts of every length up to past the short-text path, plain or with a
// byte to escape at their end, as values and member names, written one
// after the other from an empty writer so that the output grows between
// them at every point.
TEST(JsonWriter, TextsOfEveryLengthWhileTheOutputGrows) {
  for (bool pretty : {false, true}) {
    Writer w(pretty);
    std::string expected = "{";
    w.begin_object();
    for (size_t n = 0; n < 80; ++n) {
      for (bool escape : {false, true}) {
        const std::string text = escape ? std::string(n, 'q') + "\"\n" : std::string(n, 'k');
        const std::string quoted = "\"" + (escape ? std::string(n, 'q') + "\\\"\\n" : text) + "\"";
        w.key(text);
        w.string(text);
        if (expected.size() > 1) expected += ",";
        if (pretty) expected += "\n  ";
        expected += quoted + (pretty ? ": " : ":") + quoted;
      }
    }
    w.end_object();
    expected += pretty ? "\n}" : "}";
    EXPECT_EQ(w.str(), expected);
  }
}

// Texts shorter than sixteen bytes and a little longer, with a byte to
// escape at each place or none, held in a short text's own buffer or in a
// larger one, as values and member names, and parsed then written again:
// every form is escaped exactly as the general path escapes it.
TEST(JsonWriter, ShortTextsWithAnEscapeAtEachPlace) {
  const char to_escape[] = {'"', '\\', '\x01', '\n', '\x1f'};
  int round = 0;
  for (size_t n = 0; n <= 34; ++n) {
    for (size_t at = 0; at <= n; ++at) {
      std::string text(n, 'm');
      for (size_t i = 0; i < n; ++i) text[i] = static_cast<char>('a' + (i % 26));
      if (at < n) text[at] = to_escape[round++ % 5];
      SCOPED_TRACE(::testing::Message() << "length " << n << ", escape at " << at);
      std::string quoted;
      append_escaped(quoted, text);
      std::string roomy;
      roomy.reserve(64);
      roomy = text;
      for (const std::string* held : {&text, &roomy}) {
        for (bool pretty : {false, true}) {
          Writer w(pretty);
          w.begin_array();
          w.text(*held);
          w.begin_object();
          w.text_key(*held);
          w.text(*held);
          w.end_object();
          w.end_array();
          EXPECT_EQ(w.str(), pretty ? "[\n  " + quoted + ",\n  {\n    " + quoted + ": " + quoted + "\n  }\n]"
                                    : "[" + quoted + ",{" + quoted + ":" + quoted + "}]");
        }
      }
      const std::string doc = "{" + quoted + ":[" + quoted + "," + quoted + "]}";
      Document d;
      auto root = d.parse(doc);
      ASSERT_TRUE(root);
      EXPECT_EQ(to_compact(*root), doc);
    }
  }
}

// Separators after containers closed at every depth, empty and not, and
// members whose keys are given ready-made (`,"key":`) first or later.
TEST(JsonWriter, SeparatorsAfterNestedContainersAndReadyMadeKeys) {
  auto build = [](Writer& w) {
    w.begin_array();
    w.begin_array();
    w.end_array();
    w.begin_array();
    w.begin_object();
    w.end_object();
    w.end_array();
    w.begin_object();
    w.member(",\"a\":", "a");
    w.begin_array();
    w.begin_array();
    w.u64(1);
    w.end_array();
    w.end_array();
    w.member(",\"b\":", "b");
    w.scalar_text("\"x\"");
    w.key("c");
    w.i64(-2);
    w.end_object();
    w.boolean(false);
    w.end_array();
  };
  Writer compact;
  build(compact);
  EXPECT_EQ(compact.str(), R"([[],[{}],{"a":[[1]],"b":"x","c":-2},false])");
  Writer pretty(true);
  build(pretty);
  EXPECT_EQ(pretty.str(),
            "[\n  [],\n  [\n    {}\n  ],\n  {\n    \"a\": [\n      [\n        1\n      ]\n    ],\n    \"b\": \"x\",\n"
            "    \"c\": -2\n  },\n  false\n]");
}

TEST(JsonWriter, CompactAndPrettyForms) {
  auto build = [](Writer& w) {
    w.begin_object();
    w.key("a");
    w.u64(1);
    w.key("b");
    w.begin_array();
    w.boolean(true);
    w.null_value();
    w.end_array();
    w.key("c");
    w.begin_object();
    w.end_object();
    w.key("d");
    w.begin_array();
    w.end_array();
    w.end_object();
  };
  Writer compact;
  build(compact);
  EXPECT_EQ(compact.str(), R"({"a":1,"b":[true,null],"c":{},"d":[]})");
  Writer pretty(true);
  build(pretty);
  EXPECT_EQ(pretty.str(), "{\n  \"a\": 1,\n  \"b\": [\n    true,\n    null\n  ],\n  \"c\": {},\n  \"d\": []\n}");
}

// Objects of up to 16 members and larger ones are collapsed by different
// code; both keep the later value of a repeated key at its first place.
TEST(JsonDocument, AnyValueKeepsOrderKindsAndTheLaterOfARepeatedKey) {
  auto members = [](int from, int to) {
    std::string out;
    for (int i = from; i < to; ++i) out += ",\"k" + std::to_string(i) + "\":" + std::to_string(i);
    return out;
  };
  struct Case {
    const char* title;
    std::string input, expected;
  };
  const std::vector<Case> cases = {
      {"small", R"({"b":1,"a":2.50,"b":-3,"c":[1e2,18446744073709551615]})",
       R"({"b":-3,"a":2.5,"c":[100.0,18446744073709551615]})"},
      {"small_repeated_thrice", R"({"x":1,"x":2,"y":0,"x":3})", R"({"x":3,"y":0})"},
      {"large_first_repeated_last", R"({"b":1)" + members(0, 20) + R"(,"b":-3})", R"({"b":-3)" + members(0, 20) + "}"},
      {"large_nested", R"({"o":{"z":1)" + members(0, 17) + R"(,"z":2}})", R"({"o":{"z":2)" + members(0, 17) + "}}"},
      {"large_repeated_in_middle", "{\"a\":0" + members(0, 10) + ",\"a\":5" + members(10, 20) + "}",
       "{\"a\":5" + members(0, 20) + "}"},
      // Found only after nested values of the object were written.
      {"small_repeated_after_nested_values", R"({"a":{"x":[1,{"y":"t"}]},"b":[[],{}],"a":{"z":1}})",
       R"({"a":{"z":1},"b":[[],{}]})"},
      {"sixteen_members_last_repeats_first", R"({"k0":0)" + members(1, 15) + R"(,"k0":9})",
       R"({"k0":9)" + members(1, 15) + "}"},
      {"repeated_inside_a_list_of_objects", R"([{"a":1,"b":2},{"a":1,"a":3},{"c":{"d":1,"d":2}}])",
       R"([{"a":1,"b":2},{"a":3},{"c":{"d":2}}])"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    Document d;
    auto root = d.parse(c.input);
    ASSERT_TRUE(root);
    EXPECT_EQ(to_compact(*root), c.expected);
  }
}

TEST(JsonDocument, DepthLimitAndSyntaxErrorsCarryPositions) {
  Document d;
  auto nested = [](size_t levels, std::string_view inner, char open = '[', char close = ']') {
    return std::string(levels, open) + std::string(inner) + std::string(levels, close);
  };
  // 127 levels are readable whatever the innermost list holds; the 128th
  // level fails at its opening bracket, empty or not.
  for (auto inner : {"", "1", "[]", "\"s\"", "null"}) {
    EXPECT_TRUE(d.parse(nested(inner[0] == '[' ? 126 : 127, inner))) << inner;
    auto r = d.parse(nested(inner[0] == '[' ? 127 : 128, inner));
    ASSERT_FALSE(r) << inner;
    EXPECT_EQ(r.error().message(), "recursion limit exceeded at line 1 column 128") << inner;
  }
  std::string objects;
  for (int i = 0; i < 127; ++i) objects += "{\"k\":";
  EXPECT_TRUE(d.parse(objects + "1" + std::string(127, '}')));
  EXPECT_FALSE(d.parse(objects + "{}" + std::string(127, '}')));
  // Wide documents with many 64-bit numbers are walked without miscounting.
  std::string wide = "[";
  for (int i = 0; i < 500; ++i) wide += "[1.5,-2,18446744073709551615,{\"a\":[]}],";
  EXPECT_TRUE(d.parse(wide + nested(126, "7") + "]"));
  EXPECT_FALSE(d.parse(wide + nested(127, "") + "]"));
  std::string deep = nested(128, "");
  auto bad = d.parse("{\n  \"a\": tru\n}");
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().message().find(" at line 2 column"), std::string::npos) << bad.error().message();
  // A large text after a small one keeps the same depth limit.
  std::string big = "[" + std::string(1 << 20, ' ') + "1]";
  EXPECT_TRUE(d.parse(big));
  EXPECT_FALSE(d.parse(deep));
}

TEST(JsonDocument, DescribesValuesAsReadingErrorsNameThem) {
  Document d;
  struct Case {
    const char* json;
    const char* text;
  } cases[] = {
      {"null", "null"},
      {"true", "boolean `true`"},
      {"5", "integer `5`"},
      {"-1", "integer `-1`"},
      {"1.0", "floating point `1.0`"},
      {"1.5", "floating point `1.5`"},
      {"\"x\"", "string \"x\""},
      {"[]", "sequence"},
      {"{}", "map"},
  };
  for (const auto& c : cases) {
    auto root = d.parse(c.json);
    ASSERT_TRUE(root);
    EXPECT_EQ(describe(*root), c.text);
  }
}

}  // namespace
}  // namespace raz::protocol::json
