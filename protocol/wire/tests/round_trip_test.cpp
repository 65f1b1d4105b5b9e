// Every type of the wire family, and every one of the 91 operations: a
// written value reads back and writes the same text again.
#include <gtest/gtest.h>

#include <set>

#include "protocol/wire/tests/probe.h"

namespace raz::protocol::testing {
namespace {

// Samples are compared as text, so member order and the absence of spaces must be exactly what the
// writer produces. This object is spliced whole into the results of summarize_search and the
// evidence of query-progress. It must stay above the two sample lists: namespace-scope objects of
// one file are built from top to bottom, and the lists read it while being built.
const std::string kCandidate =
    R"({"id":1,"document_id":2,"path":"/a.md","title":"A","heading":"H","content":"c","start_line":1,"end_line":2,"source_ranges":[[0,5]],"source_spans":[],"bm25":1.5,"score":0.25,"order":0,"hash":"h"})";
// Becomes the value of "options" in two folder operations, one of which goes on with a further
// member, so it has to remain one closed object. The file_types flags alternate between true and
// false, so a codec that swapped two neighbours would change the text and fail.
const std::string kOptions =
    R"({"extensions":["md"],"file_types":{"markdown":true,"text":false,"code":true,"config":false},"convert_other_formats":true,"conversion_formats":["pdf"]})";
const std::string kMessage =
    R"({"question":"q","answer":"a","evidence":[],"model":"m","scope":[],"references":[],"status":"done","error":null,"retrieval_question":"q","tool_calls":[],"context":null})";

// Pastes both parts in as raw text: the name is not escaped and args has to be valid JSON already.
// EveryOperation depends on this exact layout, with the name starting at offset 14 and args as the
// last member.
std::string op(const std::string& name, const std::string& args = "") {
  // An empty args string leaves the member out altogether instead of writing null; EveryOperation
  // supplies the null itself when it builds the array form.
  if (args.empty()) return R"({"operation":")" + name + R"("})";
  return R"({"operation":")" + name + R"(","args":)" + args + "}";
}

// One written sample per operation, in declaration order.
const std::vector<std::string> kOperations = {
    op("api", R"({"action":{"action":"web_start","host":null,"port":8080}})"),
    op("online_import", R"({"action":{"action":"list","platform":"notion"}})"),
    op("agent_artifacts", R"({"action":{"type":"status","agent":"codex"}})"),
    op("docling_status"),
    op("install_docling"),
    op("import_docling_component", R"({"path":"/c.tar"})"),
    op("install_docling_profiles", R"({"profiles":["documents"]})"),
    op("install_docling_from_resource", R"({"profiles":["media","documents"]})"),
    op("cancel_docling_install"),
    op("uninstall_docling"),
    op("info"),
    op("snapshot"),
    op("cli",
       R"({"path":"/w","command":{"command":"search","exclude":[],"query":"q","max_results":5,"content":true,"timeout":30}})"),
    op("get_access"),
    op("set_access", R"({"access":{"enabled":false}})"),
    op("list_roots"),
    op("list_entries", R"({"path":"/r","folder_times":false})"),
    op("search_quick", R"({"id":"s1","query":"fold","scope":["/r"],"page":1})"),
    op("search_entries", R"({"id":"s2","query":"fold","scope":[],"page":0})"),
    op("list_files"),
    op("read_document", R"({"path":"/r/a.md"})"),
    op("preview_pdf_page", R"({"path":"/r/a.pdf","index":3})"),
    op("preview_document", R"({"path":"/r/a.docx"})"),
    op("read_help_document", R"({"path":"guide.md"})"),
    op("save_document", R"({"path":"/r/a.md","body":"# A\n","expected_hash":"h0"})"),
    op("get_chat_import_folder"),
    op("set_chat_import_folder", R"({"path":"/chats"})"),
    op("get_chat_import_schedule", R"({"source":"claude"})"),
    op("save_chat_import_schedule",
       R"({"source":"codex","schedule":{"enabled":false,"time":"08:00","interval_minutes":null,"source_root":"/c","include_tools":true}})"),
    op("list_chat_sessions",
       R"({"source":"workbuddy","source_root":"/w","query":{"page":1,"search":"s","project":"p"}})"),
    op("preview_chat_import",
       R"({"source":"claude_desktop","source_root":"/c","paths":["a.json"],"include_tools":false})"),
    op("import_chat_sessions", R"({"source":"claude","source_root":"/c","sessions":[],"include_tools":true})"),
    op("add_root", R"({"path":"/r"})"),
    op("add_root_with_options", R"({"path":"/r","options":)" + kOptions + "}"),
    op("get_folder_index_options", R"({"path":"/r"})"),
    op("save_folder_index_options", R"({"path":"/r","options":)" + kOptions + R"(,"rebuild":false})"),
    op("remove_root", R"({"path":"/r"})"),
    op("trash_folder", R"({"path":"/r/old"})"),
    op("removed_directories"),
    op("remove_indexed_file", R"({"path":"/r/a.md"})"),
    op("removed_files"),
    op("restore_removed_file", R"({"path":"/r/a.md"})"),
    op("refresh_root", R"({"path":"/r"})"),
    op("reindex_all"),
    op("retry_failed_indexes"),
    op("reindex_file", R"({"path":"/r/a.md"})"),
    op("import_files", R"({"root":"/r","paths":["/tmp/x.md"]})"),
    op("get_index_status"),
    op("get_index_history"),
    op("get_index_history_log", R"({"id":12})"),
    op("set_conversion_workers", R"({"workers":4})"),
    op("authorize_index_history_file", R"({"id":-1,"path":"/log"})"),
    op("clear_index_history"),
    op("set_index_paused", R"({"paused":false})"),
    op("remove_all_roots"),
    op("put_draft", R"({"draft":{"path":"d.md","name":"d","body":"","hash":"","is_new":false}})"),
    op("list_drafts"),
    op("delete_draft", R"({"path":"d.md"})"),
    op("get_settings"),
    op("runtime_schema"),
    op("test_proxy_connection",
       R"({"proxy":{"mode":"none","url":"","username":"","bypass":"localhost","has_password":true,"password":"pw"}})"),
    op("mineru_schema"),
    op("test_mineru", R"({"config":${MINERU},"key":"mk","model_proxy":null})"),
    op("clear_mineru_key", R"({"config":${MINERU}})"),
    op("register_docling_component", R"({"path":"/c"})"),
    op("save_settings",
       R"({"settings":${SETTINGS},"answer_key":"ak","vux_key":"vk","mineru_key":"mk","mcp_credentials":{"srv":{"env":{"A":"1"},"headers":{}}}})"),
    op("clear_model_key", R"({"kind":"vux"})"),
    op("test_model",
       R"({"kind":"answer","config":${MODEL},"key":"k","model_proxy":{"mode":"system","url":"","username":"","bypass":"","has_password":false}})"),
    op("list_answer_models", R"({"config":${MODEL},"key":"","model_proxy":null})"),
    op("test_mcp", R"({"server":${MCP},"credentials":{"env":{},"headers":{"Authorization":"Bearer x"}}})"),
    op("list_conversations"),
    op("clear_conversations"),
    op("clear_all_data"),
    op("edit_conversation", R"({"id":"c","title":null,"deleted":true})"),
    op("replace_messages", R"({"id":"c","messages":[)" + kMessage + "]}"),
    op("run_query",
       R"({"query":{"id":"q","kind":"search","question":"?","scope":[],"references":["r"],"model":"m","conversation_id":"c","replace_from":2,"page":1,"images":["i.png"]}})"),
    op("fold_document",
       R"({"id":"f","document":{"title":"T","sections":[{"id":0,"title":"S","depth":1,"units":[{"id":0,"kind":"paragraph","sentences":["a.","b."]}],"tables":[]}]}})"),
    op("summarize_search", R"({"id":"s","question":"q","results":[)" + kCandidate + "]}"),
    op("cancel_query", R"({"id":"q"})"),
    op("resolve_tool_approval", R"({"id":"a","allow":false})"),
    op("explore_overview", R"({"scope":"all","query":"","visible":[1,2]})"),
    op("explore_graph", R"({"scope":"all","request_id":"r"})"),
    op("explore_neighbors", R"({"scope":"all","center_id":5,"snapshot":"s","offset":20,"request_id":"r"})"),
    op("explore_evidence", R"({"scope":"all","snapshot":"s","source":1,"target":2})"),
    op("authorize_path", R"({"path":"/x"})"),
    op("load_image", R"({"path":"/x.png"})"),
    op("save_note",
       R"({"conversation_id":"c","message_index":1,"target":"/n","file_name":"n.md","expected_hash":null,"remember":true})"),
    op("list_notes", R"({"scope":"/n"})"),
    op("get_note", R"({"path":"/n/n.md"})"),
    op("verify_notes", R"({"paths":[]})"),
    op("shutdown"),
};

// Samples of every other type of the family, by registry name.
const std::vector<std::pair<std::string, std::string>> kSamples = {
    {"Frame", R"({"frame":"hello","protocol_version":2,"token":"t"})"},
    {"Frame",
     R"({"frame":"welcome","info":{"version":null,"protocol_version":2,"build_id":"b","channel":"dev","pid":1,"executable":"/raz","data_directory":"/d"}})"},
    {"Frame", R"({"frame":"request","id":"1","operation":{"operation":"snapshot"}})"},
    {"Frame", R"({"frame":"cancel","id":"1"})"},
    {"Frame", R"({"frame":"response","id":"1","result":{"Ok":{"type":"text","data":"x"}}})"},
    {"Frame", R"({"frame":"response","id":"1","result":{"Err":"失败"}})"},
    {"Frame",
     R"({"frame":"event","envelope":{"request_id":"1","event":{"event":"document-fold-progress","payload":{"id":"f","stage":"s","percent":5}}}})"},
    {"EventEnvelope", R"({"request_id":null,"event":{"event":"service-disconnected","payload":"bye"}})"},
    {"ServiceEvent", R"({"event":"settings-changed"})"},
    {"ServiceEvent", R"({"event":"index-progress","payload":{"path":"/r","count":3,"total":9,"stage":"convert"}})"},
    {"ServiceEvent",
     R"({"event":"query-progress","payload":{"replace":true,"id":"q","stage":"s","delta":"d","reasoning_delta":null,"reasoning_block":null,"count":0,"tool":null,"evidence":[)" +
         kCandidate + "]}}"},
    {"ServiceEvent",
     R"({"event":"tool-approval","payload":{"id":"a","query_id":"q","server_name":"s","tool_name":"t","arguments":[1,"x",{"k":null}]}})"},
    {"IndexEvent", R"({"path":"/r","count":0,"total":0})"},
    {"Progress",
     R"({"replace":false,"id":"q","stage":"s","delta":null,"reasoning_delta":"r","reasoning_block":null,"count":18446744073709551615,"tool":null})"},
    {"FoldProgress", R"({"id":"f","stage":"done","percent":255})"},
    {"ToolApproval", R"({"id":"a","query_id":"q","server_name":"s","tool_name":"t","arguments":{"z":1,"a":-2.5e-7}})"},
    {"Query",
     R"({"id":"q","kind":"k","question":"\"引号\"\t\u0001/","scope":[],"references":[],"model":"m","conversation_id":null,"replace_from":null,"page":null,"images":[]})"},
    {"FoldDocument", R"({"title":"","sections":[]})"},
    {"FoldSection", R"({"id":3,"title":"t","depth":2,"units":[],"tables":["|a|b|"]})"},
    {"FoldUnit", R"({"id":9,"kind":"list","sentences":[""]})"},
    {"McpCredentials", R"({"env":{"A":"1","B":"2"},"headers":{}})"},
    {"ChatSource", R"("workbuddy")"},
    {"ChatListQuery", R"({"page":0,"search":"","project":""})"},
};

// The checks are EXPECTs and not ASSERTs, so when one fails the others still run and show which
// reading path or pass is affected.
void expect_round_trip(const std::string& type, const std::string& sample) {
  // The expected text is the expanded one, since samples such as save_settings carry ${...}
  // placeholders that are not JSON until they are replaced.
  std::string text = expand(sample);
  std::string once = run(type, text);
  // run reports a failed read as a text starting with "error: ", so a sample that cannot be read
  // shows up here as a mismatch that quotes the reason.
  EXPECT_EQ(once, text) << type;
  // Starts from the first output, so when the check above fails this one still shows whether the
  // written form has settled after one pass.
  EXPECT_EQ(run(type, once), once) << type;
  // The interface path reads the same written form.
  EXPECT_EQ(run(type, text, ReadPath::interface), text) << type;
}

// Runs each operation in its object form and then in its array form, [index, content]. The list
// order is therefore part of the test: a new sample has to stand at the position its variant has,
// or its own index and those after it select the wrong operation.
TEST(RoundTrip, EveryOperation) {
  // An ASSERT, because with a sample missing the positions after the gap would no longer match the
  // variant indexes and the loop would report a mismatch for each of them.
  ASSERT_EQ(kOperations.size(), 91u);
  std::set<std::string> names;
  for (size_t i = 0; i < kOperations.size(); ++i) {
    expect_round_trip("Operation", kOperations[i]);
    // The sample at position i is the variant with index i.
    std::string text = expand(kOperations[i]);
    size_t args = text.find("\"args\":");
    // Cuts the content out by counting: 7 characters for "args": in front and 1 for the closing
    // brace behind. For add_root the text has 45 characters and the member starts at 24, so 45 -
    // 24 - 8 = 13 characters remain, {"path":"/r"}. Without args the content is null.
    std::string content = args == std::string::npos ? "null" : text.substr(args + 7, text.size() - args - 8);
    // The array form must write back as the object form: [3,null] becomes the docling_status text
    // and [5,{"path":"/c.tar"}] the import_docling_component one. The position is streamed so that
    // a failure names the sample.
    EXPECT_EQ(run("Operation", "[" + std::to_string(i) + "," + content + "]"), text) << i;
    // The name begins after the 14 characters {"operation":" and ends at the next quote; for info
    // that quote is at 18, giving 4 characters.
    names.insert(kOperations[i].substr(14, kOperations[i].find('"', 14) - 14));
  }
  // The size check above counts samples, this one distinct names, so an operation sampled twice
  // cannot stand in for one left out.
  EXPECT_EQ(names.size(), 91u);
}

// Collects the types that had a sample and holds them against the names below; several samples of
// one type, such as those of Frame, count once. Operation is entered in advance because the test
// above covers it.
TEST(RoundTrip, EveryOtherType) {
  std::set<std::string> covered = {"Operation"};
  for (const auto& [type, sample] : kSamples) {
    expect_round_trip(type, sample);
    covered.insert(type);
  }
  // This list is kept by hand: a type added to the family is looked for only when its name stands
  // here, and it then needs a sample in kSamples too.
  for (const char* name :
       {"Frame", "Operation", "EventEnvelope", "ServiceEvent", "IndexEvent", "Progress", "FoldProgress", "ToolApproval",
        "Query", "FoldDocument", "FoldSection", "FoldUnit", "McpCredentials", "ChatSource", "ChatListQuery"}) {
    // Catches a name that is misspelled here or no longer registered; the next check catches a
    // registered type without a sample.
    EXPECT_NE(registry().find(name), nullptr) << name;
    EXPECT_TRUE(covered.count(name)) << name;
  }
}

}  // namespace
}  // namespace raz::protocol::testing
