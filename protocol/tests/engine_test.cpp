// The record engine on small records of its own, one per rule: each row
// reads a text on one path and expects the record written back or the
// exact message.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "protocol//codec.h"
#include "protocol/tests/row_name.h"

namespace raz::protocol {

namespace t {
// Two accepted names, so a refused one is reported as "expected `view` or `edit`". Provider, with
// three, gets the longer "expected one of ..." wording.
enum class Mode { view, edit };
// Two values but three accepted names, which is what the alias rows need: "302_opensource" and
// "302" both read as p302.
enum class Provider { p302, official };

// A record with a record default.
struct Prefs {
  // Initialized to empty here but to "n" in RecordDef<Prefs>::defaults(), so a row can tell which
  // of the two filled a missing member.
  std::string name;
  // The narrowest integer in the table, so 256 and 300 are well-formed numbers that still fail as
  // out of range for u8.
  uint8_t level = 0;
  uint64_t size = 0;
  // Paired with `error` below: both are optional, but an unset mode disappears from the output
  // while an unset error is written as null.
  std::optional<Mode> mode;
  std::vector<std::string> tags;
  // The sorted map fixes the output order, and a repeated key inside it is not a duplicate field
  // even on the wire: b=1, a=2, b=3 is written as a=2, b=3.
  std::map<std::string, std::string> headers;
  bool flag = false;
  std::string note;
  // Takes an integer as well: 2 is read and written back as 2.0. The reverse does not hold, as
  // `level` refuses 1.0.
  double ratio = 0;
  std::optional<std::string> error;
  Provider provider = Provider::p302;
};

// A record without one: required, defaulted and optional fields.
struct Item {
  std::string path;
  // Full 64-bit range: 18446744073709551615 must come back digit for digit, which a detour through
  // double would lose.
  uint64_t count = 0;
  std::optional<std::string> error;
  bool hidden = false;
  std::optional<std::string> label;
};

// Has no fields, so members beside the tag are ignored when read and are gone from the output: a
// stray "directory" does not survive the round trip.
struct AppData {};
struct Custom {
  std::string directory;
};
using Storage = std::variant<AppData, Custom>;

// Carries no content. Under adjacent tagging "data" may be missing or null, but an empty object is
// refused, and the writer leaves "data" out.
struct Unit {};
struct Text {
  // Makes the content the bare value: {"type":"text","data":"x"}, with no object holding a "value"
  // member. That is why Text has no RecordDef here, unlike Pair.
  static constexpr bool newtype = true;
  std::string value;
};
struct Pair {
  std::string a;
  // Takes JSON of any shape and keeps the member order, "z" before "y" in the row for it. Numbers
  // are still normalized: 1.50 is written as 1.5.
  RawJson b;
};
using Out = std::variant<Unit, Text, Pair>;

// Wraps a variant that is itself tagged, so two tagging styles nest in one text:
// {"Ok":{"type":"unit"}}.
struct Ok {
  static constexpr bool newtype = true;
  Out value;
};
struct Err {
  static constexpr bool newtype = true;
  std::string value;
};
using Outcome = std::variant<Ok, Err>;

// Puts a tagged variant and a path inside a plain record. Both members are required, and the path
// is the one that can make writing fail.
struct Holder {
  Storage storage;
  FsPath path;
};
}  // namespace t

template <>
struct EnumDef<t::Mode> {
  // The order here is the order in which the "expected" part of an error lists the names.
  static constexpr std::array<Name<t::Mode>, 2> names{{{"view", t::Mode::view}, {"edit", t::Mode::edit}}};
};
template <>
struct EnumDef<t::Provider> {
  // The `false` marks a name that is read but not written: "302_opensource" becomes p302, which
  // goes out as "302". It still appears in the list of expected names.
  static constexpr std::array<Name<t::Provider>, 3> names{
      {{"302", t::Provider::p302}, {"302_opensource", t::Provider::p302, false}, {"official", t::Provider::official}}};
};
template <>
struct RecordDef<t::Prefs> {
  // Ends the message when the input is of the wrong kind altogether: 5 gives "invalid type:
  // integer `5`, expected struct Prefs".
  static constexpr std::string_view expecting = "struct Prefs";
  // Having this function is what makes `{}` and `[]` readable as a whole record. It starts from
  // the member initializers and changes four of them, so these values must stay in step with
  // kDefaultPrefs.
  static t::Prefs defaults() {
    t::Prefs p;
    p.name = "n";
    p.level = 10;
    p.size = 15;
    p.tags = {"a"};
    return p;
  }
  // The order of the entries is the order of the output. `size` goes through UsizeCodec, so its
  // errors say "usize" where a plain uint64_t such as Item::count says "u64". A note of one space
  // is not empty and is therefore written.
  static constexpr auto fields = std::tuple{
      defaulted("name", &t::Prefs::name),
      defaulted("level", &t::Prefs::level),
      defaulted("size", &t::Prefs::size).as<UsizeCodec>(),
      defaulted("mode", &t::Prefs::mode).omit_if_unset(),
      defaulted("tags", &t::Prefs::tags),
      defaulted("headers", &t::Prefs::headers),
      defaulted("flag", &t::Prefs::flag).only_if_true(),
      defaulted("note", &t::Prefs::note).omit_if_empty(),
      defaulted("ratio", &t::Prefs::ratio),
      defaulted("error", &t::Prefs::error),
      defaulted("provider", &t::Prefs::provider),
  };
};
template <>
struct RecordDef<t::Item> {
  static constexpr std::string_view expecting = "struct Item";
  // The order also gives each field its place in the array form. There `error` must be present,
  // although an object may omit it: ["p",3] fails with length 2, while ["p",3,null] passes because
  // `hidden` and `label` fall back to their defaults.
  static constexpr auto fields = std::tuple{
      required("path", &t::Item::path),
      required("count", &t::Item::count),
      optional("error", &t::Item::error),
      default_empty("hidden", &t::Item::hidden).only_if_true(),
      default_none("label", &t::Item::label).omit_if_unset(),
  };
};
template <>
struct RecordDef<t::AppData> {
  static constexpr auto fields = std::tuple{};
};
template <>
struct RecordDef<t::Custom> {
  // With the tag taken off, the array form has one element left: ["custom"] fails with length 0,
  // and ["custom","/x"] fills the directory.
  static constexpr auto fields = std::tuple{required("directory", &t::Custom::directory)};
};
template <>
struct TaggedDef<t::Storage> {
  // Appears only in messages, as in "internally tagged enum Storage"; it is not part of the JSON.
  static constexpr std::string_view name = "Storage";
  static constexpr Tagging tagging = Tagging::internal;
  static constexpr std::string_view tag = "mode";
  // Each number is the position of the alternative in the std::variant, so reordering Storage
  // means changing these too. The wire path also takes the position as a tag: 1 reads as "custom",
  // 2 is out of range, and the interface path refuses numbers.
  static constexpr std::array<Name<size_t>, 2> names{{{"app_data", 0}, {"custom", 1}}};
};
template <>
struct RecordDef<t::Unit> {
  static constexpr auto fields = std::tuple{};
};
template <>
struct RecordDef<t::Pair> {
  // Both are required, so the array form needs two elements: "data":["x"] fails with length 1.
  static constexpr auto fields = std::tuple{required("a", &t::Pair::a), required("b", &t::Pair::b)};
};
template <>
struct TaggedDef<t::Out> {
  static constexpr std::string_view name = "Out";
  // The tag and the content are separate members and may come in either order. The writer puts
  // "type" first.
  static constexpr Tagging tagging = Tagging::adjacent;
  static constexpr std::string_view tag = "type";
  static constexpr std::string_view content = "data";
  // A position is accepted as the tag only in the array form: [1,"x"] reads as text, while
  // {"type":3} is refused because the object form wants a string or a map.
  static constexpr std::array<Name<size_t>, 3> names{{{"unit", 0}, {"text", 1}, {"pair", 2}}};
};
template <>
struct TaggedDef<t::Outcome> {
  static constexpr std::string_view name = "Outcome";
  // The variant name is itself the single key, so there is no `tag` to declare. An object with no
  // key is refused, and so is the bare string "Ok", since that variant needs a value.
  static constexpr Tagging tagging = Tagging::external;
  static constexpr std::array<Name<size_t>, 2> names{{{"Ok", 0}, {"Err", 1}}};
};
template <>
struct RecordDef<t::Holder> {
  static constexpr std::string_view expecting = "struct Holder";
  static constexpr auto fields =
      std::tuple{required("storage", &t::Holder::storage), required("path", &t::Holder::path)};
};

namespace {

// Turns every outcome into one string, so that a row can expect either a text or a message. The
// prefix tells which step failed; rows for refused input expect "error: ".
template <class T>
std::string roundtrip(std::string_view text, ReadPath path) {
  auto r = read_json<T>(text, path);
  if (!r) return "error: " + r.error().message();
  auto w = write_json(*r);
  if (!w) return "write error: " + w.error().message();
  // Writing what was read and reading it again gives the same text.
  auto again = read_json<T>(*w, path);
  // Reached when the writer produced something that the same path will not read back, for example
  // a member written twice.
  if (!again) return "reread error: " + again.error().message();
  auto w2 = write_json(*again);
  // Compares the second writing with the first, not with the input, since a first pass may change
  // the form: [1,"x"] becomes {"type":"text","data":"x"}, and that must then stay as it is.
  if (!w2 || *w2 != *w) return "not stable: " + *w;
  return *w;
}

using Fn = std::function<std::string(std::string_view, ReadPath)>;
// Maps the type name of a row to the instantiation that handles it. A new record needs an entry
// here before rows can use it.
const std::map<std::string, Fn> kTypes = {
    {"Prefs", roundtrip<t::Prefs>},     {"Item", roundtrip<t::Item>},
    {"Storage", roundtrip<t::Storage>}, {"Out", roundtrip<t::Out>},
    {"Outcome", roundtrip<t::Outcome>}, {"Holder", roundtrip<t::Holder>},
    {"Mode", roundtrip<t::Mode>},       {"ItemMap", roundtrip<std::map<std::string, t::Item>>},
};

constexpr auto W = ReadPath::wire;
// The path for values that were already parsed. It differs from the wire in keeping the last of
// repeated keys and in some wordings, such as "unit value" for null.
constexpr auto I = ReadPath::interface;
// The only path whose expected messages end in a line and column.
constexpr auto X = ReadPath::text;

// One row: which type to read, on which path, from what input, and the exact string that roundtrip
// must return.
struct Case {
  const char* type;
  ReadPath path;
  const char* input;
  const char* expected;
};

// What defaults() looks like when written. `mode`, `flag` and `note` are missing because they are
// unset, false and empty, while the unset `error` still shows as null.
const std::string kDefaultPrefs =
    R"({"name":"n","level":10,"size":15,"tags":["a"],"headers":{},"ratio":0.0,"error":null,"provider":"302"})";

class Engine : public ::testing::TestWithParam<Case> {};

TEST_P(Engine, ReadsAndWritesAsDeclared) {
  const Case& c = GetParam();
  std::string expected = c.expected;
  // "DEFAULT" is a shorthand in the table, replaced before the comparison; roundtrip itself does
  // not return it.
  if (expected == "DEFAULT") expected = kDefaultPrefs;
  // at() throws for a type name that is not in kTypes, so a misspelled row fails instead of
  // passing unnoticed.
  EXPECT_EQ(kTypes.at(c.type)(c.input, c.path), expected) << c.input;
}

// Columns count from 1. A bad value or a repeated key is placed at the start of the value: in
// {"name":"a","name":"b"} the second value begins at column 20. A missing field is placed at the
// closing brace, column 11 of {"count":1}.
const Case kCases[] = {
    // record default: empty object and empty array give the default
    {"Prefs", W, "{}", "DEFAULT"},
    {"Prefs", W, "[]", "DEFAULT"},
    {"Prefs", X, "[]", "DEFAULT"},
    {"Prefs", W, R"({"Name":"x"})", "DEFAULT"},
    // writing rules
    {"Prefs", W, R"({"flag":false,"note":"","mode":null})", "DEFAULT"},
    {"Prefs", W, R"({"flag":true,"note":" ","mode":"edit","error":"e"})",
     R"({"name":"n","level":10,"size":15,"mode":"edit","tags":["a"],"headers":{},"flag":true,"note":" ","ratio":0.0,"error":"e","provider":"302"})"},
    // a map of records: a key given again takes the later record whole,
    // nothing of the earlier one; keys in any order
    {"ItemMap", W,
     R"({"b":{"path":"p","count":1,"label":"x","hidden":true},"a":{"path":"q","count":2},"b":{"path":"r","count":3}})",
     R"({"a":{"path":"q","count":2,"error":null},"b":{"path":"r","count":3,"error":null}})"},
    {"ItemMap", I, R"({"b":{"path":"p","count":1,"label":"x"},"a":{"path":"q","count":2},"b":{"path":"r","count":3}})",
     R"({"a":{"path":"q","count":2,"error":null},"b":{"path":"r","count":3,"error":null}})"},
    {"ItemMap", W, R"({"a":{"path":"q","count":2},"c":{"path":"q"}})", "error: missing field `count`"},
    {"Prefs", W, R"({"headers":{"b":"1","a":"2","b":"3"},"ratio":2})",
     R"({"name":"n","level":10,"size":15,"tags":["a"],"headers":{"a":"2","b":"3"},"ratio":2.0,"error":null,"provider":"302"})"},
    {"Prefs", W, R"({"provider":"302_opensource"})", "DEFAULT"},
    {"Prefs", W, R"({"provider":"x"})",
     "error: unknown variant `x`, expected one of `302`, `302_opensource`, `official`"},
    // repeated keys: refused on the wire and in text, the last wins on the interface
    {"Prefs", W, R"({"name":"a","name":"b"})", "error: duplicate field `name`"},
    {"Prefs", X, R"({"name":"a","name":"b"})", "error: duplicate field `name` at line 1 column 20"},
    {"Prefs", I, R"({"name":"a","name":"b"})",
     R"({"name":"b","level":10,"size":15,"tags":["a"],"headers":{},"ratio":0.0,"error":null,"provider":"302"})"},
    // kinds and ranges
    {"Prefs", W, R"({"level":300})", "error: invalid value: integer `300`, expected u8"},
    {"Prefs", W, R"({"size":-1})", "error: invalid value: integer `-1`, expected usize"},
    {"Prefs", W, R"({"level":1.0})", "error: invalid type: floating point `1.0`, expected u8"},
    {"Prefs", W, R"({"name":null})", "error: invalid type: null, expected a string"},
    // a parsed JSON value names null "unit value", also inside what it buffers
    {"Prefs", I, R"({"name":null})", "error: invalid type: unit value, expected a string"},
    {"Storage", I, R"({"mode":"custom","directory":null})", "error: invalid type: unit value, expected a string"},
    {"Prefs", X, R"({"name":null})", "error: invalid type: null, expected a string at line 1 column 9"},
    {"Prefs", W, R"({"tags":"a"})", "error: invalid type: string \"a\", expected a sequence"},
    {"Prefs", W, R"({"headers":[]})", "error: invalid type: sequence, expected a map"},
    {"Prefs", W, R"({"headers":{"a":1}})", "error: invalid type: integer `1`, expected a string"},
    {"Prefs", W, "5", "error: invalid type: integer `5`, expected struct Prefs"},
    {"Prefs", X, "{\n\"level\": 256}", "error: invalid value: integer `256`, expected u8 at line 2 column 10"},
    // plain enumerations
    {"Mode", W, R"({"view":null})", R"("view")"},
    {"Mode", W, R"({"view":{}})", R"("view")"},
    {"Mode", I, R"({"view":{}})", "error: invalid type: map, expected unit"},
    {"Mode", W, R"({"view":null,"edit":null})", "error: invalid value: map, expected map with a single key"},
    {"Mode", X, R"({"view":null,"edit":null})", "error: expected value at line 1 column 1"},
    {"Mode", W, "3", "error: invalid type: integer `3`, expected string or map"},
    {"Mode", X, "3", "error: expected value at line 1 column 1"},
    {"Mode", W, R"({"view":1})", "error: invalid type: integer `1`, expected unit"},
    {"Mode", W, R"("View")", "error: unknown variant `View`, expected `view` or `edit`"},
    // array form of a record without a record default
    {"Item", W, R"(["p",3])", "error: invalid length 2, expected struct Item with 5 elements"},
    {"Item", W, R"(["p",3,null])", R"({"path":"p","count":3,"error":null})"},
    {"Item", W, R"(["p",3,null,true,"l"])", R"({"path":"p","count":3,"error":null,"hidden":true,"label":"l"})"},
    {"Item", W, R"(["p",3,null,true,"l",1])", "error: invalid length 6, expected 5 elements in sequence"},
    {"Item", I, R"(["p",3,null,true,"l",1])", "error: invalid length 6, expected fewer elements in array"},
    {"Item", X, R"(["p",3,null,true,"l",1])", "error: trailing characters at line 1 column 22"},
    {"Item", W, R"({"count":1})", "error: missing field `path`"},
    {"Item", X, R"({"count":1})", "error: missing field `path` at line 1 column 11"},
    {"Item", W, R"({"path":"p","count":1,"x":[{"y":1}]})", R"({"path":"p","count":1,"error":null})"},
    {"Item", W, R"({"path":"p","count":18446744073709551615})",
     R"({"path":"p","count":18446744073709551615,"error":null})"},
    {"Item", W, R"({"path":"p","count":2.0})", "error: invalid type: floating point `2.0`, expected u64"},
    // internally tagged
    {"Storage", W, R"({"directory":"/x","mode":"custom"})", R"({"mode":"custom","directory":"/x"})"},
    {"Storage", W, R"({"mode":"app_data","directory":"x"})", R"({"mode":"app_data"})"},
    {"Storage", W, R"({"mode":1,"directory":"/x"})", R"({"mode":"custom","directory":"/x"})"},
    {"Storage", I, R"({"mode":1,"directory":"/x"})", "error: invalid type: integer `1`, expected variant identifier"},
    {"Storage", W, R"({"mode":2})", "error: invalid value: integer `2`, expected variant index 0 <= i < 2"},
    {"Storage", W, R"({"mode":"custom"})", "error: missing field `directory`"},
    {"Storage", W, R"({})", "error: missing field `mode`"},
    {"Storage", W, R"([])", "error: missing field `mode`"},
    {"Storage", W, R"({"mode":"c"})", "error: unknown variant `c`, expected `app_data` or `custom`"},
    {"Storage", W, R"({"mode":"custom","mode":"custom","directory":"/x"})", "error: duplicate field `mode`"},
    {"Storage", W, R"(["custom"])", "error: invalid length 0, expected struct variant Storage::Custom with 1 element"},
    {"Storage", W, R"(["custom","/x"])", R"({"mode":"custom","directory":"/x"})"},
    {"Storage", I, R"(["custom","/x",1])", "error: invalid length 2, expected 1 element in sequence"},
    {"Storage", W, "null", "error: invalid type: null, expected internally tagged enum Storage"},
    // the fields after the tag are read buffered on every path: repeated keys fail on the text path
    {"Storage", X, R"({"mode":"custom","directory":"a","directory":"b"})",
     "error: duplicate field `directory` at line 1 column 46"},
    {"Storage", I, R"({"mode":"custom","directory":"a","directory":"b"})", R"({"mode":"custom","directory":"b"})"},
    // adjacently tagged
    {"Out", W, R"({"data":"x","type":"text"})", R"({"type":"text","data":"x"})"},
    {"Out", W, R"({"type":{"text":null},"data":"x"})", R"({"type":"text","data":"x"})"},
    {"Out", W, R"({"type":"unit","data":null})", R"({"type":"unit"})"},
    {"Out", W, R"({"type":"unit"})", R"({"type":"unit"})"},
    {"Out", W, R"({"type":"unit","data":{}})", "error: invalid type: map, expected unit variant Out::Unit"},
    {"Out", W, R"({"type":"text"})", "error: missing field `data`"},
    {"Out", W, R"({"data":1})", "error: missing field `type`"},
    {"Out", W, R"({"type":3,"data":1})", "error: invalid type: integer `3`, expected string or map"},
    {"Out", W, R"({"type":"nope"})", "error: unknown variant `nope`, expected one of `unit`, `text`, `pair`"},
    {"Out", W, R"({"type":"text","type":"text","data":"x"})", "error: duplicate field `type`"},
    {"Out", W, R"([1,"x"])", R"({"type":"text","data":"x"})"},
    {"Out", W, R"([3,null])", "error: invalid value: integer `3`, expected variant index 0 <= i < 3"},
    {"Out", W, R"([])", "error: invalid length 0, expected adjacently tagged enum Out"},
    {"Out", W, R"(["unit"])", "error: invalid length 1, expected adjacently tagged enum Out"},
    {"Out", W, R"(["unit",null,1])", "error: invalid length 3, expected 2 elements in sequence"},
    {"Out", W, R"("unit")", "error: invalid type: string \"unit\", expected adjacently tagged enum Out"},
    {"Out", W, R"({"type":"pair","data":{"a":"x","b":{"z":1,"y":[1.50]}}})",
     R"({"type":"pair","data":{"a":"x","b":{"z":1,"y":[1.5]}}})"},
    {"Out", W, R"({"type":"pair","data":["x"]})",
     "error: invalid length 1, expected struct variant Out::Pair with 2 elements"},
    // externally tagged
    {"Outcome", W, R"({"Ok":{"type":"unit"}})", R"({"Ok":{"type":"unit"}})"},
    {"Outcome", W, R"({"Err":"boom"})", R"({"Err":"boom"})"},
    {"Outcome", W, R"({"Fine":1})", "error: unknown variant `Fine`, expected `Ok` or `Err`"},
    {"Outcome", W, R"({})", "error: invalid value: map, expected map with a single key"},
    {"Outcome", W, R"("Ok")", "error: invalid type: unit variant, expected newtype variant"},
    {"Outcome", W, R"(5)", "error: invalid type: integer `5`, expected string or map"},
    // nesting, paths
    {"Holder", W, R"({"storage":{"mode":"app_data"},"path":"/a"})", R"({"storage":{"mode":"app_data"},"path":"/a"})"},
    {"Holder", W, R"({"storage":{"mode":"app_data"},"path":1})",
     "error: invalid type: integer `1`, expected path string"},
};

// Makes each row a test of its own, so one failing row does not hide the others.
INSTANTIATE_TEST_SUITE_P(Rules, Engine, ::testing::ValuesIn(kCases), ::raz::protocol::testing::row_name<Case>);

TEST(EngineWrite, PathThatIsNotUtf8FailsTheWholeWrite) {
  // The byte 0xff cannot occur in UTF-8. The storage is valid and stands before the path in the
  // record, so the failure comes after a member that could be written.
  t::Holder h{t::AppData{}, FsPath{"/a/\xff"}};
  auto w = write_json(h);
  // The result holds an error and no text, so a caller cannot pick up half a record.
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error().message(), "path contains invalid UTF-8 characters");
}

// A text like the one before it of its kind is written into the room kept
// for it: its buffer never doubles. The text ends on a short string, which
// is written with a few bytes ahead.
TEST(EngineWrite, ARepeatedLargeTextFitsTheRoomKeptForIt) {
  // Each 27-byte piece holds five characters that need a backslash and so takes 32 bytes when
  // written. The output is thus about 1.24 million bytes for a text of 1 MiB, and room sized by
  // the unescaped text would be too small.
  std::vector<std::string> texts(2);
  while (texts[0].size() < (1u << 20)) texts[0] += "line \"quoted\"\n\tand C:\\path ";
  texts[1] = "short";
  // Sets the size that later writes can go by. Its own capacity is not checked, as nothing like it
  // need have been written before.
  auto first = write_json(texts);
  ASSERT_TRUE(first);
  // The second pass shows that a write which fitted its room leaves the next one just as well
  // provided for.
  for (int i = 0; i < 2; ++i) {
    auto again = write_json(texts);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *first);
    // Allows a sixteenth of the output as spare room, here about 78 thousand bytes. That covers a
    // small reserve, but not the space left over when a buffer of 1 MiB doubles to 2 MiB.
    EXPECT_LT(again->capacity(), again->size() + again->size() / 16) << "the buffer grew past the room kept";
  }
}

TEST(EngineRead, HostileSizesStayBounded) {
  // 128 nested arrays are refused by the reader, not by the stack.
  std::string deep = "{\"tags\":" + std::string(128, '[') + std::string(128, ']') + "}";
  // The enclosing object is a level too, so the text is 129 levels deep. It is properly closed,
  // which leaves depth as the reason for refusing it.
  auto r = read_json<t::Prefs>(deep);
  ASSERT_FALSE(r);
  // Searches for the phrase only, so the test does not depend on a position that may follow it.
  EXPECT_NE(r.error().message().find("recursion limit exceeded"), std::string::npos);
}

TEST(EngineRead, UnclosedNestingIsRefusedWithoutExhaustingTheStack) {
  // Lists that are opened and never closed are a syntax error; finding
  // where it lies must not walk every level.
  for (size_t levels : {size_t{200}, size_t{100000}}) {
    // Names the level count in a failure, which would otherwise not show which of the two inputs
    // caused it.
    SCOPED_TRACE(levels);
    // The text path is used because its errors carry a position, so the place of the error has to
    // be worked out. With 100000 levels, one stack frame per level could exhaust the stack.
    auto r = read_json<t::Prefs>(std::string(levels, '['), ReadPath::text);
    ASSERT_FALSE(r);
  }
}

// Member names are compared by their first and last words: a difference at
// any place of a name of any length up to past two words is seen.
TEST(EngineRead, MemberNamesDifferingAtAnyPlaceAreTold) {
  // Starts at 0, where two empty names must be equal and the inner loop does not run.
  for (size_t n = 0; n <= 20; ++n) {
    const std::string a(n, 'k');
    // The second string is built separately, so equality has to come from the bytes and not from a
    // shared address.
    EXPECT_TRUE(same_text(a, std::string(n, 'k'))) << n;
    // Here one name is a prefix of the other, so only the length tells them apart.
    EXPECT_FALSE(same_text(a, std::string(n + 1, 'k'))) << n;
    for (size_t at = 0; at < n; ++at) {
      // A fresh copy each time keeps the difference to one byte. For n = 3 the names tried are
      // "xkk", "kxk" and "kkx".
      std::string b = a;
      b[at] = 'x';
      EXPECT_FALSE(same_text(a, b)) << n << " at " << at;
    }
  }
}

}  // namespace
}  // namespace raz::protocol
