// The relay commands that carry whole records from the interface: the
// messages of a conversation, the passages of a search to summarise, a
// query and a document to fold. Each record is read in its object or array
// form with the exact refusals, and reaches the service in normal form.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "src/testing/service_suite.h"

namespace raz::app {
namespace {

using testing::RelayCase;

class RecordCommands : public testing::ServiceSuite, public ::testing::WithParamInterface<RelayCase> {};

TEST_P(RecordCommands, RelayOrRefuse) { check(GetParam()); }

// The eight fields a message cannot do without, and how it travels.
constexpr const char* kMinimalMessage =
    R"({"question":"q","answer":"a","evidence":[],"model":"m","scope":["/r"],"references":[],"status":"done","retrieval_question":"rq"})";
constexpr const char* kMinimalMessageWire =
    R"({"question":"q","answer":"a","evidence":[],"model":"m","scope":["/r"],"references":[],"status":"done","error":null,"retrieval_question":"rq","tool_calls":[],"context":null})";

std::string messages(const std::string& list) { return R"({"id":"c1","messages":)" + list + "}"; }
std::string relayed_messages(const std::string& list) {
  return R"({"operation":"replace_messages","args":{"id":"c1","messages":)" + list + "}}";
}
std::string message_error(const std::string& reason) {
  return "invalid args `messages` for command `replace_messages`: " + reason;
}
// A message with `field` set to `json` in place of its required or default value.
std::string message_with(const std::string& field, const std::string& json) {
  std::string m = kMinimalMessage;
  return m.substr(0, m.size() - 1) + ",\"" + field + "\":" + json + "}";
}

constexpr const char* kCandidate =
    R"({"id":1,"document_id":2,"path":"/r/a.md","title":"A","heading":"H","content":"c","start_line":1,"end_line":2,"source_ranges":[[0,10],[20,35]],"bm25":1.5,"score":3,"order":0,"hash":"h"})";
std::string candidate_with(const std::string& field, const std::string& json) {
  std::string c = kCandidate;
  return c.substr(0, c.size() - 1) + ",\"" + field + "\":" + json + "}";
}
std::string summarize(const std::string& results) {
  return R"({"id":"s1","question":"why","results":)" + results + "}";
}
std::string summarize_error(const std::string& reason) {
  return "invalid args `results` for command `summarize_search`: " + reason;
}

// Array-form messages: help, created_at, question, answer, images,
// reasoning, reasoning_blocks, evidence, model, scope, references, status,
// error, retrieval_question, tool_calls, context, note_path.
constexpr const char* kArray12 = R"([false,null,"q","a",[],"",[],[],"m",[],[],"done"])";
constexpr const char* kArray13 = R"([false,null,"q","a",[],"",[],[],"m",[],[],"done",null])";
constexpr const char* kArray14 = R"([false,null,"q","a",[],"",[],[],"m",[],[],"done",null,"rq"])";
constexpr const char* kArray18 = R"([false,null,"q","a",[],"",[],[],"m",[],[],"done",null,"rq",[],null,null,1])";

INSTANTIATE_TEST_SUITE_P(
    Messages, RecordCommands,
    ::testing::Values(
        RelayCase{"empty_list", "replace_messages", messages("[]"), relayed_messages("[]")},
        RelayCase{"minimal_message", "replace_messages", messages(std::string("[") + kMinimalMessage + "]"),
                  relayed_messages(std::string("[") + kMinimalMessageWire + "]")},
        RelayCase{"extra_member_dropped_context_null", "replace_messages",
                  messages("[" + message_with("whatever", R"({"deep":[1,2]})") + "]"),
                  relayed_messages(std::string("[") + kMinimalMessageWire + "]")},
        RelayCase{
            "every_optional_member_travels", "replace_messages",
            messages(
                "[" + message_with("help", "true").substr(0, message_with("help", "true").size() - 1) +
                R"(,"created_at":-5,"images":[{"id":"i","name":"n","path":"/p.png"}],"reasoning":"r","reasoning_blocks":[[3,1,"b"]],"note_path":"n.md","tool_calls":[{"id":"t","query":"q","source_count":2,"result":{"k":[1]}}],"context":[100,10,50,0,0,null,null]})" +
                "]"),
            relayed_messages(
                R"([{"help":true,"created_at":-5,"question":"q","answer":"a","images":[{"id":"i","name":"n","width":0,"height":0,"path":"/p.png"}],"reasoning":"r","reasoning_blocks":[{"answer_offset":3,"tool_count":1,"content":"b"}],"evidence":[],"model":"m","scope":["/r"],"references":[],"status":"done","error":null,"retrieval_question":"rq","tool_calls":[{"id":"t","answer_offset":null,"query":"q","source_count":2,"elapsed_ms":null,"tool_name":null,"server_name":null,"is_error":false,"denied":false,"skipped":false,"result":{"k":[1]},"error":null}],"context":{"limit":100,"reserved_output":10,"estimated_input":50,"omitted_sources":0,"omitted_history":0,"input_tokens":null,"output_tokens":null,"elapsed_ms":null,"generation_ms":null},"note_path":"n.md"}])")},
        RelayCase{
            "array_of_fourteen", "replace_messages", messages(std::string("[") + kArray14 + "]"),
            relayed_messages(
                R"([{"question":"q","answer":"a","evidence":[],"model":"m","scope":[],"references":[],"status":"done","error":null,"retrieval_question":"rq","tool_calls":[],"context":null}])")},
        RelayCase{"empty_object", "replace_messages", messages("[{}]"), "", message_error("missing field `question`")},
        RelayCase{"wrong_type_before_missing_field", "replace_messages", messages(R"([{"question":5}])"), "",
                  message_error("invalid type: integer `5`, expected a string")},
        RelayCase{"images_null", "replace_messages", messages("[" + message_with("images", "null") + "]"), "",
                  message_error("invalid type: unit value, expected a sequence")},
        // The command channel keeps the last of a key given twice.
        RelayCase{
            "repeated_field_keeps_the_last", "replace_messages",
            messages("[" + message_with("question", "\"again\"") + "]"),
            relayed_messages(
                R"([{"question":"again","answer":"a","evidence":[],"model":"m","scope":["/r"],"references":[],"status":"done","error":null,"retrieval_question":"rq","tool_calls":[],"context":null}])")},
        RelayCase{"not_a_record", "replace_messages", messages("[true]"), "",
                  message_error("invalid type: boolean `true`, expected struct Message")},
        RelayCase{"messages_null", "replace_messages", messages("null"), "",
                  message_error("invalid type: unit value, expected a sequence")},
        RelayCase{"without_messages", "replace_messages", R"({"id":"c1"})", "",
                  "invalid args `messages` for command `replace_messages`: command replace_messages missing required "
                  "key messages"},
        RelayCase{"without_id", "replace_messages", messages("[{}]").replace(2, 2, "ID"), "",
                  "invalid args `id` for command `replace_messages`: command replace_messages missing required key "
                  "id"},
        RelayCase{"empty_array", "replace_messages", messages("[[]]"), "",
                  message_error("invalid length 2, expected struct Message with 17 elements")},
        RelayCase{"array_of_four", "replace_messages", messages(R"([[false,null,"q","a"]])"), "",
                  message_error("invalid length 7, expected struct Message with 17 elements")},
        RelayCase{"array_of_twelve", "replace_messages", messages(std::string("[") + kArray12 + "]"), "",
                  message_error("invalid length 12, expected struct Message with 17 elements")},
        RelayCase{"array_of_thirteen", "replace_messages", messages(std::string("[") + kArray13 + "]"), "",
                  message_error("invalid length 13, expected struct Message with 17 elements")},
        RelayCase{"array_of_eighteen", "replace_messages", messages(std::string("[") + kArray18 + "]"), "",
                  message_error("invalid length 18, expected fewer elements in array")},
        RelayCase{"context_array_of_five", "replace_messages",
                  messages("[" + message_with("context", "[1,2,3,4,5]") + "]"), "",
                  message_error("invalid length 5, expected struct AnswerContext with 11 elements")},
        RelayCase{"context_array_of_six", "replace_messages",
                  messages("[" + message_with("context", "[1,2,3,4,5,null]") + "]"), "",
                  message_error("invalid length 6, expected struct AnswerContext with 11 elements")},
        RelayCase{
            "image_width_too_big", "replace_messages",
            messages("[" + message_with("images", R"([{"id":"i","name":"n","width":4294967296,"path":"/p"}])") + "]"),
            "", message_error("invalid value: integer `4294967296`, expected u32")},
        RelayCase{"image_width_null", "replace_messages",
                  messages("[" + message_with("images", R"([{"id":"i","name":"n","width":null,"path":"/p"}])") + "]"),
                  "", message_error("invalid type: unit value, expected u32")},
        RelayCase{
            "elapsed_negative", "replace_messages",
            messages("[" + message_with("tool_calls", R"([{"id":"t","query":"q","source_count":1,"elapsed_ms":-1}])") +
                     "]"),
            "", message_error("invalid value: integer `-1`, expected u64")},
        RelayCase{"evidence_deep_failure", "replace_messages",
                  messages("[" + message_with("evidence", "[" + candidate_with("id", "\"1\"") + "]") + "]"), "",
                  message_error("invalid type: string \"1\", expected i64")}),
    testing::case_title);

INSTANTIATE_TEST_SUITE_P(
    Summaries, RecordCommands,
    ::testing::Values(
        RelayCase{"empty_results", "summarize_search", summarize("[]"),
                  R"({"operation":"summarize_search","args":{"id":"s1","question":"why","results":[]}})"},
        RelayCase{
            "passage_in_normal_form", "summarize_search", summarize(std::string("[") + kCandidate + "]"),
            R"({"operation":"summarize_search","args":{"id":"s1","question":"why","results":[{"id":1,"document_id":2,"path":"/r/a.md","title":"A","heading":"H","content":"c","start_line":1,"end_line":2,"source_ranges":[[0,10],[20,35]],"source_spans":[],"bm25":1.5,"score":3.0,"order":0,"hash":"h"}]}})"},
        RelayCase{
            "figure_without_caption", "summarize_search",
            summarize("[" + candidate_with("figures", R"([{"id":"f","path":"/f.png","page":null}])") + "]"),
            R"({"operation":"summarize_search","args":{"id":"s1","question":"why","results":[{"id":1,"document_id":2,"path":"/r/a.md","title":"A","heading":"H","content":"c","start_line":1,"end_line":2,"source_ranges":[[0,10],[20,35]],"source_spans":[],"figures":[{"id":"f","path":"/f.png","caption":""}],"bm25":1.5,"score":3.0,"order":0,"hash":"h"}]}})"},
        RelayCase{"results_null", "summarize_search", summarize("null"), "",
                  summarize_error("invalid type: unit value, expected a sequence")},
        RelayCase{"without_question", "summarize_search", R"({"id":"s1","results":null})", "",
                  "invalid args `question` for command `summarize_search`: command summarize_search missing required "
                  "key question"},
        RelayCase{"id_fraction", "summarize_search", summarize("[" + candidate_with("id", "1.5") + "]"), "",
                  summarize_error("invalid type: floating point `1.5`, expected i64")},
        RelayCase{"range_of_one", "summarize_search", summarize("[" + candidate_with("source_ranges", "[[1]]") + "]"),
                  "", summarize_error("invalid length 1, expected a tuple of size 2")},
        RelayCase{"range_of_three", "summarize_search",
                  summarize("[" + candidate_with("source_ranges", "[[1,2,3]]") + "]"), "",
                  summarize_error("invalid length 3, expected fewer elements in array")},
        RelayCase{
            "third_passage_refused", "summarize_search",
            summarize(std::string("[") + kCandidate + "," + kCandidate + "," + candidate_with("score", "\"x\"") + "]"),
            "", summarize_error("invalid type: string \"x\", expected f64")}),
    testing::case_title);

std::string query(const std::string& q) { return R"({"query":)" + q + "}"; }
std::string query_error(const std::string& reason) { return "invalid args `query` for command `run_query`: " + reason; }
constexpr const char* kQueryWire =
    R"({"operation":"run_query","args":{"query":{"id":"q1","kind":"ask","question":"什么","scope":[],"references":[],"model":"m","conversation_id":null,"replace_from":null,"page":null,"images":[]}}})";

INSTANTIATE_TEST_SUITE_P(
    Queries, RecordCommands,
    ::testing::Values(
        RelayCase{
            "optional_fields_absent", "run_query",
            query(
                R"({"id":"q1","kind":"ask","question":"什么","scope":[],"references":[],"model":"m","other":{"x":1}})"),
            kQueryWire},
        RelayCase{
            "all_ten_fields", "run_query",
            query(
                R"({"images":["/i.png"],"page":3,"replace_from":null,"conversation_id":null,"model":"m","references":["/r/a.md"],"scope":["/r"],"question":"q","kind":"search","id":"q2"})"),
            R"({"operation":"run_query","args":{"query":{"id":"q2","kind":"search","question":"q","scope":["/r"],"references":["/r/a.md"],"model":"m","conversation_id":null,"replace_from":null,"page":3,"images":["/i.png"]}}})"},
        RelayCase{"array_of_nine", "run_query", query(R"(["q1","ask","什么",[],[],"m",null,null,null])"), kQueryWire},
        RelayCase{"array_of_eight", "run_query", query(R"(["q1","ask","什么",[],[],"m",null,null])"), "",
                  query_error("invalid length 8, expected struct Query with 10 elements")},
        RelayCase{"array_of_eleven", "run_query", query(R"(["q1","ask","什么",[],[],"m",null,null,null,[],1])"), "",
                  query_error("invalid length 11, expected fewer elements in array")},
        RelayCase{"without_query", "run_query", "{}", "",
                  "invalid args `query` for command `run_query`: command run_query missing required key query"},
        RelayCase{"as_text", "run_query", query(R"("what")"), "",
                  query_error("invalid type: string \"what\", expected struct Query")},
        RelayCase{"first_missing_required", "run_query",
                  query(R"({"id":"q1","question":"q","scope":[],"references":[]})"), "",
                  query_error("missing field `kind`")},
        RelayCase{"page_negative", "run_query",
                  query(R"({"id":"q1","kind":"a","question":"q","scope":[],"references":[],"model":"m","page":-1})"),
                  "", query_error("invalid value: integer `-1`, expected usize")},
        RelayCase{"page_fraction", "run_query",
                  query(R"({"id":"q1","kind":"a","question":"q","scope":[],"references":[],"model":"m","page":1.5})"),
                  "", query_error("invalid type: floating point `1.5`, expected usize")},
        RelayCase{"scope_null", "run_query",
                  query(R"({"id":"q1","kind":"a","question":"q","scope":null,"references":[],"model":"m"})"), "",
                  query_error("invalid type: unit value, expected a sequence")}),
    testing::case_title);

std::string fold(const std::string& document) { return R"({"id":"f1","document":)" + document + "}"; }
std::string fold_error(const std::string& reason) {
  return "invalid args `document` for command `fold_document`: " + reason;
}

INSTANTIATE_TEST_SUITE_P(
    Folding, RecordCommands,
    ::testing::Values(
        RelayCase{"empty_sections", "fold_document", fold(R"({"title":"T","sections":[],"x":1})"),
                  R"({"operation":"fold_document","args":{"id":"f1","document":{"title":"T","sections":[]}}})"},
        RelayCase{
            "sections_in_both_forms", "fold_document",
            fold(
                R"({"title":"T","sections":[[1,"S",0,[],[]],{"tables":["t"],"units":[[4,"p",["s."]]],"depth":2,"title":"U","id":2,"more":null}]})"),
            R"({"operation":"fold_document","args":{"id":"f1","document":{"title":"T","sections":[{"id":1,"title":"S","depth":0,"units":[],"tables":[]},{"id":2,"title":"U","depth":2,"units":[{"id":4,"kind":"p","sentences":["s."]}],"tables":["t"]}]}}})"},
        RelayCase{"without_id_even_when_malformed", "fold_document", R"({"document":5})", "",
                  "invalid args `id` for command `fold_document`: command fold_document missing required key id"},
        RelayCase{"without_document", "fold_document", R"({"id":"f1"})", "",
                  "invalid args `document` for command `fold_document`: command fold_document missing required key "
                  "document"},
        RelayCase{"section_without_depth_and_tables", "fold_document",
                  fold(R"({"title":"T","sections":[{"id":1,"title":"S","units":[]}]})"), "",
                  fold_error("missing field `depth`")},
        RelayCase{"unit_id_text", "fold_document",
                  fold(R"({"title":"T","sections":[[1,"S",0,[{"id":"3","kind":"p","sentences":[]}],[]]]})"), "",
                  fold_error("invalid type: string \"3\", expected usize")},
        RelayCase{"unit_id_negative", "fold_document", fold(R"({"title":"T","sections":[[1,"S",0,[[-1,"p",[]]],[]]]})"),
                  "", fold_error("invalid value: integer `-1`, expected usize")},
        RelayCase{"section_of_four", "fold_document", fold(R"({"title":"T","sections":[[1,"S",0,[]]]})"), "",
                  fold_error("invalid length 4, expected struct FoldSection with 5 elements")},
        RelayCase{"document_of_three", "fold_document", fold(R"(["T",[],1])"), "",
                  fold_error("invalid length 3, expected fewer elements in array")},
        RelayCase{"sections_object", "fold_document", fold(R"({"title":"T","sections":{}})"), "",
                  fold_error("invalid type: map, expected a sequence")},
        RelayCase{"document_text", "fold_document", fold(R"("T")"), "",
                  fold_error("invalid type: string \"T\", expected struct FoldDocument")}),
    testing::case_title);

// The unsigned counts of the result records (a passage's lines and order,
// a span's positions, a budget's token counts) are named "usize" in
// refusals.
TEST_F(RecordCommands, UnsignedCountsAreNamedUsize) {
  auto o = invoke("summarize_search", summarize("[" + candidate_with("start_line", "-1") + "]"));
  EXPECT_EQ(testing::text_of(o.result.json), summarize_error("invalid value: integer `-1`, expected usize"));
}

// The service's progress reaches the interface as events of the same name
// while the command waits, and the answer follows.
std::vector<shell::headless::EmittedEvent> events_named(const std::string& name, size_t at_least) {
  std::vector<shell::headless::EmittedEvent> out;
  for (int i = 0; i < 200; ++i) {
    out.clear();
    for (auto& e : testing::ServiceSuite::harness()->app().events())
      if (e.event == name) out.push_back(e);
    if (out.size() >= at_least) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return out;
}

TEST_F(RecordCommands, AQueryReportsProgressThenAnswers) {
  harness()->app().clear_events();
  auto o = invoke("run_query",
                  query(R"({"id":"qp","kind":"ask","question":"进度","scope":[],"references":[],"model":"m"})"));
  ASSERT_TRUE(o.result.resolved) << o.result.json;
  EXPECT_NE(o.result.json.find(R"("question":"进度")"), std::string::npos) << o.result.json;
  auto progress = events_named("query-progress", 3);
  ASSERT_EQ(progress.size(), 3u);
  for (auto& e : progress) EXPECT_TRUE(e.target.empty()) << "to every window";
}

TEST_F(RecordCommands, AFoldReportsProgressThenAnswers) {
  harness()->app().clear_events();
  auto o = invoke("fold_document", fold(R"({"title":"T","sections":[]})"));
  ASSERT_TRUE(o.result.resolved) << o.result.json;
  auto progress = events_named("document-fold-progress", 3);
  ASSERT_EQ(progress.size(), 3u);
  EXPECT_NE(progress.back().payload.find(R"("percent":100)"), std::string::npos) << progress.back().payload;
}

}  // namespace
}  // namespace raz::app
