// The settings record family, one table of cases per record: each row
// reads a text as a registered type on one path and expects the value
// written back, or the exact failure message. Every successful row also
// checks that writing, reading and writing again gives the same text.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "protocol//registry.h"
#include "protocol/settings/settings.h"
#include "protocol/tests/row_name.h"

namespace raz::protocol {
namespace {

// On this path a repeated member fails without a position in the message, and a storage mode may
// be given by its index: `{"mode":2,"directory":"x"}` reads as custom.
constexpr auto W = ReadPath::wire;
// On this path the last of a repeated member wins, the index of a storage mode is refused, and an
// array that is too long fails with "expected fewer elements in array".
constexpr auto I = ReadPath::interface;
constexpr auto X = ReadPath::text;

// Shared by the rows and by the coverage test at the end, so both see the same set of registered
// types.
const Registry& settings_registry() {
  // Built on the first call and kept for the rest of the run; the lambda lets the registry be
  // filled and still be const.
  static const Registry r = [] {
    Registry out;
    register_settings_types(out);
    return out;
  }();
  return r;
}

// Takes a text through read, write, read and write, and reports whatever happened as one string. A
// row therefore needs a single expected column for values and failures alike, and a mismatch
// prints the actual outcome beside the expected one.
std::string run(const std::string& type, ReadPath path, std::string_view input) {
  // Null for a name that is not registered, so a mistyped type in a row gives a readable message
  // and not a crash.
  const Probe* p = settings_registry().find(type);
  if (!p) return "no such type: " + type;
  // A probe both reads and writes: on success `first` holds the written form of the value, not the
  // value itself.
  auto first = (*p)(input, path);
  if (!first) return "error: " + first.error().message();
  // The second pass uses the same path, so the written form must be readable wherever the input
  // was. Its failures get a prefix of their own; with a plain "error: " they could satisfy a row
  // that expects the first read to fail.
  auto second = (*p)(*first, path);
  if (!second) return "reread error: " + second.error().message();
  // Catches a written form that reads back as something else, for example a member left out on
  // writing whose absence does not read as the value it had.
  if (*second != *first) return "not stable: " + *first + " then " + *second;
  return *first;
}

// `expected` holds either the written form or "error: " and the message. The coverage test tells
// the two apart by that prefix alone, so failure rows must begin with it exactly. `input` and
// `expected` are strings and not literals because many rows compose them from the constants below.
struct Case {
  const char* type;
  ReadPath path;
  std::string input;
  std::string expected;
};

// The written forms of the defaults, composed into the longer expectations.
const std::string kRuntime =
    R"({"anydoc_timeout_secs":120,"docling_timeout_secs":1800,"conversion_input_mib":512,)"
    R"("conversion_output_mib":16,"docling_threads":2,"pdf_parser_threads":1,"pdf_concurrent_results":2,)"
    R"("vision_pdf_page_concurrency":1,"ocr_batch_size":1,"layout_batch_size":1,"table_batch_size":1,)"
    R"("queue_max_size":2,"max_document_pages":10000,"conversion_memory_percent":50,"conversion_job_mib":0,)"
    R"("text_preparation_mib":512,"max_text_input_mib":16,"max_decoded_text_mib":32,"max_prepared_text_mib":128,)"
    R"("query_workers":8,"query_cache_entries":256,"corpus_cache_entries":8,"vux_concurrency":20,)"
    R"("vux_context_tokens":32000,"retry_count":3,"retry_base_secs":1,"retry_max_secs":30,"retry_total_secs":600,)"
    R"("fold_concurrency":4,"fold_part_units":40,"watch_debounce_ms":300,"watch_max_delay_ms":1500,)"
    R"("office_text_only":false,"do_ocr":true,"do_table_structure":true})";
// There is no `password` member because an unset password is left out, while `has_password` is
// written even when false.
const std::string kProxy = R"({"mode":"system","url":"","username":"","bypass":"","has_password":false})";
// The provider is written as `302` here and also after reading the second spelling
// `302_opensource`, which never comes back out.
const std::string kMineru =
    R"({"enabled":false,"provider":"302","base_url":"","has_key":false,"request_timeout_secs":60,)"
    R"("task_timeout_secs":1800,"poll_interval_secs":2,"concurrency":2,"model_version":"vlm","version":"2.5",)"
    R"("parse_method":"auto","ocr":true,"table":true,"formula":true,"local_command":"mineru",)"
    R"("local_tier":"standard","local_flavor":"auto"})";
// Serves twice: as the `answer` member of the default settings and as what any empty `ModelConfig`
// object reads as, including `"vux":{}`.
const std::string kAnswer =
    R"({"url":"https://api.modelhub.razzodu.com/v1","model":"qwen3.8-flash","models":["qwen3.8-flash"],)"
    R"("has_key":false,"auth_mode":"bearer"})";
// Appears only where the `vux` member is absent altogether. Its model list is empty, while the
// answer model's list holds its own model.
const std::string kVux =
    R"({"url":"https://api.razzodu.com/v1","model":"raz-vux-1","models":[],"has_key":false,"auth_mode":"bearer"})";
// `early_exit_score` is missing because it is unset and marked to be left out; setting it appends
// it as the seventh member.
const std::string kRetrieval =
    R"({"candidate_k":50,"seed_k":10,"expansion_term_limit":20,"max_hops":1,"top_k":10,"chunk_chars":512})";
const std::string kFileTypes = R"({"markdown":true,"text":true,"code":false,"config":false})";
// An unset folder is written as null and not left out, as `NoteSettings` declares no omission for
// it.
const std::string kNotes = R"({"folder":null,"ask_location":false})";
// Already carries its JSON quotes, so it is joined into the two texts below without adding any.
const std::string kGithub = R"("https://github.com/raz-zodu/raz-zodu")";
// What an `updates` object without members reads as: every value comes from the initialisers of
// `UpdateSettings`.
const std::string kUpdatesAbsent =
    R"({"source":"github","github_url":)" + kGithub + R"(,"website_url":"","follow_language":false})";
// What settings without an `updates` member read as. The GitHub address is the same as above; the
// source, the website address and the language switch differ.
const std::string kUpdatesDefault =
    R"({"source":"website","github_url":)" + kGithub +
    R"(,"website_url":"https://www.razzodu.com/update/latest-v2.json","follow_language":true})";
// The unset tool list is written as null, which the rows keep apart from an empty list, written as
// `[]`.
const std::string kServerDefault =
    R"({"id":"","name":"","transport":"http","url":"","command":"","args":[],"require_confirmation":true,)"
    R"("has_credentials":false,"tools":null})";
const std::string kProfileDefault = R"({"system_prompt":"","raz2_enabled":true,"mcp_servers":[],"mcp_tools":{}})";

// The written default settings, member by member; an empty value is a
// member that is left out.
std::vector<std::pair<std::string, std::string>> default_settings_members() {
  // The order must follow `RecordDef<Settings>::fields`: `settings_with` joins the members in this
  // order and compares as text, and `settings_array` turns the order into positions. Empty entries
  // stay in the list for the sake of those positions. A member that is really an empty string is
  // spelt with its quotes, as `search_summary_model` is.
  return {
      {"runtime", kRuntime},
      {"model_proxy", kProxy},
      {"mineru", kMineru},
      {"document_parser", ""},
      {"photo_vision", ""},
      {"document_parser_model", ""},
      {"document_parser_pdf_prompt", ""},
      {"document_parser_image_prompt", ""},
      {"local_ocr", ""},
      {"updates", kUpdatesDefault},
      {"convert_other_formats", "false"},
      {"conversion_formats", ""},
      {"conversion_storage", R"({"mode":"app_data"})"},
      {"retrieval_version", "10"},
      {"credential_error", "null"},
      {"answer", kAnswer},
      {"vux", kVux},
      {"retrieval", kRetrieval},
      {"theme", R"("light")"},
      {"language", R"("zh-CN")"},
      {"start_page", R"("ask")"},
      {"editor_open_mode", R"("view")"},
      {"show_answer_sources", "true"},
      {"editor_size", "15"},
      {"show_hidden", "false"},
      {"show_index_details", "false"},
      {"watch", "true"},
      {"index_workers", "8"},
      {"conversion_workers", "4"},
      {"excluded", R"([".git","node_modules","dist","target",".venv","venv","__pycache__"])"},
      {"file_types", kFileTypes},
      {"timeout_secs", "120"},
      {"answer_context_tokens", "65536"},
      {"answer_output_tokens", "2048"},
      {"max_tool_calls", "20"},
      {"search_summary_enabled", "true"},
      {"search_summary_model", R"("")"},
      {"search_summary_sources", "10"},
      {"model_profiles", "{}"},
      {"mcp_servers", "[]"},
      {"notes", kNotes},
      {"chat_import_folder", "null"},
  };
}

// The default settings as written, with some members replaced.
std::string settings_with(const std::vector<std::pair<std::string, std::string>>& changes = {}) {
  // Changes are made in a copy of the full list, so the result follows the order of writing
  // whatever the order of `changes`. One row relies on this by naming `document_parser` before
  // `model_proxy`.
  auto members = default_settings_members();
  for (const auto& [key, value] : changes) {
    bool found = false;
    // Replacing the value also brings back a member that is left out by default: `photo_vision`
    // changed to `true` appears between `mineru` and `updates`.
    for (auto& m : members)
      if (m.first == key) m.second = value, found = true;
    // A mistyped key would otherwise change nothing and leave the row comparing against the plain
    // defaults.
    EXPECT_TRUE(found) << key;
  }
  std::string out = "{";
  for (const auto& [key, value] : members) {
    if (value.empty()) continue;
    // The size is 1 while only the opening brace is there, so the comma is tied to what was
    // written and not to the index; skipped members cannot leave a stray one.
    if (out.size() > 1) out += ",";
    out += "\"" + key + "\":" + value;
  }
  return out + "}";
}

// The default settings in the array form: all 42 elements, then `tail`.
std::string settings_array(const std::string& tail) {
  // The array form has no names, so each position must be filled, even for the seven members that
  // the object form leaves out.
  std::string out = "[";
  for (const auto& [key, value] : default_settings_members()) {
    if (out.size() > 1) out += ",";
    if (!value.empty()) out += value;
    else if (key == "photo_vision") out += "false";
    else if (key.starts_with("document_parser_")) out += "\"\"";
    else out += "null";
  }
  // `tail` brings its own comma: `",1"` makes a 43rd element, one more than the record has.
  return out + tail + "]";
}

// One fixture for all tables; each instantiation below adds its rows to the same test body.
class Records : public ::testing::TestWithParam<Case> {};

// The type and input are added to the failure message because the comparison alone shows only the
// two outputs.
TEST_P(Records, ReadAndWrittenAsDeclared) {
  const Case& c = GetParam();
  EXPECT_EQ(run(c.type, c.path, c.input), c.expected) << c.type << " " << c.input;
}

// Composed while the program starts, from constants defined above in this same source. It has to
// stay below them, since objects in one source are initialised from top to bottom.
const std::string kDefaultSettings = settings_with();

// The repeated `url` is tried on all three paths: a failure, a failure at column 18, where the
// second value starts, and on the interface path the value `b`. Null for `reasoning_effort` or
// `headers` reads as unset and is not written, yet it still counts as a first occurrence, so a
// second one fails. An empty `headers` object is set and is written. Header names come out sorted,
// and an unknown member such as `key` is dropped.
const Case kModelConfig[] = {
    {"ModelConfig", W, "{}", kAnswer},
    {"ModelConfig", W, "[]", kAnswer},
    {"ModelConfig", X, R"(["u"])",
     R"({"url":"u","model":"qwen3.8-flash","models":["qwen3.8-flash"],"has_key":false,"auth_mode":"bearer"})"},
    {"ModelConfig", W, R"(["u","m",[],true,"none","low",{},1])",
     "error: invalid length 8, expected 7 elements in sequence"},
    {"ModelConfig", W, R"(["u","m",[],true,"none","low",{"b":"2","a":"1"}])",
     R"({"url":"u","model":"m","models":[],"has_key":true,"auth_mode":"none","reasoning_effort":"low","headers":{"a":"1","b":"2"}})"},
    {"ModelConfig", W, R"({"url":"a","url":"b"})", "error: duplicate field `url`"},
    {"ModelConfig", X, R"({"url":"a","url":"b"})", "error: duplicate field `url` at line 1 column 18"},
    {"ModelConfig", I, R"({"url":"a","url":"b"})",
     R"({"url":"b","model":"qwen3.8-flash","models":["qwen3.8-flash"],"has_key":false,"auth_mode":"bearer"})"},
    {"ModelConfig", W, R"({"reasoning_effort":"none","headers":{}})",
     R"({"url":"https://api.modelhub.razzodu.com/v1","model":"qwen3.8-flash","models":["qwen3.8-flash"],)"
     R"("has_key":false,"auth_mode":"bearer","reasoning_effort":"none","headers":{}})"},
    {"ModelConfig", W, R"({"reasoning_effort":null,"headers":null,"key":"secret"})", kAnswer},
    {"ModelConfig", W, R"({"reasoning_effort":null,"reasoning_effort":"low"})",
     "error: duplicate field `reasoning_effort`"},
    {"ModelConfig", W, R"({"headers":null,"headers":{}})", "error: duplicate field `headers`"},
    {"ModelConfig", W, R"({"reasoning_effort":"minimal"})",
     "error: unknown variant `minimal`, expected one of `none`, `low`, `medium`, `high`, `max`"},
    {"ModelConfig", W, R"({"auth_mode":"Bearer"})", "error: unknown variant `Bearer`, expected `bearer` or `none`"},
    {"ModelConfig", W, R"({"auth_mode":{"none":null}})",
     R"({"url":"https://api.modelhub.razzodu.com/v1","model":"qwen3.8-flash","models":["qwen3.8-flash"],"has_key":false,"auth_mode":"none"})"},
    {"ModelConfig", W, R"({"headers":{"a":1}})", "error: invalid type: integer `1`, expected a string"},
    {"ModelConfig", W, R"({"headers":[]})", "error: invalid type: sequence, expected a map"},
    {"ModelConfig", W, R"({"url":null})", "error: invalid type: null, expected a string"},
    {"ModelConfig", W, R"({"models":["a",1]})", "error: invalid type: integer `1`, expected a string"},
    {"ModelConfig", W, R"({"has_key":1})", "error: invalid type: integer `1`, expected a boolean"},
    {"ModelConfig", W, R"("x")", "error: invalid type: string \"x\", expected struct ModelConfig"},
    {"AuthMode", W, R"("none")", R"("none")"},
    {"ReasoningEffort", W, R"({"max":null})", R"("max")"},
    {"ReasoningEffort", X, "1", "error: expected value at line 1 column 1"},
};
// The first argument becomes the prefix of the test names, so the rows run as
// `ModelConfig/Records.ReadAndWrittenAsDeclared/...` and can be filtered by record. It must differ
// between the instantiations of one fixture.
INSTANTIATE_TEST_SUITE_P(ModelConfig, Records, ::testing::ValuesIn(kModelConfig),
                         ::raz::protocol::testing::row_name<Case>);

// Lists and maps behave differently here. `mcp_servers` keeps its order and its repeats, as
// `["b","a","b"]` shows, while the keys of `mcp_tools` are sorted and the list under each is left
// alone. In `ModelProfiles` the names are map keys and not members, so a repeated `b` is no
// failure: the later object replaces the earlier one whole.
const Case kProfiles[] = {
    {"ModelProfile", W, "{}", kProfileDefault},
    {"ModelProfile", W, R"(["p"])", R"({"system_prompt":"p","raz2_enabled":true,"mcp_servers":[],"mcp_tools":{}})"},
    {"ModelProfile", W, R"(["p",null,true,[],{},1])", "error: invalid length 6, expected 5 elements in sequence"},
    {"ModelProfile", W,
     R"({"raz2_enabled":false,"reasoning_effort":"high","mcp_servers":["b","a","b"],"mcp_tools":{"s2":["y","x"],"s1":[]}})",
     R"({"system_prompt":"","reasoning_effort":"high","raz2_enabled":false,"mcp_servers":["b","a","b"],"mcp_tools":{"s1":[],"s2":["y","x"]}})"},
    {"ModelProfile", W, R"({"reasoning_effort":null})", kProfileDefault},
    {"ModelProfile", W, R"({"system_prompt":"a","system_prompt":"a"})", "error: duplicate field `system_prompt`"},
    {"ModelProfile", W, R"({"mcp_tools":[]})", "error: invalid type: sequence, expected a map"},
    {"ModelProfile", W, R"({"mcp_servers":null})", "error: invalid type: null, expected a sequence"},
    {"ModelProfile", W, "3", "error: invalid type: integer `3`, expected struct ModelProfile"},
    {"ModelProfiles", W, R"({"b":{},"a":{"system_prompt":"x"},"b":{"raz2_enabled":false}})",
     R"({"a":{"system_prompt":"x","raz2_enabled":true,"mcp_servers":[],"mcp_tools":{}},)"
     R"("b":{"system_prompt":"","raz2_enabled":false,"mcp_servers":[],"mcp_tools":{}}})"},
    {"ModelProfiles", W, "null", "error: invalid type: null, expected a map"},
};
INSTANTIATE_TEST_SUITE_P(ModelProfiles, Records, ::testing::ValuesIn(kProfiles),
                         ::raz::protocol::testing::row_name<Case>);

// The two negative numbers show which codec a field uses: `concurrency` is a usize,
// `request_timeout_secs` a u64. `ConversionStorage` picks its shape by `mode`, which may stand
// after `directory`. In object form a directory given with `library` is ignored, but in array form
// it is one element too many: `["library","/d"]` fails with length 1 against 0, the mode itself
// not being counted. Both `{}` and `[]` fail for want of a mode, as it has no default.
const Case kConversion[] = {
    {"MineruConfig", W, "{}", kMineru},
    {"MineruConfig", W, "[]", kMineru},
    {"MineruConfig", W, R"({"provider":"302_opensource","task_timeout_secs":600})",
     R"({"enabled":false,"provider":"302","base_url":"","has_key":false,"request_timeout_secs":60,)"
     R"("task_timeout_secs":600,"poll_interval_secs":2,"concurrency":2,"model_version":"vlm","version":"2.5",)"
     R"("parse_method":"auto","ocr":true,"table":true,"formula":true,"local_command":"mineru",)"
     R"("local_tier":"standard","local_flavor":"auto"})"},
    {"MineruConfig", W,
     R"([true,"local","http://m",true,1,2,3,4,"pipeline","3","ocr",false,false,false,"mu","lite","cpu"])",
     R"({"enabled":true,"provider":"local","base_url":"http://m","has_key":true,"request_timeout_secs":1,)"
     R"("task_timeout_secs":2,"poll_interval_secs":3,"concurrency":4,"model_version":"pipeline","version":"3",)"
     R"("parse_method":"ocr","ocr":false,"table":false,"formula":false,"local_command":"mu","local_tier":"lite","local_flavor":"cpu"})"},
    {"MineruConfig", W, R"([true,"local","",true,1,2,3,4,"vlm","3","ocr",false,false,false,"mu","lite","cpu",1])",
     "error: invalid length 18, expected 17 elements in sequence"},
    {"MineruConfig", W, R"({"concurrency":-1})", "error: invalid value: integer `-1`, expected usize"},
    {"MineruConfig", W, R"({"request_timeout_secs":-1})", "error: invalid value: integer `-1`, expected u64"},
    {"MineruConfig", W, R"({"poll_interval_secs":1.5})", "error: invalid type: floating point `1.5`, expected u64"},
    {"MineruConfig", W, R"({"provider":"cloud"})",
     "error: unknown variant `cloud`, expected one of `302`, `302_opensource`, `official`, `local`"},
    {"MineruConfig", W, R"({"model_version":"v2"})", "error: unknown variant `v2`, expected `vlm` or `pipeline`"},
    {"MineruConfig", W, R"({"ocr":true,"ocr":true})", "error: duplicate field `ocr`"},
    {"MineruConfig", W, R"({"version":null})", "error: invalid type: null, expected a string"},
    {"MineruConfig", W, "null", "error: invalid type: null, expected struct MineruConfig"},
    {"MineruProvider", W, R"("302_opensource")", R"("302")"},
    {"DocumentParser", W, R"({"vision":null})", R"("vision")"},
    {"MineruModelVersion", W, R"("pipeline")", R"("pipeline")"},
    {"DocumentParser", W, R"("pdf")", "error: unknown variant `pdf`, expected one of `docling`, `mineru`, `vision`"},
    {"LocalOcrMode", W, R"("auto")", R"("auto")"},
    {"LocalOcrMode", W, R"("on")", "error: unknown variant `on`, expected `auto` or `off`"},
    {"ConversionStorage", W, R"({"mode":"library","directory":"x"})", R"({"mode":"library"})"},
    {"ConversionStorage", W, R"({"directory":"x","mode":"custom"})", R"({"mode":"custom","directory":"x"})"},
    {"ConversionStorage", W, R"({"mode":2,"directory":"x"})", R"({"mode":"custom","directory":"x"})"},
    {"ConversionStorage", I, R"({"mode":2,"directory":"x"})",
     "error: invalid type: integer `2`, expected variant identifier"},
    {"ConversionStorage", W, R"({"mode":3})", "error: invalid value: integer `3`, expected variant index 0 <= i < 3"},
    {"ConversionStorage", W, R"({"mode":"custom"})", "error: missing field `directory`"},
    {"ConversionStorage", W, R"({"mode":"custom","directory":null})", "error: invalid type: null, expected a string"},
    {"ConversionStorage", W, "{}", "error: missing field `mode`"},
    {"ConversionStorage", W, "[]", "error: missing field `mode`"},
    {"ConversionStorage", W, R"({"mode":"archive"})",
     "error: unknown variant `archive`, expected one of `app_data`, `library`, `custom`"},
    {"ConversionStorage", W, R"({"mode":"app_data","mode":"library"})", "error: duplicate field `mode`"},
    {"ConversionStorage", W, R"({"mode":"custom","directory":"a","directory":"a"})",
     "error: duplicate field `directory`"},
    {"ConversionStorage", W, R"(["custom"])",
     "error: invalid length 0, expected struct variant ConversionStorage::Custom with 1 element"},
    {"ConversionStorage", W, R"(["custom","/d"])", R"({"mode":"custom","directory":"/d"})"},
    {"ConversionStorage", W, R"(["library","/d"])", "error: invalid length 1, expected 0 elements in sequence"},
    {"ConversionStorage", W, "null", "error: invalid type: null, expected internally tagged enum ConversionStorage"},
};
INSTANTIATE_TEST_SUITE_P(Conversion, Records, ::testing::ValuesIn(kConversion),
                         ::raz::protocol::testing::row_name<Case>);

const Case kProxyCases[] = {
    {"ModelProxySettings", W, "{}", kProxy},
    {"ModelProxySettings", W, "[]", kProxy},
    {"ModelProxyWire", W, R"({"mode":null})", kProxy},
    {"ModelProxySettings", W, R"({"url":" \t\u3000\u00a0"})",
     "{\"mode\":\"system\",\"url\":\" "
     "\\t\xe3\x80\x80\xc2\xa0\",\"username\":\"\",\"bypass\":\"\",\"has_password\":false}"},
    {"ModelProxySettings", W, R"({"url":" http://p:1 "})",
     R"({"mode":"custom","url":" http://p:1 ","username":"","bypass":"","has_password":false})"},
    {"ModelProxySettings", W, R"({"mode":"none","url":"http://p"})",
     R"({"mode":"none","url":"http://p","username":"","bypass":"","has_password":false})"},
    {"ModelProxySettings", W, R"({"mode":"system","url":"http://p"})",
     R"({"mode":"system","url":"http://p","username":"","bypass":"","has_password":false})"},
    {"ModelProxySettings", W, R"({"password":null})", kProxy},
    {"ModelProxySettings", W, R"({"password":""})",
     R"({"mode":"system","url":"","username":"","bypass":"","has_password":false,"password":""})"},
    {"ModelProxySettings", W, R"({"password":"pw"})",
     R"({"mode":"system","url":"","username":"","bypass":"","has_password":false,"password":"pw"})"},
    {"ModelProxySettings", W, R"(["custom","u"])",
     R"({"mode":"custom","url":"u","username":"","bypass":"","has_password":false})"},
    {"ModelProxySettings", W, R"([null,"u","n","b",true,"p",1])",
     "error: invalid length 7, expected 6 elements in sequence"},
    {"ModelProxySettings", I, R"([null,"u","n","b",true,"p",1])",
     "error: invalid length 7, expected fewer elements in array"},
    {"ModelProxySettings", W, R"({"mode":"auto"})",
     "error: unknown variant `auto`, expected one of `system`, `custom`, `none`"},
    {"ModelProxySettings", W, R"({"mode":{}})", "error: invalid value: map, expected map with a single key"},
    {"ModelProxySettings", W, R"({"mode":1})", "error: invalid type: integer `1`, expected string or map"},
    {"ModelProxySettings", W, R"({"url":null})", "error: invalid type: null, expected a string"},
    {"ModelProxySettings", W, R"({"has_password":"yes"})", "error: invalid type: string \"yes\", expected a boolean"},
    {"ModelProxySettings", W, R"({"bypass":"a","bypass":"a"})", "error: duplicate field `bypass`"},
    {"ModelProxySettings", W, "null", "error: invalid type: null, expected struct ModelProxyWire"},
    {"ProxyMode", W, R"("custom")", R"("custom")"},
};
INSTANTIATE_TEST_SUITE_P(Proxy, Records, ::testing::ValuesIn(kProxyCases), ::raz::protocol::testing::row_name<Case>);

// `transport` is a free string: an empty one is kept and not replaced by the default `http`, which
// applies only when the member is absent. `tools` distinguishes null from `[]`, and null still
// counts as an occurrence when the member is repeated. Each tool may itself be an object or an
// array, and both are written as objects. A tool without a description fails the whole server,
// since `McpToolInfo` requires its two members.
const Case kServers[] = {
    {"McpServer", W, "{}", kServerDefault},
    {"McpServer", W, R"(["a"])",
     R"({"id":"a","name":"","transport":"http","url":"","command":"","args":[],"require_confirmation":true,"has_credentials":false,"tools":null})"},
    {"McpServer", W, R"({"tools":[],"transport":"","env":{"A":"1"}})",
     R"({"id":"","name":"","transport":"","url":"","command":"","args":[],"require_confirmation":true,"has_credentials":false,"tools":[]})"},
    {"McpServer", W,
     R"({"id":"s","transport":"stdio","command":"run","args":["-x"],"require_confirmation":false,)"
     R"("has_credentials":true,"tools":[{"description":"d","name":"t"},["u","e"]]})",
     R"({"id":"s","name":"","transport":"stdio","url":"","command":"run","args":["-x"],"require_confirmation":false,)"
     R"("has_credentials":true,"tools":[{"name":"t","description":"d"},{"name":"u","description":"e"}]})"},
    {"McpServer", W, R"({"tools":null})", kServerDefault},
    {"McpServer", W, R"({"tools":null,"tools":[]})", "error: duplicate field `tools`"},
    {"McpServer", W, R"({"id":"a","id":"a"})", "error: duplicate field `id`"},
    {"McpServer", W, R"({"tools":[{"name":"t"}]})", "error: missing field `description`"},
    {"McpServer", W, R"({"require_confirmation":null})", "error: invalid type: null, expected a boolean"},
    {"McpServer", W, R"({"args":null})", "error: invalid type: null, expected a sequence"},
    {"McpServer", W, R"(["","","","","",[],true,false,null,1])",
     "error: invalid length 10, expected 9 elements in sequence"},
    {"McpServer", W, R"("x")", "error: invalid type: string \"x\", expected struct McpServer"},
    {"McpServers", W, R"([{},{"id":1}])", "error: invalid type: integer `1`, expected a string"},
    {"McpServers", W, "[]", "[]"},
};
INSTANTIATE_TEST_SUITE_P(ToolServers, Records, ::testing::ValuesIn(kServers), ::raz::protocol::testing::row_name<Case>);

// Absent members keep their defaults and the unknown `threads` is dropped. The `[60]` row builds
// its expectation by cutting the first member off `kRuntime` and putting the changed one in its
// place, so it follows later changes to the other defaults. The largest unsigned 64-bit number
// must come back digit for digit, which a detour through a double would spoil. The long array has
// 36 elements: 32 numbers, three switches and one too many.
const Case kRuntimeCases[] = {
    {"RuntimeSettings", W, "{}", kRuntime},
    {"RuntimeSettings", W, "[]", kRuntime},
    {"RuntimeSettings", W, R"({"do_ocr":false,"threads":4})",
     R"({"anydoc_timeout_secs":120,"docling_timeout_secs":1800,"conversion_input_mib":512,)"
     R"("conversion_output_mib":16,"docling_threads":2,"pdf_parser_threads":1,"pdf_concurrent_results":2,)"
     R"("vision_pdf_page_concurrency":1,"ocr_batch_size":1,"layout_batch_size":1,"table_batch_size":1,)"
     R"("queue_max_size":2,"max_document_pages":10000,"conversion_memory_percent":50,"conversion_job_mib":0,)"
     R"("text_preparation_mib":512,"max_text_input_mib":16,"max_decoded_text_mib":32,"max_prepared_text_mib":128,)"
     R"("query_workers":8,"query_cache_entries":256,"corpus_cache_entries":8,"vux_concurrency":20,)"
     R"("vux_context_tokens":32000,"retry_count":3,"retry_base_secs":1,"retry_max_secs":30,"retry_total_secs":600,)"
     R"("fold_concurrency":4,"fold_part_units":40,"watch_debounce_ms":300,"watch_max_delay_ms":1500,)"
     R"("office_text_only":false,"do_ocr":false,"do_table_structure":true})"},
    {"RuntimeSettings", W, R"([60])",
     R"({"anydoc_timeout_secs":60,)" + kRuntime.substr(std::string(R"({"anydoc_timeout_secs":120,)").size())},
    {"RuntimeSettings", W, R"({"max_document_pages":18446744073709551615})",
     R"({"anydoc_timeout_secs":120,"docling_timeout_secs":1800,"conversion_input_mib":512,)"
     R"("conversion_output_mib":16,"docling_threads":2,"pdf_parser_threads":1,"pdf_concurrent_results":2,)"
     R"("vision_pdf_page_concurrency":1,"ocr_batch_size":1,"layout_batch_size":1,"table_batch_size":1,)"
     R"("queue_max_size":2,"max_document_pages":18446744073709551615,"conversion_memory_percent":50,"conversion_job_mib":0,)"
     R"("text_preparation_mib":512,"max_text_input_mib":16,"max_decoded_text_mib":32,"max_prepared_text_mib":128,)"
     R"("query_workers":8,"query_cache_entries":256,"corpus_cache_entries":8,"vux_concurrency":20,)"
     R"("vux_context_tokens":32000,"retry_count":3,"retry_base_secs":1,"retry_max_secs":30,"retry_total_secs":600,)"
     R"("fold_concurrency":4,"fold_part_units":40,"watch_debounce_ms":300,"watch_max_delay_ms":1500,)"
     R"("office_text_only":false,"do_ocr":true,"do_table_structure":true})"},
    {"RuntimeSettings", W, R"({"query_workers":-1})", "error: invalid value: integer `-1`, expected usize"},
    {"RuntimeSettings", W, R"({"retry_base_secs":-1})", "error: invalid value: integer `-1`, expected u64"},
    {"RuntimeSettings", W, R"({"anydoc_timeout_secs":1.5})", "error: invalid type: floating point `1.5`, expected u64"},
    {"RuntimeSettings", W, R"({"anydoc_timeout_secs":"120"})", "error: invalid type: string \"120\", expected u64"},
    {"RuntimeSettings", W, R"({"anydoc_timeout_secs":null})", "error: invalid type: null, expected u64"},
    {"RuntimeSettings", W, R"({"do_ocr":1})", "error: invalid type: integer `1`, expected a boolean"},
    {"RuntimeSettings", W, R"({"retry_count":1,"retry_count":1})", "error: duplicate field `retry_count`"},
    {"RuntimeSettings", W, "[0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,false,true,true,1]",
     "error: invalid length 36, expected 35 elements in sequence"},
    {"RuntimeSettings", W, "5", "error: invalid type: integer `5`, expected struct RuntimeSettings"},
};
INSTANTIATE_TEST_SUITE_P(Runtime, Records, ::testing::ValuesIn(kRuntimeCases),
                         ::raz::protocol::testing::row_name<Case>);

// `early_exit_score` is a double, so the integer 1 is written as 1.0, and null is the same as
// leaving it out. Zero is accepted for `top_k`; only the type is checked. Enumeration names match
// exactly, so `View` fails. A choice may also be an object with a single key, and one with two
// keys fails with different messages on the wire and text paths. `[]` gives `UpdateSettings` the
// same defaults as `{}`, with GitHub as the source.
const Case kPreferences[] = {
    {"Retrieval", W, "{}", kRetrieval},
    {"Retrieval", W, R"({"early_exit_score":null})", kRetrieval},
    {"Retrieval", W, R"({"early_exit_score":1,"top_k":0})",
     R"({"candidate_k":50,"seed_k":10,"expansion_term_limit":20,"max_hops":1,"top_k":0,"chunk_chars":512,"early_exit_score":1.0})"},
    {"Retrieval", W, R"([1,2,3,4,5,6,0.25])",
     R"({"candidate_k":1,"seed_k":2,"expansion_term_limit":3,"max_hops":4,"top_k":5,"chunk_chars":6,"early_exit_score":0.25})"},
    {"Retrieval", W, R"([1,2,3,4,5,6,0.25,1])", "error: invalid length 8, expected 7 elements in sequence"},
    {"Retrieval", W, R"({"top_k":-1})", "error: invalid value: integer `-1`, expected usize"},
    {"Retrieval", W, R"({"top_k":2.5})", "error: invalid type: floating point `2.5`, expected usize"},
    {"Retrieval", W, R"({"seed_k":1,"seed_k":1})", "error: duplicate field `seed_k`"},
    {"Retrieval", W, R"({"early_exit_score":null,"early_exit_score":1})", "error: duplicate field `early_exit_score`"},
    {"Retrieval", W, R"("r")", "error: invalid type: string \"r\", expected struct Retrieval"},
    {"FileTypes", W, "{}", kFileTypes},
    {"FileTypes", W, "[false]", R"({"markdown":false,"text":true,"code":false,"config":false})"},
    {"FileTypes", W, "[true,true,true,true,true]", "error: invalid length 5, expected 4 elements in sequence"},
    {"FileTypes", W, R"({"code":null})", "error: invalid type: null, expected a boolean"},
    {"FileTypes", W, "1", "error: invalid type: integer `1`, expected struct FileTypes"},
    {"NoteSettings", W, "{}", kNotes},
    {"NoteSettings", W, R"(["/notes",true])", R"({"folder":"/notes","ask_location":true})"},
    {"NoteSettings", W, R"({"folder":null,"folder":"x"})", "error: duplicate field `folder`"},
    {"NoteSettings", W, R"({"ask_location":null})", "error: invalid type: null, expected a boolean"},
    {"NoteSettings", W, "[]", kNotes},
    {"EditorMode", W, R"("View")", "error: unknown variant `View`, expected `edit` or `view`"},
    {"EditorMode", W, R"({"view":null})", R"("view")"},
    {"EditorMode", W, R"({"view":null,"edit":null})", "error: invalid value: map, expected map with a single key"},
    {"EditorMode", X, R"({"view":null,"edit":null})", "error: expected value at line 1 column 1"},
    {"EditorMode", W, "null", "error: invalid type: null, expected string or map"},
    {"UpdateSource", W, R"("github")", R"("github")"},
    {"UpdateSettings", W, "{}", kUpdatesAbsent},
    {"UpdateSettings", W, "[]", kUpdatesAbsent},
    {"UpdateSettings", W, R"({"source":"website","github_url":"","website_url":"x","follow_language":true})",
     R"({"source":"website","github_url":"","website_url":"x","follow_language":true})"},
    {"UpdateSettings", W, R"({"source":"gitlab"})", "error: unknown variant `gitlab`, expected `github` or `website`"},
    {"UpdateSettings", W, R"({"github_url":null})", "error: invalid type: null, expected a string"},
    {"UpdateSettings", W, R"(["github","","",false,1])", "error: invalid length 5, expected 4 elements in sequence"},
    {"UpdateSettings", W, "null", "error: invalid type: null, expected struct UpdateSettings"},
};
INSTANTIATE_TEST_SUITE_P(Preferences, Records, ::testing::ValuesIn(kPreferences),
                         ::raz::protocol::testing::row_name<Case>);

// These records have required members, so a short array fails where a settings record would fill
// in defaults. `Root` shows the difference between forms: an object may lack `error`, which is
// then written as null, but an array must have all five elements, and four fail. An empty `Access`
// fails by name as `{}` and by length as `[]`. `{"media":{}}` is accepted on the wire path and
// refused on the interface path, which wants nothing under the key.
const Case kShared[] = {
    {"Root", W, R"({"path":"/r","name":"r","status":"ready","count":3})",
     R"({"path":"/r","name":"r","status":"ready","count":3,"error":null})"},
    {"Root", W, R"(["/r","r","ready",3,null])", R"({"path":"/r","name":"r","status":"ready","count":3,"error":null})"},
    {"Root", W, R"(["/r","r","ready",3,"bad"])",
     R"({"path":"/r","name":"r","status":"ready","count":3,"error":"bad"})"},
    {"Root", W, R"(["/r","r","ready",3])", "error: invalid length 4, expected struct Root with 5 elements"},
    {"Root", W, R"(["/r","r","ready",3,null,1])", "error: invalid length 6, expected 5 elements in sequence"},
    {"Root", W, R"({"name":"r"})", "error: missing field `path`"},
    {"Root", W, R"({"path":"/r","name":"r","status":"s","count":-1})",
     "error: invalid value: integer `-1`, expected u64"},
    {"Root", W, R"({"path":"/r","path":"/r"})", "error: duplicate field `path`"},
    {"Roots", W, R"([["/a","a","s",0,null]])", R"([{"path":"/a","name":"a","status":"s","count":0,"error":null}])"},
    {"Access", W, R"({"enabled":true,"other":1})", R"({"enabled":true})"},
    {"Access", W, "{}", "error: missing field `enabled`"},
    {"Access", W, "[]", "error: invalid length 0, expected struct Access with 1 element"},
    {"Access", W, "[false,1]", "error: invalid length 2, expected 1 element in sequence"},
    {"McpToolInfo", W, R"({"name":"n","description":"d","x":1})", R"({"name":"n","description":"d"})"},
    {"McpToolInfo", W, R"(["n"])", "error: invalid length 1, expected struct McpToolInfo with 2 elements"},
    {"McpToolInfo", W, R"(["n","d","x"])", "error: invalid length 3, expected 2 elements in sequence"},
    {"McpToolInfo", W, R"({"description":"d"})", "error: missing field `name`"},
    {"McpToolInfo", W, "true", "error: invalid type: boolean `true`, expected struct McpToolInfo"},
    {"McpToolInfos", W, R"([["n","d"],{"name":"m","description":""}])",
     R"([{"name":"n","description":"d"},{"name":"m","description":""}])"},
    {"McpToolInfos", W, R"([{"name":"n","description":"d"},{"name":"m"}])", "error: missing field `description`"},
    {"McpToolInfos", W, R"({"name":"n","description":"d"})", "error: invalid type: map, expected a sequence"},
    {"DoclingProfile", W, R"({"media":{}})", R"("media")"},
    {"DoclingProfile", I, R"({"media":{}})", "error: invalid type: map, expected unit"},
    {"DoclingProfile", W, R"("Media")", "error: unknown variant `Media`, expected `documents` or `media`"},
    {"DoclingProfile", W, "{}", "error: invalid value: map, expected map with a single key"},
    {"DoclingProfile", W, "2", "error: invalid type: integer `2`, expected string or map"},
    {"DoclingProfiles", W, R"(["media","documents"])", R"(["media","documents"])"},
    {"DoclingProfiles", W, "[]", "[]"},
    {"DoclingProfiles", W, "null", "error: invalid type: null, expected a sequence"},
};
INSTANTIATE_TEST_SUITE_P(Shared, Records, ::testing::ValuesIn(kShared), ::raz::protocol::testing::row_name<Case>);

const Case kSettings[] = {
    {"Settings", W, "{}", kDefaultSettings},
    {"Settings", W, "[]", kDefaultSettings},
    {"Settings", I, "[]", kDefaultSettings},
    {"Settings", X, "{}", kDefaultSettings},
    {"Settings", W, R"({"photo_vision":false})", kDefaultSettings},
    {"Settings", W, R"({"photo_vision":true})", settings_with({{"photo_vision", "true"}})},
    {"Settings", W, R"({"document_parser":null,"local_ocr":null})", kDefaultSettings},
    {"Settings", W, R"({"document_parser":"vision","local_ocr":"off"})",
     settings_with({{"document_parser", R"("vision")"}, {"local_ocr", R"("off")"}})},
    {"Settings", W, R"({"conversion_formats":[]})", settings_with({{"conversion_formats", "[]"}})},
    {"Settings", W, R"({"conversion_formats":null})", kDefaultSettings},
    {"Settings", W,
     R"({"document_parser_model":"","document_parser_pdf_prompt":" ","document_parser_image_prompt":"i"})",
     settings_with({{"document_parser_pdf_prompt", R"(" ")"}, {"document_parser_image_prompt", R"("i")"}})},
    {"Settings", W, R"({"credential_error":null,"chat_import_folder":"/chats"})",
     settings_with({{"chat_import_folder", R"("/chats")"}})},
    {"Settings", W, R"({"credential_error":"locked"})", settings_with({{"credential_error", R"("locked")"}})},
    {"Settings", W, R"({"theme":"dark","Theme":"light"})", settings_with({{"theme", R"("dark")"}})},
    {"Settings", W, R"({"theme":"dark","theme":"dark"})", "error: duplicate field `theme`"},
    {"Settings", I, R"({"theme":"dark","theme":"blue"})", settings_with({{"theme", R"("blue")"}})},
    {"Settings", X, "{\n  \"theme\": \"dark\",\n  \"theme\": \"dark\"\n}",
     "error: duplicate field `theme` at line 3 column 12"},
    {"Settings", X, "{\"runtime\": {\"do_ocr\": 1}}",
     "error: invalid type: integer `1`, expected a boolean at line 1 column 24"},
    {"Settings", W, R"({"retrieval_version":256})", "error: invalid value: integer `256`, expected u8"},
    {"Settings", W, R"({"language":null})", "error: invalid type: null, expected a string"},
    {"Settings", W, R"({"editor_size":-1})", "error: invalid value: integer `-1`, expected usize"},
    {"Settings", W, R"({"timeout_secs":"120"})", "error: invalid type: string \"120\", expected u64"},
    {"Settings", W, R"({"conversion_storage":null})",
     "error: invalid type: null, expected internally tagged enum ConversionStorage"},
    {"Settings", W, R"({"conversion_storage":{"mode":1}})",
     settings_with({{"conversion_storage", R"({"mode":"library"})"}})},
    {"Settings", I, R"({"conversion_storage":{"mode":1}})",
     "error: invalid type: integer `1`, expected variant identifier"},
    {"Settings", W, R"({"editor_open_mode":null})", "error: invalid type: null, expected string or map"},
    {"Settings", W, R"({"runtime":5})", "error: invalid type: integer `5`, expected struct RuntimeSettings"},
    {"Settings", W, R"({"runtime":{}})", kDefaultSettings},
    {"Settings", W, R"({"vux":{}})", settings_with({{"vux", kAnswer}})},
    {"Settings", W, R"({"vux":{"url":"http://v"}})",
     settings_with(
         {{"vux",
           R"({"url":"http://v","model":"qwen3.8-flash","models":["qwen3.8-flash"],"has_key":false,"auth_mode":"bearer"})"}})},
    {"Settings", W, R"({"updates":{}})", settings_with({{"updates", kUpdatesAbsent}})},
    {"Settings", W, R"({"model_proxy":{"url":"http://p"}})",
     settings_with(
         {{"model_proxy", R"({"mode":"custom","url":"http://p","username":"","bypass":"","has_password":false})"}})},
    {"Settings", W, R"({"model_proxy":null})", "error: invalid type: null, expected struct ModelProxyWire"},
    {"Settings", W, R"({"model_profiles":null})", "error: invalid type: null, expected a map"},
    {"Settings", W, R"({"model_profiles":{"p":{"mcp_tools":[]}}})", "error: invalid type: sequence, expected a map"},
    {"Settings", W, R"({"mcp_servers":null})", "error: invalid type: null, expected a sequence"},
    {"Settings", W, R"({"mcp_servers":[{}]})", settings_with({{"mcp_servers", "[" + kServerDefault + "]"}})},
    {"Settings", W, R"({"notes":{"folder":"/n"}})",
     settings_with({{"notes", R"({"folder":"/n","ask_location":false})"}})},
    {"Settings", W, R"({"excluded":[]})", settings_with({{"excluded", "[]"}})},
    {"Settings", W, R"([{},{},{},"mineru",true,"m"])",
     settings_with({{"document_parser", R"("mineru")"},
                    {"photo_vision", "true"},
                    {"document_parser_model", R"("m")"},
                    {"model_proxy", kProxy},
                    {"mineru", kMineru}})},
    {"Settings", W, settings_array(""), kDefaultSettings},
    {"Settings", W, settings_array(",1"), "error: invalid length 43, expected 42 elements in sequence"},
    {"Settings", I, settings_array(",1"), "error: invalid length 43, expected fewer elements in array"},
    {"Settings", W, "true", "error: invalid type: boolean `true`, expected struct Settings"},
};
INSTANTIATE_TEST_SUITE_P(Settings, Records, ::testing::ValuesIn(kSettings), ::raz::protocol::testing::row_name<Case>);

// Every registered type is covered by at least one successful row above,
// so that each one's write, read and write again is checked.
TEST(RoundTrip, EveryRegisteredTypeHasASuccessfulCase) {
  // A set, since most types have several successful rows and only their presence counts.
  std::set<std::string> covered;
  // Generic over the array type, because each table has its own length and so a type of its own.
  auto add = [&](const auto& cases) {
    for (const Case& c : cases)
      if (c.expected.rfind("error: ", 0) != 0) covered.insert(c.type);
  };
  // A new table has to be added here as well as instantiated; a type that occurs only in that
  // table would otherwise be reported as uncovered.
  add(kModelConfig);
  add(kProfiles);
  add(kConversion);
  add(kProxyCases);
  add(kServers);
  add(kRuntimeCases);
  add(kPreferences);
  add(kShared);
  add(kSettings);
  // Their successful cases are in `RegisteredTypesRoundTrip`, which these tables know nothing of.
  // The names are taken on trust here: removing a case there would not make this test fail.
  covered.insert({"LocaleRegistry", "InterfaceLocale", "TrayLabels"});  // covered by the locale tests
  // Goes through the registry and not the tables, so a type registered without a row is found. The
  // name is printed for each one missing.
  for (const auto& [name, probe] : settings_registry().all()) EXPECT_TRUE(covered.count(name)) << name;
}

TEST(RoundTrip, DefaultSettingsHold35Members) {
  // Writes the record directly, without a read before it. The `{}` row of the table reaches the
  // same text by way of the fallbacks in `RecordDef<Settings>`, so together they show that both
  // routes agree.
  auto w = write_json(default_settings());
  // Stops the test here on failure, as the next line dereferences the result.
  ASSERT_TRUE(w);
  EXPECT_EQ(*w, kDefaultSettings);
  size_t members = 0;
  // The comparison adds 1 for a member that is written and 0 for one that is left out.
  for (const auto& [key, value] : default_settings_members()) members += !value.empty();
  // 42 declared members less the seven left out: the parser, its model and two prompts, photo
  // vision, local OCR and the conversion formats.
  EXPECT_EQ(members, 35u);
}

// The codec writes through a `ModelProxyWire`, which has no member for the stored password. Adding
// one there would put the credential into every written settings text.
TEST(RoundTrip, ModelProxyNeverWritesTheStoredPassword) {
  ModelProxySettings p;
  p.stored_password = "kept";
  // Set as well, to show that the two are kept apart: this one is handed on and does get written.
  p.password = "given";
  auto w = write_json(p);
  ASSERT_TRUE(w);
  // `has_password` stays false although a password is present; it is carried as it is and not
  // worked out from `password`.
  EXPECT_EQ(*w, R"({"mode":"system","url":"","username":"","bypass":"","has_password":false,"password":"given"})");
  auto back = read_json<ModelProxySettings>(*w);
  ASSERT_TRUE(back);
  // Reading leaves it unset too, so a record that went through JSON must have its stored password
  // filled in again.
  EXPECT_FALSE(back->stored_password);
}

TEST(RoundTrip, NormalisingCarriesEverythingButTheMode) {
  // The url begins with U+2000 and a vertical tab and ends with U+3000, with text between.
  // `has_text` decodes E2 80 80 to 0x2000, passes over it and the tab, and stops at the `p`, so
  // the mode becomes custom.
  ModelProxyWire wire{std::nullopt, "\xe2\x80\x80\x0bproxy\xe3\x80\x80", "user", "*.local", true, "pw"};
  ModelProxySettings s = normalize_model_proxy(wire);
  EXPECT_EQ(s.mode, ProxyMode::custom);
  // Compared with the whole input: white space matters for choosing the mode but is not trimmed
  // from the url.
  EXPECT_EQ(s.url, wire.url);
  EXPECT_EQ(s.username, "user");
  EXPECT_EQ(s.bypass, "*.local");
  EXPECT_TRUE(s.has_password);
  EXPECT_EQ(s.password, "pw");
  EXPECT_FALSE(s.stored_password);
  // Every White_Space character, and nothing else, leaves the mode at system.
  wire.url =
      "\t\n\v\f\r "
      "\xc2\x85\xc2\xa0\xe1\x9a\x80\xe2\x80\x80\xe2\x80\x8a\xe2\x80\xa8\xe2\x80\xa9\xe2\x80\xaf\xe2\x81\x9f\xe3\x80"
      "\x80";
  // The two-byte and three-byte forms are both exercised: C2 85 decodes to 0x85 and E2 81 9F to
  // 0x205F. The range U+2000 to U+200A is represented by its two ends. One character missing from
  // `is_white_space` would turn the mode to custom.
  EXPECT_EQ(normalize_model_proxy(wire).mode, ProxyMode::system);
  // E2 80 8B decodes to 0x200B, one past the end of the range that ends at U+200A.
  wire.url = "\xe2\x80\x8b";  // a zero-width space is not white space
  EXPECT_EQ(normalize_model_proxy(wire).mode, ProxyMode::custom);
  // A given mode goes before any look at the url, which still counts as text here.
  wire.mode = ProxyMode::none;
  EXPECT_EQ(normalize_model_proxy(wire).mode, ProxyMode::none);
}

// JSON has no literal for NaN, so no table row could supply one as input. The optional is set, so
// it is not left out, and the number itself becomes null. That null reads back as unset, as a row
// above shows, so the score does not survive a round trip.
TEST(RoundTrip, NonFiniteScoreIsWrittenAsNull) {
  Retrieval r;
  r.early_exit_score = std::numeric_limits<double>::quiet_NaN();
  auto w = write_json(r);
  ASSERT_TRUE(w);
  EXPECT_EQ(
      *w,
      R"({"candidate_k":50,"seed_k":10,"expansion_term_limit":20,"max_hops":1,"top_k":10,"chunk_chars":512,"early_exit_score":null})");
}

// Checks the values in memory, where the tables check only written text. A default changed on
// purpose has to be changed in the constants above too.
TEST(Defaults, RolesAndUpdateSourcesDifferWhereTheyShould) {
  Settings s = default_settings();
  // Compares whole records with the functions that make them, so a field set later in
  // `default_settings` on one of the two models would show up here.
  EXPECT_EQ(s.answer, answer_model_defaults());
  EXPECT_EQ(s.vux, vux_model_defaults());
  // The answer model lists its own model, the `vux` model lists none; see `kAnswer` and `kVux`.
  EXPECT_TRUE(s.vux.models.empty());
  EXPECT_EQ(s.language, default_interface_language());
  EXPECT_EQ(s.updates.source, UpdateSource::website);
  EXPECT_TRUE(s.updates.website_url.starts_with("https://"));
  EXPECT_TRUE(s.updates.website_url.ends_with("/update/latest-v2.json"));
  // `default_update_settings` does not set this address. It comes from the initialiser of
  // `UpdateSettings`, so it is there even while the source is the website.
  EXPECT_EQ(s.updates.github_url, project_repository_url());
  EXPECT_TRUE(s.answer.url.ends_with("/v1"));
  EXPECT_TRUE(s.vux.url.ends_with("/v1"));
  // The plain record and the default settings must go on differing: an `updates` object that lacks
  // its source reads as GitHub, and settings without the object as the website.
  EXPECT_EQ(UpdateSettings{}.source, UpdateSource::github);
  EXPECT_TRUE(UpdateSettings{}.website_url.empty());
}

}  // namespace
}  // namespace raz::protocol
