// The result enumeration and the response result: every kind of result in
// its place, the tag and content rules, and values built in code.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "protocol//results/results.h"
#include "protocol/results/tests/case_table.h"
#include "protocol/results/tests/samples.h"
#include "protocol/tests/row_name.h"

namespace raz::protocol::testing {
namespace {

// Reads an empty object as Settings and writes it again, so the text holds the defaults that the
// reader fills in. The payloads built from it follow those defaults and need not repeat them.
std::string default_settings_text() {
  auto s = read_json<Settings>("{}");
  EXPECT_TRUE(s.has_value());
  return *write_json(*s);
}

// One kind of result: its tag and the exact text of its content. An empty payload marks the kind
// that is written without a `data` member; the tests then send `null` where a content is called
// for.
struct Kind {
  const char* name;
  std::string payload;  // as written; empty for "unit"
};

// Every kind in its wire position, each with a payload in written form.
std::vector<Kind> all_kinds() {
  // These fragments are in written form, with members in output order and defaults spelled out,
  // because the tests compare the result with the same text byte for byte.
  const std::string page = R"({"total":3,"page":0,"page_size":20})";
  const std::string doc = R"({"id":1,"path":"a.md","name":"a","hash":"h","file_type":"markdown"})";
  // The empty `model` and `scope` must be present, since they are written even when empty, while
  // an unset `asked_at`, `checked_at` or `parse_error` leaves no member behind.
  const std::string note =
      R"({"path":"p","title":"t","question":"q","model":"","scope":[],"state":"intact","source_count":1,"attention":0})";
  // The four unset counters at the end are written as null, but an unset `summary` or
  // `summary_error` is left out, so neither may appear here.
  const std::string budget =
      R"({"limit":1,"reserved_output":2,"estimated_input":3,"omitted_sources":4,"omitted_history":5,"input_tokens":null,"output_tokens":null,"elapsed_ms":null,"generation_ms":null})";
  // The same four values that an empty `file_types` object reads as: markdown and text on, code
  // and config off.
  const std::string file_types = R"({"markdown":true,"text":true,"code":false,"config":false})";
  const std::string conversation = R"({"id":"c","title":"t","messages":[],"updated":1,"deleted":false})";
  // The order is part of the check: the index of an entry is the number the array form accepts for
  // that kind, so `unit` stands at 10 and `notes` at 36. A kind inserted in the middle would
  // renumber those after it.
  return {
      {"chat_catalog",
       R"({"source_root":"/r","sessions":[],"issues":[],"total":0,"page":0,"page_size":50,"projects":[]})"},
      {"chat_import_schedule",
       R"({"schedule":{"enabled":true,"time":"03:00","interval_minutes":30,"source_root":null,"include_tools":true},"last_run_at":null,"last_run":null})"},
      {"chat_preview", R"({"title":"t","body":"b"})"},
      {"chat_imports", R"([{"path":"p","status":"ok","error":null}])"},
      {"api", R"({"b":1,"a":[true,null,-2,0.5,"x"]})"},
      {"docling",
       R"({"installed":false,"running":true,"stage":"download","message":"m","downloaded":5,"total":10,"percent":50.0,"error":null,"packages_done":0,"packages_total":0,"formats":[],"builtin_formats":[],"profiles":[],"requested_profiles":["documents"]})"},
      {"index_status", R"({"paused":false,"tasks":[],"failed_files":0,"conversion_states":[]})"},
      {"index_history",
       R"([{"id":1,"path":"p","name":"n","started_at":1,"finished_at":2,"completed":3,"total":4,"status":"done","error":null}])"},
      {"index_history_log", R"({"raw":"log"})"},
      {"folder_index_options", R"({"file_types":)" + file_types + R"(,"convert_other_formats":false})"},
      {"unit", ""},
      {"info",
       R"({"version":"1.0","protocol_version":2,"build_id":"b","channel":"stable","pid":1,"executable":"/raz","data_directory":"/d"})"},
      {"snapshot",
       R"({"roots":[],"files":[],"settings":)" + default_settings_text() + R"(,"conversations":[],"drafts":[]})"},
      {"cli", R"({"type":"removed","data":{"path":"/a"}})"},
      {"access", R"({"enabled":true})"},
      {"roots", R"([{"path":"/r","name":"r","status":"ready","count":3,"error":null}])"},
      {"entries", R"([{"path":"/a","name":"a","directory":false,"symlink":true,"modified_ms":1}])"},
      {"entry_search", R"({"entries":[],"pagination":)" + page + "}"},
      {"quick_search", R"({"hits":[{"candidate":)" + std::string(sample::kCandidate) + R"(}],"pagination":)" + page +
                           R"(,"terms":["a"]})"},
      {"files", R"([{"id":1,"path":"p","name":"n"}])"},
      {"document", R"({"id":1,"path":"p","name":"n","body":"b","hash":"h"})"},
      {"strings", R"(["a","b"])"},
      {"text", R"("abc")"},
      {"drafts", R"([{"path":"p","name":"n","body":"b","hash":"h","is_new":false}])"},
      {"settings", default_settings_text()},
      {"mcp_tools", R"([{"name":"n","description":"d"}])"},
      {"conversations", "[" + conversation + "]"},
      {"conversation", conversation},
      {"query", R"({"terms":[],"elapsed_ms":5,"results":[],"trace":[],"conversation":null,"pagination":)" + page + "}"},
      {"search_summary", R"({"text":"s","evidence":[],"context":)" + budget + "}"},
      {"document_fold", R"({"units":[],"sections":[],"warnings":[]})"},
      {"overview", R"({"scope":"all","version":1,"algorithm":"a","total":1,"documents":[)" + doc +
                       R"(],"known_documents":[],"indexing":false,"partial":true})"},
      {"graph", R"({"scope":"all","version":1,"snapshot":"s","documents":[],"edges":[]})"},
      {"neighbors",
       R"({"version":1,"algorithm":"a","snapshot":"s","center":)" + doc +
           R"(,"documents":[],"edges":[],"total":0,"has_more":false,"next_offset":0,"candidate_limit_reached":false})"},
      {"evidence", R"({"version":1,"algorithm":"a","left":)" + doc + R"(,"right":)" + doc + R"(,"pairs":[]})"},
      {"note", R"({"summary":)" + note + R"(,"sources":[]})"},
      {"notes", "[" + note + "]"},
  };
}

// Sends each kind in six spellings and expects one canonical text for it, so a kind that is
// misplaced, misnamed or tied to the wrong payload type fails under its own name.
TEST(Output, EveryKindStandsInItsPlace) {
  auto kinds = all_kinds();
  // A wrong count stops the test before the positions are compared. The same 37 is the bound in
  // the index error of kOutput and the length of kAllNames, so a new kind has to be entered in
  // those places too.
  ASSERT_EQ(kinds.size(), 37u);
  for (size_t i = 0; i < kinds.size(); ++i) {
    const auto& k = kinds[i];
    std::string name = k.name;
    // For `text` this gives `{"type":"text","data":"abc"}`; for `unit` it gives `{"type":"unit"}`
    // with no content at all.
    std::string written =
        k.payload.empty() ? R"({"type":")" + name + R"("})" : R"({"type":")" + name + R"(","data":)" + k.payload + "}";
    // On input `unit` may carry a content as long as it is null. The array form even needs it,
    // because `["unit"]` is refused for its length of 1.
    std::string payload = k.payload.empty() ? "null" : k.payload;
    EXPECT_EQ(run("Output", written), written) << name;
    // content before the tag, the tag as a one-member object, the array form by name and by position
    EXPECT_EQ(run("Output", R"({"data":)" + payload + R"(,"type":")" + name + R"("})"), written) << name;
    // The tag may also be a map with one key whose value is null, as in
    // `{"type":{"text":null},"data":"abc"}`; it is written back as a plain string.
    EXPECT_EQ(run("Output", R"({"type":{")" + name + R"(":null},"data":)" + payload + "}"), written) << name;
    EXPECT_EQ(run("Output", R"([")" + name + R"(",)" + payload + "]"), written) << name;
    // For `text`, i is 22, so `[22,"abc"]` has to read the same as `["text","abc"]`.
    EXPECT_EQ(run("Output", "[" + std::to_string(i) + "," + payload + "]"), written) << name;
    EXPECT_EQ(run("ResponseResult", R"({"Ok":)" + written + "}"), R"({"Ok":)" + written + "}") << name;
  }
}

// A missing content is not the same as a null one. `api` takes any JSON and accepts `"data":null`,
// yet it fails here like the others when `data` is absent; the tag alone is enough just for
// `unit`.
TEST(Output, EveryKindButUnitNeedsItsData) {
  for (const auto& k : all_kinds()) {
    std::string name = k.name;
    std::string expected = k.payload.empty() ? R"({"type":"unit"})" : "error: missing field `data`";
    EXPECT_EQ(run("Output", R"({"type":")" + name + R"("})"), expected) << name;
  }
}

// The tail of the unknown-variant message, in wire order and with its exact backquotes and commas.
// It has to stay above kOutput, whose initialisers copy it, because objects in one file are
// initialised in the order of their definitions.
const std::string kAllNames =
    "`chat_catalog`, `chat_import_schedule`, `chat_preview`, `chat_imports`, `api`, `docling`, `index_status`, "
    "`index_history`, `index_history_log`, `folder_index_options`, `unit`, `info`, `snapshot`, `cli`, `access`, "
    "`roots`, `entries`, `entry_search`, `quick_search`, `files`, `document`, `strings`, `text`, `drafts`, "
    "`settings`, `mcp_tools`, `conversations`, `conversation`, `query`, `search_summary`, `document_fold`, "
    "`overview`, `graph`, `neighbors`, `evidence`, `note`, `notes`";

// Tag and content may come in either order with the same outcome: `{"data":5,"type":"text"}` gives
// the same error as its reverse. A number is a valid tag in the array form alone, so `[10,null]`
// is `unit` while `{"type":10}` is refused. Unknown members are dropped, but a repeated `type` or
// `data` is an error, even when the content repeats before the tag is seen. An array of none or
// one is too short and the message names the enum; an array of three is too long and the message
// names the two elements expected.
const std::vector<Case> kOutput = {
    {"Output", R"({"type":"unit"})", R"({"type":"unit"})"},
    {"Output", R"({"type":"unit","data":null})", R"({"type":"unit"})"},
    {"Output", R"({"type":{"unit":null}})", R"({"type":"unit"})"},
    {"Output", R"({"type":{"unit":{}}})", R"({"type":"unit"})"},
    {"Output", R"(["unit",null])", R"({"type":"unit"})"},
    {"Output", R"([10,null])", R"({"type":"unit"})"},
    {"Output", R"({"type":"unit","data":{}})", "error: invalid type: map, expected unit variant Output::Unit"},
    {"Output", R"({"type":"unit","data":0})", "error: invalid type: integer `0`, expected unit variant Output::Unit"},
    {"Output", R"([10,{}])", "error: invalid type: map, expected unit variant Output::Unit"},
    {"Output", R"({"type":10})", "error: invalid type: integer `10`, expected string or map"},
    {"Output", R"({"data":"abc","type":"text"})", R"({"type":"text","data":"abc"})"},
    {"Output", R"(["text","abc"])", R"({"type":"text","data":"abc"})"},
    {"Output", R"({"type":"text"})", "error: missing field `data`"},
    {"Output", R"({"data":"abc"})", "error: missing field `type`"},
    {"Output", "{}", "error: missing field `type`"},
    {"Output", R"({"type":"text","data":5})", "error: invalid type: integer `5`, expected a string"},
    {"Output", R"({"data":5,"type":"text"})", "error: invalid type: integer `5`, expected a string"},
    {"Output", R"({"type":"strings","data":[]})", R"({"type":"strings","data":[]})"},
    {"Output", R"({"type":"strings","data":"a"})", "error: invalid type: string \"a\", expected a sequence"},
    {"Output", R"({"type":"strings","data":[1]})", "error: invalid type: integer `1`, expected a string"},
    {"Output", R"({"type":"api","data":{"b":1,"a":[true,null]}})", R"({"type":"api","data":{"b":1,"a":[true,null]}})"},
    {"Output", R"({"type":"api","data":null})", R"({"type":"api","data":null})"},
    {"Output", R"({"type":"api","data":"\u001b\t\"/é"})", R"({"type":"api","data":"\u001b\t\"/é"})"},
    {"Output", R"({"type":"Text","data":"abc"})", "error: unknown variant `Text`, expected one of " + kAllNames},
    {"Output", R"({"type":{"Text":null},"data":"abc"})", "error: unknown variant `Text`, expected one of " + kAllNames},
    {"Output", R"(["Text","abc"])", "error: unknown variant `Text`, expected one of " + kAllNames},
    {"Output", R"({"type":{"text":null,"unit":null}})", "error: invalid value: map, expected map with a single key"},
    {"Output", R"({"type":{}})", "error: invalid value: map, expected map with a single key"},
    {"Output", R"({"type":{"text":1},"data":"a"})", "error: invalid type: integer `1`, expected unit"},
    {"Output", R"({"type":true})", "error: invalid type: boolean `true`, expected string or map"},
    {"Output", R"([37,null])", "error: invalid value: integer `37`, expected variant index 0 <= i < 37"},
    {"Output", R"([-1,null])", "error: invalid type: integer `-1`, expected variant identifier"},
    {"Output", R"([true,null])", "error: invalid type: boolean `true`, expected variant identifier"},
    {"Output", R"([])", "error: invalid length 0, expected adjacently tagged enum Output"},
    {"Output", R"(["unit"])", "error: invalid length 1, expected adjacently tagged enum Output"},
    {"Output", R"(["text","a",1])", "error: invalid length 3, expected 2 elements in sequence"},
    {"Output", R"("unit")", "error: invalid type: string \"unit\", expected adjacently tagged enum Output"},
    {"Output", "null", "error: invalid type: null, expected adjacently tagged enum Output"},
    {"Output", R"({"type":"text","data":"a","extra":1})", R"({"type":"text","data":"a"})"},
    {"Output", R"({"type":"text","type":"text","data":"a"})", "error: duplicate field `type`"},
    {"Output", R"({"type":"text","data":"a","data":"b"})", "error: duplicate field `data`"},
    {"Output", R"({"data":"a","data":"b","type":"text"})", "error: duplicate field `data`"},
    // the cli result nests the tool's own tag and content
    {"Output", R"({"type":"cli","data":{"data":"boom","type":"error"}})",
     R"({"type":"cli","data":{"type":"error","data":"boom"}})"},
    {"Output", R"({"type":"cli","data":{"type":"nope"}})",
     "error: unknown variant `nope`, expected one of `status`, `roots`, `checked`, `configured`, `added`, `removed`, "
     "`search`, `matches`, `error`"},
    {"Output", R"({"type":"cli","data":[]})", "error: invalid length 0, expected adjacently tagged enum Response"},
    // a failure inside a payload fails the whole result
    {"Output", R"({"type":"roots","data":[{"path":"/r","name":"r","status":"s","count":-1}]})",
     "error: invalid value: integer `-1`, expected u64"},
    {"Output", R"({"type":"index_history","data":{}})", "error: invalid type: map, expected a sequence"},
    {"Output", R"({"type":"notes","data":{}})", "error: invalid type: map, expected a sequence"},
    {"Output", R"({"type":"conversations","data":[]})", R"({"type":"conversations","data":[]})"},
    {"Output", R"({"type":"chat_imports","data":[]})", R"({"type":"chat_imports","data":[]})"},
    {"Output", R"({"type":"access","data":{"enabled":true,"other":1}})",
     R"({"type":"access","data":{"enabled":true}})"},
    {"Output", R"({"type":"access","data":{}})", "error: missing field `enabled`"},
    {"Output", R"({"type":"access","data":[]})", "error: invalid length 0, expected struct Access with 1 element"},
    {"Output", R"({"type":"roots","data":[["/r","r","s",1]]})",
     "error: invalid length 4, expected struct Root with 5 elements"},
    {"Output", R"({"type":"roots","data":[["/r","r","s",1,null]]})",
     R"({"type":"roots","data":[{"path":"/r","name":"r","status":"s","count":1,"error":null}]})"},
    {"Output", R"({"type":"mcp_tools","data":[]})", R"({"type":"mcp_tools","data":[]})"},
    {"Output", R"({"type":"mcp_tools","data":[{"name":"n"}]})", "error: missing field `description`"},
};
// Each row becomes one test with the body defined in case_table.cpp. The names from row_name<Case>
// must differ within one instantiation, since gtest refuses duplicates.
INSTANTIATE_TEST_SUITE_P(Output, Records, ::testing::ValuesIn(kOutput), row_name<Case>);

// The response is a map with exactly one key, so an empty map and one with both keys fail alike. A
// bare `"Ok"` is recognised as a variant but refused because it carries no value, whereas `"Fine"`
// is not recognised at all. Names are case-sensitive, and there is no array form as Output has.
const std::vector<Case> kResponse = {
    {"ResponseResult", R"({"Ok":{"type":"unit"}})", R"({"Ok":{"type":"unit"}})"},
    {"ResponseResult", R"({"Err":"failed"})", R"({"Err":"failed"})"},
    {"ResponseResult", "{}", "error: invalid value: map, expected map with a single key"},
    {"ResponseResult", R"({"Ok":{"type":"unit"},"Err":"x"})",
     "error: invalid value: map, expected map with a single key"},
    {"ResponseResult", R"("Ok")", "error: invalid type: unit variant, expected newtype variant"},
    {"ResponseResult", R"("Err")", "error: invalid type: unit variant, expected newtype variant"},
    {"ResponseResult", R"("Fine")", "error: unknown variant `Fine`, expected `Ok` or `Err`"},
    {"ResponseResult", R"({"ok":{"type":"unit"}})", "error: unknown variant `ok`, expected `Ok` or `Err`"},
    {"ResponseResult", R"({"Err":5})", "error: invalid type: integer `5`, expected a string"},
    {"ResponseResult", R"({"Err":null})", "error: invalid type: null, expected a string"},
    {"ResponseResult", R"({"Ok":{"type":"text"}})", "error: missing field `data`"},
    {"ResponseResult", R"([])", "error: invalid type: sequence, expected string or map"},
    {"ResponseResult", "5", "error: invalid type: integer `5`, expected string or map"},
};
INSTANTIATE_TEST_SUITE_P(ResponseResult, Records, ::testing::ValuesIn(kResponse), row_name<Case>);

// The five members are needed in both forms: four array elements fail at index 4, the place of
// `drafts`. Settings may be an empty object, which reads as defaults, but not null. A fault inside
// a list element surfaces with the inner message alone, so a root without `name` is reported with
// no mention of `roots`.
const std::vector<Case> kSnapshot = {
    {"Snapshot", R"({"roots":[],"files":[],"settings":{},"conversations":[]})", "error: missing field `drafts`"},
    {"Snapshot", R"({"files":[],"settings":{},"conversations":[],"drafts":[]})", "error: missing field `roots`"},
    {"Snapshot", R"({"roots":[{"path":"/r"}],"files":[],"settings":{},"conversations":[],"drafts":[]})",
     "error: missing field `name`"},
    {"Snapshot", R"([[],[],{},[]])", "error: invalid length 4, expected struct Snapshot with 5 elements"},
    {"Snapshot", R"({"roots":[],"files":[],"settings":null,"conversations":[],"drafts":[]})",
     "error: invalid type: null, expected struct Settings"},
    {"Snapshot", "7", "error: invalid type: integer `7`, expected struct Snapshot"},
};
INSTANTIATE_TEST_SUITE_P(Snapshot, Records, ::testing::ValuesIn(kSnapshot), row_name<Case>);

// The values are built in code, so the writer is checked without a reader that could have
// normalised them first.
TEST(Output, UnitIsWrittenWithItsTagAlone) {
  EXPECT_EQ(*write_json(Output{output::Unit{}}), R"({"type":"unit"})");
  EXPECT_EQ(*write_json(ResponseResult{ResponseErr{"failed"}}), R"({"Err":"failed"})");
  EXPECT_EQ(*write_json(ResponseResult{ResponseOk{Output{output::Text{"hi"}}}}),
            R"({"Ok":{"type":"text","data":"hi"}})");
}

// Two tagged enums are nested here, both with `type` and `data`. Writing must keep the inner pair
// inside the outer `data`, and reading must not mistake one tag for the other.
TEST(Output, CliResultNestsTheToolsReply) {
  Output out{output::Cli{cli::Response{cli::reply::Error{"boom"}}}};
  EXPECT_EQ(*write_json(out), R"({"type":"cli","data":{"type":"error","data":"boom"}})");
  auto back = read_json<ResponseResult>(R"({"Ok":{"type":"cli","data":{"type":"error","data":"boom"}}})");
  ASSERT_TRUE(back.has_value());
  // std::get throws when another alternative is held, so a misread variant fails the test at this
  // line. The reference points into `back`, which has to outlive it.
  const auto& cli_out = std::get<output::Cli>(std::get<ResponseOk>(*back).value).value;
  EXPECT_EQ(std::get<cli::reply::Error>(cli_out).value, "boom");
}

// Equal text does not show which alternative was chosen in memory, so this looks at the variants
// themselves.
TEST(Output, ReplyReachesAsTheVariantItNames) {
  auto unit = read_json<ResponseResult>(R"({"Ok":{"type":"unit"}})");
  ASSERT_TRUE(unit.has_value());
  EXPECT_TRUE(std::holds_alternative<output::Unit>(std::get<ResponseOk>(*unit).value));
  auto err = read_json<ResponseResult>(R"({"Err":"no such root"})");
  ASSERT_TRUE(err.has_value());
  EXPECT_EQ(std::get<ResponseErr>(*err).value, "no such root");
}

// Numbers that are not finite are written as null; where the member is a
// required number that text does not read back, where it is optional it
// reads back as absent.
TEST(Output, NonFiniteNumbersAreWrittenAsNull) {
  // JSON has no spelling for these numbers, which is why the writer needs a substitute.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();

  // The first two numbers are required and the third is optional. An optional that holds minus
  // infinity is still set, so it is written as null and not left out as an empty one would be.
  Candidate c;
  c.bm25 = nan;
  c.score = inf;
  c.previous_score = -inf;
  auto text = write_json(c);
  ASSERT_TRUE(text.has_value());
  EXPECT_NE(text->find(R"("bm25":null,"score":null,"previous_score":null)"), std::string::npos) << *text;
  auto back = read_json<Candidate>(*text);
  ASSERT_FALSE(back.has_value());
  // The refusal comes from the required numbers; a null `previous_score` by itself would be
  // accepted.
  EXPECT_EQ(back.error().message(), "invalid type: null, expected f64");

  NoteSourceStatus s;
  s.similarity = nan;
  text = write_json(s);
  ASSERT_TRUE(text.has_value());
  EXPECT_NE(text->find(R"("similarity":null)"), std::string::npos) << *text;
  auto status = read_json<NoteSourceStatus>(*text);
  ASSERT_TRUE(status.has_value());
  // The round trip changes the value: a set NaN goes out as null and comes back as no value.
  EXPECT_FALSE(status->similarity.has_value());

  // The result is the same text that an unset `percent` gives, so a reader cannot tell the two
  // apart.
  DoclingStatus d;
  d.percent = nan;
  text = write_json(d);
  EXPECT_NE(text->find(R"("percent":null)"), std::string::npos) << *text;

  ExploreEdge e;
  e.score = inf;
  EXPECT_NE(write_json(e)->find(R"("score":null)"), std::string::npos);
  Term t;
  t.score = nan;
  EXPECT_EQ(*write_json(t), R"({"term":"","score":null,"kind":""})");
  // `score` is required in Term, so the text written just before is refused on the way back.
  EXPECT_FALSE(read_json<Term>(*write_json(t)).has_value());
}

// A whole snapshot as the service sends it is read and written again byte
// for byte.
TEST(Snapshot, WholeSnapshotReadsBackByteForByte) {
  auto settings = read_json<Settings>("{}");
  ASSERT_TRUE(settings.has_value());
  settings->theme = "dark";
  settings->excluded = {"node_modules", ".git"};

  Snapshot snap;
  // One root has no error and one has, which covers both the null and the text form of a member
  // that is written either way.
  snap.roots = {Root{"/home/u/notes", "notes", "ready", 12, std::nullopt}, Root{"/x", "x", "error", 0, "gone"}};
  // The second file has a negative id and an error text with quotes and a newline, which must be
  // escaped on writing and restored on reading.
  snap.files = {FileInfo{1, "/home/u/notes/a.md", std::nullopt, "a.md", "indexed", std::nullopt},
                FileInfo{-2, "/x/b.md", "/x/b.pdf", "b.md", std::nullopt, "bad \"pdf\"\n"}};
  snap.settings = *settings;
  Message m;
  m.question = "什么是 RAZ?";
  // A control character may not stand raw inside a JSON string, so U+0001 has to go out as an
  // escape and come back as one character.
  m.answer = "A knowledge base\u0001.";
  m.evidence.push_back(*read_json<Candidate>(sample::kCandidateIn));
  // The raw JSON result has `z` before `a` and a number with an exponent; both the member order
  // and the number must survive, as the final comparison is made on text.
  m.tool_calls.push_back(ToolCallRecord{"t", 1, "q", 2, 3, "search", "local", false, false, true,
                                        RawJson{R"({"z":[1,2.5e-7],"a":null})"}, std::nullopt});
  m.context = AnswerContext{1, 2, 3, 0, 0, 5, 6, std::nullopt, 9, ContextSummary{"s", 2}, std::nullopt};
  m.help = true;
  m.images.push_back(ChatImage{"i", "photo.png", 640, 480, "/d/chat-images/i.png"});
  // A filled message and a default-constructed one share the list, so set and empty members are
  // both covered. The time stamp does not fit 32 bits.
  snap.conversations = {Conversation{"c1", "First", {m, Message{}}, 1700000000000, false}};
  snap.drafts = {Draft{"/d/draft.md", "draft", "# Title\n", "abc", true}};

  auto text = write_json(snap);
  ASSERT_TRUE(text.has_value());
  auto back = read_json<Snapshot>(*text);
  ASSERT_TRUE(back.has_value()) << back.error().message();
  // Snapshot has no equality operator, so the whole is compared as text. Settings and roots are
  // compared as values as well, which would show a loss that the writer hides.
  EXPECT_EQ(*write_json(*back), *text);
  EXPECT_EQ(back->settings, snap.settings);
  EXPECT_EQ(back->roots, snap.roots);

  // also inside a reply
  std::string reply = R"({"Ok":{"type":"snapshot","data":)" + *text + "}}";
  // The reply is already in canonical form, so run() must return it unchanged.
  EXPECT_EQ(run("ResponseResult", reply), reply);
}

}  // namespace
}  // namespace raz::protocol::testing
