// The backup record: written compactly in member order and read back
// equal; the reader's strictness (members missing or given twice, types,
// nulls, trailing text) and what it leaves to defaults.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "src/config/backup_record.h"
#include "src/config/tests/config_samples.h"

namespace raz::app {
namespace {

using config::Backup;
using config::deserialize_backup;
using config::serialize_backup;

// Each ASSERT comes before the dereference that depends on it, because both functions return a
// result that holds either a value or an error. The closing comparison covers the whole Backup, so
// a member that is written but not read back, or the reverse, shows up here once the sample gives
// it a value other than its default.
TEST(BackupRecord, ReadsBackWhatItWritesAndWritesTheSameBytesTwice) {
  Backup b = testing::sample_backup();
  auto text = serialize_backup(b);
  ASSERT_TRUE(text) << text.error().to_string();
  // Serializes the same record a second time, so any member order that varied between calls would
  // fail here.
  EXPECT_EQ(*serialize_backup(b), *text);
  auto back = deserialize_backup(*text);
  ASSERT_TRUE(back) << back.error().to_string();
  EXPECT_EQ(*back, b);
}

// Looks for literal fragments of the output instead of parsing it, since a parser would accept the
// members in any order and with any spacing.
TEST(BackupRecord, WritesMembersInOrderAndMapsInByteOrder) {
  Backup b = testing::sample_backup();
  std::string text = *serialize_backup(b);
  // JSON escapes a newline inside a string as \n, so a raw one could only come from layout between
  // members.
  EXPECT_EQ(text.find('\n'), std::string::npos);
  // rfind with position 0 can match only at index 0, which makes this a test of how the text
  // begins.
  EXPECT_EQ(text.rfind(R"({"settings":{)", 0), 0u);
  // Fragments in the order they must appear. Adjacent raw strings with no comma between them join
  // into one fragment, so a comma added at a line break would split it. In roots, /data/Archive
  // precedes /data/notes because 'A' (0x41) is a smaller byte than 'n' (0x6e). The last fragment
  // includes the brackets that close the sites array and the record.
  const char* order[] = {R"("answer":"sk-answer")",
                         R"("vux":"")",
                         R"("mineru":"mineru-key")",
                         R"("mcp":{"files":{"env":{"TOKEN":"t"},"headers":{"Authorization":"Bearer x"}}})",
                         R"("quick":{"enabled":false,"shortcut":"Alt+Space"})",
                         R"("gallery":true)",
                         R"("discover":false)",
                         R"("discover_first":true)",
                         R"("roots":{"/data/Archive":null,"/data/notes":{"extensions":["md","txt"],"file_types":)"
                         R"({"markdown":true,"text":false,"code":true,"config":false},"convert_other_formats":true}})",
                         R"("sites":[{"id":"p1","code":"ABCDEFGHJKLM","kind":"published","path":"/data/notes",)"
                         R"("owner":"owner","settings":{"title":"Blog"},"progress":null},{"id":"s1",)"
                         R"("code":"ZYXWVUTSRQPN","kind":"subscribed","localPath":"/x/Feed",)"
                         R"("rssUrl":"https://feed.example/rss","credential":null,"settings":{"folder":"Feed"},)"
                         R"("progress":3}]})"};
  // Start of the next search. It only moves forward, so a fragment that occurs solely before the
  // previous one is reported as not found.
  size_t at = 0;
  for (const char* part : order) {
    auto found = text.find(part, at);
    ASSERT_NE(found, std::string::npos) << part << "\n" << text;
    at = found;
  }
  EXPECT_EQ(text.back(), '}');
}

// The smallest record the cases start from: all eleven members, in order and without spaces. The
// cases cut and replace pieces of this exact text, so a change to its spelling, order or spacing
// has to be carried into their search strings.
constexpr const char* kMinimal =
    R"({"settings":{},"answer":"","vux":"","mineru":"","mcp":{},"quick":{"enabled":true,"shortcut":"A"},)"
    R"("gallery":false,"discover":false,"discover_first":false,"roots":{},"sites":[]})";

// kMinimal with `from` replaced by `to`.
std::string minimal_with(const std::string& from, const std::string& to) {
  // Works on a copy, so each case starts from the unchanged text.
  std::string s = kMinimal;
  auto at = s.find(from);
  // This message is not JSON, so a case expected to read fails with the reader's error. A case
  // expected to be refused needs its `from` to match kMinimal exactly, or the refusal says nothing
  // about the intended change.
  if (at == std::string::npos) return "replacement not found: " + from;
  return s.replace(at, from.size(), to);
}

// One input and its expected outcome. The title becomes part of a test name, so it may hold only
// letters, digits and underscores.
struct ReadCase {
  const char* title;
  std::string text;
  bool reads;
  // Left empty where being read or refused is all that matters. An empty std::function converts to
  // false, which the test checks before calling it.
  std::function<void(const Backup&)> check = {};
};

// Parameterized so that each case runs as its own test and one failure does not hide the others.
class BackupReading : public ::testing::TestWithParam<ReadCase> {};

TEST_P(BackupReading, FollowsTheRecordsRules) {
  const ReadCase& c = GetParam();
  auto r = deserialize_backup(c.text);
  // Works in both directions: a record wrongly read fails just like one wrongly refused. The
  // message picks its branch because error() is meaningful only when the read failed.
  ASSERT_EQ(r.has_value(), c.reads) << (r ? std::string("read") : r.error().to_string());
  // A refused case that was expected to be refused also gets here, so r is tested again before it
  // is dereferenced.
  if (r && c.check) c.check(*r);
}

std::vector<ReadCase> reading_cases() {
  // Cases made with minimal_with change one spot in a text that the first case shows to be
  // readable, so the outcome comes from that change. Repeats are treated in two ways: a named
  // member given twice is refused, while a repeated mcp id is a map key whose later entry replaces
  // the earlier one whole, leaving env empty in mcp_id_twice_later_wins.
  std::vector<ReadCase> cases = {
      {"minimal", kMinimal, true,
       [](const Backup& b) {
         // An empty settings object is filled from the defaults, whereas null in its place is
         // refused (settings_null).
         EXPECT_EQ(b.settings, protocol::default_settings());
         EXPECT_EQ(b.quick, (Preferences{true, "A"}));
       }},
      {"without_discover_first", minimal_with(R"("discover_first":false,)", ""), true,
       [](const Backup& b) { EXPECT_FALSE(b.discover_first); }},
      {"answer_null", minimal_with(R"("answer":"")", R"("answer":null)"), false},
      {"gallery_as_number", minimal_with(R"("gallery":false)", R"("gallery":0)"), false},
      {"member_twice", minimal_with(R"("vux":"",)", R"("vux":"","vux":"",)"), false},
      {"unknown_member_skipped", minimal_with(R"("vux":"",)", R"("vux":"","extra":{"any":[1,null]},)"), true},
      {"mcp_entry_empty", minimal_with(R"("mcp":{})", R"("mcp":{"s":{}})"), true,
       [](const Backup& b) { EXPECT_EQ(b.mcp.at("s"), protocol::McpCredentials{}); }},
      {"mcp_entry_null", minimal_with(R"("mcp":{})", R"("mcp":{"s":null})"), false},
      {"mcp_env_null", minimal_with(R"("mcp":{})", R"("mcp":{"s":{"env":null}})"), false},
      {"mcp_env_value_number", minimal_with(R"("mcp":{})", R"("mcp":{"s":{"env":{"A":1}}})"), false},
      {"mcp_id_twice_later_wins", minimal_with(R"("mcp":{})", R"("mcp":{"s":{"env":{"A":"1"}},"s":{}})"), true,
       [](const Backup& b) { EXPECT_TRUE(b.mcp.at("s").env.empty()); }},
      {"mcp_as_array_form", minimal_with(R"("mcp":{})", R"("mcp":{"s":[{"A":"1"},{"H":"2"}]})"), true,
       [](const Backup& b) { EXPECT_EQ(b.mcp.at("s").headers.at("H"), "2"); }},
      {"root_null", minimal_with(R"("roots":{})", R"("roots":{"/a":null})"), true,
       [](const Backup& b) { EXPECT_FALSE(b.roots.at("/a").has_value()); }},
      {"root_without_file_types", minimal_with(R"("roots":{})", R"("roots":{"/a":{"convert_other_formats":true}})"),
       false},
      {"root_without_extensions",
       minimal_with(R"("roots":{})", R"("roots":{"/a":{"file_types":{},"convert_other_formats":false}})"), true,
       [](const Backup& b) {
         const auto& o = *b.roots.at("/a");
         EXPECT_FALSE(o.extensions.has_value());
         // An empty file_types object is enough and yields these defaults, but leaving file_types
         // out is refused (root_without_file_types).
         EXPECT_EQ(o.file_types, (protocol::FileTypes{true, true, false, false}));
       }},
      {"root_options_array_form", minimal_with(R"("roots":{})", R"("roots":{"/a":[["md"],[false],true]})"), true,
       [](const Backup& b) {
         // Array form goes by position: ["md"] is extensions, [false] is file_types and true is
         // convert_other_formats. The inner [false] sets only markdown, so file_types may stop
         // short, unlike the record's own array form.
         const auto& o = *b.roots.at("/a");
         EXPECT_EQ(o.extensions, (std::vector<std::string>{"md"}));
         EXPECT_FALSE(o.file_types.markdown);
         EXPECT_TRUE(o.convert_other_formats);
       }},
      {"root_extensions_null",
       minimal_with(R"("roots":{})", R"("roots":{"/a":{"extensions":null,"file_types":{},)"
                                     R"("convert_other_formats":false,"conversion_formats":null}})"),
       true},
      {"quick_without_shortcut", minimal_with(R"({"enabled":true,"shortcut":"A"})", R"({"enabled":true})"), false},
      {"quick_empty_shortcut_extra_member",
       minimal_with(R"({"enabled":true,"shortcut":"A"})", R"({"enabled":true,"shortcut":"","x":1})"), true,
       [](const Backup& b) { EXPECT_EQ(b.quick.shortcut, ""); }},
      {"quick_array_form", minimal_with(R"({"enabled":true,"shortcut":"A"})", R"([false,"B"])"), true,
       [](const Backup& b) {
         EXPECT_EQ(b.quick, (Preferences{false, "B"}));
       }},
      {"settings_with_a_member", minimal_with(R"("settings":{})", R"("settings":{"theme":"dark"})"), true,
       [](const Backup& b) { EXPECT_EQ(b.settings.theme, "dark"); }},
      {"settings_member_twice", minimal_with(R"("settings":{})", R"("settings":{"theme":"a","theme":"b"})"), false},
      {"settings_null", minimal_with(R"("settings":{})", R"("settings":null)"), false},
      {"sites_not_array", minimal_with(R"("sites":[])", R"("sites":{})"), false},
      {"site_published",
       minimal_with(R"("sites":[])", R"("sites":[{"progress":1,"settings":null,"owner":"o",)"
                                     R"("path":"/p","kind":"published","code":"C","id":"i","x":2}])"),
       true,
       [](const Backup& b) {
         // Guards the indexing below. ASSERT_EQ returns from the enclosing function on failure,
         // which is allowed here because the lambda returns void.
         ASSERT_EQ(b.sites.size(), 1u);
         // In this input kind comes after path and owner, so the reader cannot count on knowing
         // the kind before it meets the keys that belong to it.
         EXPECT_EQ(std::get<channel::Published>(b.sites[0].kind).path, "/p");
         // Site settings are kept as JSON text, so a null that is present becomes the four
         // characters null, while an absent settings key is refused (site_without_settings).
         EXPECT_EQ(b.sites[0].settings.text, "null");
       }},
      {"site_credential_absent",
       minimal_with(R"("sites":[])", R"("sites":[{"id":"i","code":"C","kind":"subscribed",)"
                                     R"("localPath":"/l","rssUrl":"u","settings":{},"progress":0}])"),
       true,
       [](const Backup& b) { EXPECT_FALSE(std::get<channel::Subscribed>(b.sites[0].kind).credential.has_value()); }},
      {"site_without_kind",
       minimal_with(R"("sites":[])", R"("sites":[{"id":"i","code":"C","settings":1,"progress":1}])"), false},
      {"site_unknown_kind",
       minimal_with(R"("sites":[])", R"("sites":[{"id":"i","code":"C","kind":"other",)"
                                     R"("settings":1,"progress":1}])"),
       false},
      {"site_without_settings",
       minimal_with(R"("sites":[])", R"("sites":[{"id":"i","code":"C","kind":"published",)"
                                     R"("path":"/p","owner":"o","progress":1}])"),
       false},
      {"site_published_without_owner",
       minimal_with(R"("sites":[])", R"("sites":[{"id":"i","code":"C",)"
                                     R"("kind":"published","path":"/p","settings":1,)"
                                     R"("progress":1}])"),
       false},
      {"site_key_twice",
       minimal_with(R"("sites":[])", R"("sites":[{"id":"i","id":"j","code":"C","kind":"published",)"
                                     R"("path":"/p","owner":"o","settings":1,"progress":1}])"),
       false},
      // A key of the other kind is skipped, but not when given twice.
      {"site_other_kinds_key_twice",
       minimal_with(R"("sites":[])", R"("sites":[{"id":"i","code":"C","kind":"subscribed","localPath":"/l",)"
                                     R"("rssUrl":"u","owner":"a","owner":"b","settings":{},"progress":0}])"),
       false},
      {"site_as_array", minimal_with(R"("sites":[])", R"("sites":[["i","C","published","/p","o",1,1]])"), false},
      {"site_credential_number",
       minimal_with(R"("sites":[])", R"("sites":[{"id":"i","code":"C","kind":"subscribed",)"
                                     R"("localPath":"/l","rssUrl":"u","credential":5,)"
                                     R"("settings":{},"progress":0}])"),
       false},
      {"white_space_after", std::string(kMinimal) + " \n\t\r ", true},
      {"white_space_before", std::string(" \n") + kMinimal, true},
      {"text_after", std::string(kMinimal) + " x", false},
      {"second_value_after", std::string(kMinimal) + "{}", false},
      {"not_an_object", "\"backup\"", false},
      {"empty", "", false},
      {"not_utf8", minimal_with(R"("answer":"")", "\"answer\":\"\xff\""), false},
      {"array_of_eleven", R"([{},"k","","",{},{"enabled":true,"shortcut":"A"},true,false,false,{},[]])", true,
       [](const Backup& b) {
         // By position, the second element is answer and the seventh is gallery. This form needs
         // exactly eleven elements, as the cases with ten and twelve show.
         EXPECT_EQ(b.answer, "k");
         EXPECT_TRUE(b.gallery);
       }},
      {"array_of_ten", R"([{},"k","","",{},{"enabled":true,"shortcut":"A"},true,false,false,{}])", false},
      {"array_of_twelve", R"([{},"k","","",{},{"enabled":true,"shortcut":"A"},true,false,false,{},[],1])", false},
  };
  // Every member but discover_first is required.
  for (const char* member :
       {"settings\":{}", "answer\":\"\"", "vux\":\"\"", "mineru\":\"\"", "mcp\":{}",
        "quick\":{\"enabled\":true,\"shortcut\":\"A\"}", "gallery\":false", "discover\":false", "roots\":{}"}) {
    // The list entries lack their opening quote, which is added here along with the comma that
    // follows the member, so the rest stays valid JSON. For gallery the text removed is
    // "gallery":false, with its comma.
    std::string text = minimal_with(std::string("\"") + member + ",", "");
    // These cases share one title; the index added to the test name keeps them apart.
    cases.push_back({"without_member", text, false});
  }
  // sites is last and has no comma after it, so the one before it is removed instead.
  cases.push_back({"without_member", minimal_with(R"(,"sites":[])", ""), false});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Backup, BackupReading, ::testing::ValuesIn(reading_cases()), [](const auto& info) {
  // GoogleTest requires unique names within a suite, and the index provides that even where titles
  // repeat.
  return std::string(info.param.title) + "_" + std::to_string(info.index);
});

TEST(BackupRecord, AnUpperCaseLetterSortsFirst) {
  Backup b = testing::sample_backup();
  b.roots.clear();
  // The lower-case path goes in first, so output in insertion order would fail. In byte order 'B'
  // (0x42) comes before 'b' (0x62), and a root without options is written as null.
  b.roots["/x/b"] = std::nullopt;
  b.roots["/x/B"] = std::nullopt;
  std::string text = *serialize_backup(b);
  EXPECT_NE(text.find(R"("roots":{"/x/B":null,"/x/b":null})"), std::string::npos) << text;
}

}  // namespace
}  // namespace raz::app
