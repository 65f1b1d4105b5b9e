// The argument records of the operations and the records they carry:
// required, optional and defaulted members, integer widths, name lists and
// the records of the neighbouring families.
#include <gtest/gtest.h>

#include "protocol/wire/tests/probe.h"

namespace raz::protocol::testing {
namespace {

// Pastes both parts in as they are, with no quoting or escaping, so `args` must already be JSON
// text and `name` must need no escapes. op("cancel_query", "null") gives
// {"operation":"cancel_query","args":null}; a text argument would have to bring its own quotes.
std::string op(const std::string& name, const std::string& args) {
  return R"({"operation":")" + name + R"(","args":)" + args + "}";
}
// The prefix tells an expected failure from expected JSON output in the third column of a case.
// The rest is the reader's full message, so a change of wording in a reader shows up here as well.
std::string err(const std::string& message) { return "error: " + message; }

// Query has ten members: six are required, three may be null and `images` falls back to an empty
// list. The object form may leave out any of the last four, but the array form has to spell out
// the three nulls and can drop just the trailing `images`. A default does not make a member
// nullable: "images":null is refused although a missing `images` is fine. The fold records show
// the same two forms nested in one another.
TEST(Arguments, QueryAndFold) {
  // The six required members without the surrounding braces, so that a case can append one more
  // member, such as "page":2.0, before it closes the object.
  const std::string six = R"("id":"q","kind":"k","question":"w","scope":["s"],"references":[],"model":"m")";
  // What a Query holding just the six members looks like when written back: absent nullable
  // members come out as null, not left out, and `images` as []. Members stand in the order that
  // the array form uses.
  const std::string full = "{" + six + R"(,"conversation_id":null,"replace_from":null,"page":null,"images":[]})";
  // The array form up to `page`, left open on purpose. Adding "]" gives nine elements, which read
  // the same as `full`; adding ,["i"]] supplies the tenth, `images`.
  const std::string nine = R"(["q","k","w",["s"],[],"m",null,null,null)";
  // "=" expects the input back unchanged. Array lengths fail in two ways: too short names the
  // struct (8 elements: `page` is missing), too long gives the count (11 against 10). The
  // 11-element input appears twice because ReadPath::interface words that failure differently.
  // Members are checked as they are met, so {"id":-1} for a FoldSection reports the bad integer
  // and not the missing `title`. The arguments of an operation must be an object, hence "[]" fails
  // for run_query, while the records inside them also accept arrays.
  check_cases({
      {"Query", "{" + six + "}", full},
      {"Query", full, "="},
      {"Query", R"({"id":"q","kind":"k","question":"w","scope":[],"references":[],"model":"m","conversation_id":"c","replace_from":0,"page":0,"images":["i"]})", "="},
      {"Query", nine + "]", full},
      {"Query", nine + R"(,["i"]])", "{" + six + R"(,"conversation_id":null,"replace_from":null,"page":null,"images":["i"]})"},
      {"Query", R"(["q","k","w",["s"],[],"m",null,null])", err("invalid length 8, expected struct Query with 10 elements")},
      {"Query", R"(["q","k","w",["s"],[],"m"])", err("invalid length 6, expected struct Query with 10 elements")},
      {"Query", nine + R"(,[],1])", err("invalid length 11, expected 10 elements in sequence")},
      {"Query", nine + R"(,[],1])", err("invalid length 11, expected fewer elements in array"), ReadPath::interface},
      {"Query", "{" + six + R"(,"images":null})", err("invalid type: null, expected a sequence")},
      {"Query", "{" + six + R"(,"page":2.0})", err("invalid type: floating point `2.0`, expected usize")},
      {"Query", "{" + six + R"(,"replace_from":-1})", err("invalid value: integer `-1`, expected usize")},
      {"Query", R"({"id":"q","kind":"k","question":"w","scope":[],"references":[]})", err("missing field `model`")},
      {"Query", "5", err("invalid type: integer `5`, expected struct Query")},
      {"FoldDocument", R"({"title":"t","sections":[]})", "="},
      {"FoldDocument", R"(["t",[[1,"s",2,[],[]]]])", R"({"title":"t","sections":[{"id":1,"title":"s","depth":2,"units":[],"tables":[]}]})"},
      {"FoldDocument", R"({"title":"t","sections":{}})", err("invalid type: map, expected a sequence")},
      {"FoldDocument", R"(["t"])", err("invalid length 1, expected struct FoldDocument with 2 elements")},
      {"FoldSection", R"({"id":1,"title":"s","depth":0,"units":[{"id":2,"kind":"p","sentences":["a","b"]}]})", err("missing field `tables`")},
      {"FoldSection", R"({"id":1,"title":"s","depth":0,"units":[{"id":2,"kind":"p","sentences":["a","b"]}],"tables":["|a|"]})", "="},
      {"FoldSection", R"({"id":-1})", err("invalid value: integer `-1`, expected usize")},
      {"FoldUnit", R"([1,"p",[],4])", err("invalid length 4, expected 3 elements in sequence")},
      {"FoldUnit", R"([1,"p"])", err("invalid length 2, expected struct FoldUnit with 3 elements")},
      {"Operation", op("run_query", "{\"query\":{" + six + "}}"), op("run_query", "{\"query\":" + full + "}")},
      {"Operation", op("run_query", "[]"), err("invalid type: sequence, expected struct variant Operation::RunQuery")},
      {"Operation", op("fold_document", R"({"id":"f","document":{"title":"t","sections":[]}})"), "="},
      {"Operation", op("fold_document", R"({"document":{"title":"t","sections":[]}})"), err("missing field `id`")},
  });
}

// Covers the order in which failures surface. A value is read as soon as its key is met, and
// missing members are looked for after that, in declaration order: a save_note without
// `conversation_id` and `remember` reports `conversation_id`. Key names match exactly, so
// `requestId` and "path " count as unknown keys and the real member is then reported missing.
TEST(Arguments, QueriesExplorationAndNotes) {
  // With {"id":null,"id":"b"} the null fails before the repeated key is seen; with two good texts
  // the repeat itself is the error. Graph ids are i64, so center_id may be -4 and `source` may be
  // -9223372036854775808, but 9223372036854775808 is one past the maximum. Offsets and indexes are
  // usize and refuse -1. Numbers are not converted between kinds: 1.5 is no i64, and 1 is no
  // boolean. A null `scope`, `target` or `snapshot` is written out even when the input left it
  // out.
  check_cases({
      {"Operation", op("cancel_query", "[]"), err("invalid type: sequence, expected struct variant Operation::CancelQuery")},
      {"Operation", op("cancel_query", "null"), err("invalid type: null, expected struct variant Operation::CancelQuery")},
      {"Operation", op("cancel_query", R"({"id":"a","id":"b"})"), err("duplicate field `id`")},
      {"Operation", op("cancel_query", R"({"id":null,"id":"b"})"), err("invalid type: null, expected a string")},
      {"Operation", op("cancel_query", R"({"id":5})"), err("invalid type: integer `5`, expected a string")},
      {"Operation", op("resolve_tool_approval", R"({"id":"t","allow":true})"), "="},
      {"Operation", op("resolve_tool_approval", R"({"id":"t","allow":1})"), err("invalid type: integer `1`, expected a boolean")},
      {"Operation", op("summarize_search", R"({"id":"s","question":"q","results":[]})"), "="},
      {"Operation", op("summarize_search", R"({"id":"s","question":"q","results":[{}]})"), err("missing field `id`")},
      {"Operation", op("list_notes", "{}"), op("list_notes", R"({"scope":null})")},
      {"Operation", op("list_notes", R"({"scope":null})"), "="},
      {"Operation", op("list_notes", R"({"scope":"s"})"), "="},
      {"Operation", op("save_note", R"({"conversation_id":"c","message_index":0,"remember":false})"),
       op("save_note", R"({"conversation_id":"c","message_index":0,"target":null,"file_name":null,"expected_hash":null,"remember":false})")},
      {"Operation", op("save_note", R"({"conversation_id":"c","message_index":3})"), err("missing field `remember`")},
      {"Operation", op("save_note", R"({"message_index":3})"), err("missing field `conversation_id`")},
      {"Operation", op("explore_neighbors", R"({"scope":"s","center_id":-4,"offset":0,"request_id":"r"})"),
       op("explore_neighbors", R"({"scope":"s","center_id":-4,"snapshot":null,"offset":0,"request_id":"r"})")},
      {"Operation", op("explore_neighbors", R"({"scope":"s","center_id":1,"offset":-1})"), err("invalid value: integer `-1`, expected usize")},
      {"Operation", op("explore_neighbors", R"({"scope":"s","center_id":true})"), err("invalid type: boolean `true`, expected i64")},
      {"Operation", op("explore_evidence", R"({"scope":"s","snapshot":"n","source":9223372036854775808,"target":1})"),
       err("invalid value: integer `9223372036854775808`, expected i64")},
      {"Operation", op("explore_evidence", R"({"scope":"s","snapshot":"n","source":-9223372036854775808,"target":1})"), "="},
      {"Operation", op("explore_graph", R"({"scope":"s","requestId":"r"})"), err("missing field `request_id`")},
      {"Operation", op("explore_overview", R"({"scope":"s","query":"q","visible":[]})"), "="},
      {"Operation", op("explore_overview", R"({"scope":"s","query":"q","visible":[1,-2,1.5]})"), err("invalid type: floating point `1.5`, expected i64")},
      {"Operation", op("verify_notes", R"({"paths":"a"})"), err("invalid type: string \"a\", expected a sequence")},
      {"Operation", op("get_note", R"({"path ":"a"})"), err("missing field `path`")},
      {"Operation", op("authorize_path", R"({"path":"/x"})"), "="},
      {"Operation", op("load_image", R"({"path":"/x.png"})"), "="},
  });
}

// Two kinds of optional member meet here: a null `folder_times` disappears on writing, while a
// null `expected_hash` or `source_root` is written. Changing one kind to the other alters the wire
// text. `source_root` also differs by operation: list_chat_sessions takes null or nothing, but
// preview_chat_import needs a text. Enum values such as a chat source may come as a plain name or
// as a map with that name as its single key; they are written back as the plain name.
TEST(Arguments, EntriesDocumentsAndChatImport) {
  // A page of 18446744073709551615, the largest 64-bit usize, must survive the round trip. Profile
  // lists keep their order and repeats: media, documents, media comes back as given. For a
  // single-key map the value must be null or {}; 1 is refused as not a unit, and an empty map
  // fails like one with two keys. ChatListQuery has a default for each of its three members, so []
  // is a full record and [3,"s"] leaves `project` empty, yet a fourth element fails and
  // "query":null is not taken as a missing query.
  check_cases({
      {"Operation", op("list_entries", R"({"path":"a"})"), "="},
      {"Operation", op("list_entries", R"({"path":"a","folder_times":null})"), op("list_entries", R"({"path":"a"})")},
      {"Operation", op("list_entries", R"({"path":"a","folder_times":true})"), "="},
      {"Operation", op("list_entries", R"({"path":"a","folder_times":"yes"})"), err("invalid type: string \"yes\", expected a boolean")},
      {"Operation", op("search_quick", R"({"id":"i","query":"q","scope":[],"page":0})"), "="},
      {"Operation", op("search_entries", R"({"id":"i","query":"q","scope":["a"],"page":18446744073709551615})"), "="},
      {"Operation", op("search_quick", R"({"id":"i","query":"q","scope":[],"page":-1})"), err("invalid value: integer `-1`, expected usize")},
      {"Operation", op("search_entries", R"({"id":"i","query":"q","scope":[],"page":1.5})"), err("invalid type: floating point `1.5`, expected usize")},
      {"Operation", op("search_entries", "[]"), err("invalid type: sequence, expected struct variant Operation::SearchEntries")},
      {"Operation", op("save_document", R"({"path":"p","body":"b"})"), op("save_document", R"({"path":"p","body":"b","expected_hash":null})")},
      {"Operation", op("save_document", R"({"path":"p","body":"b","body":"c"})"), err("duplicate field `body`")},
      {"Operation", op("save_document", "{}"), err("missing field `path`")},
      {"Operation", op("save_document", R"({"path":"p"})"), err("missing field `body`")},
      {"Operation", op("cli", R"({"path":5,"command":{"command":"status"}})"), err("invalid type: integer `5`, expected path string")},
      {"Operation", op("cli", R"({"path":"/p","command":{"command":"status"}})"), "="},
      {"Operation", op("cli", R"({"path":"/p","command":{}})"), err("missing field `command`")},
      {"Operation", op("cli", R"({"path":"/p"})"), err("missing field `command`")},
      {"Operation", op("cli", R"(["/p"])"), err("invalid type: sequence, expected struct variant Operation::Cli")},
      {"Operation", op("set_access", R"({"access":{"enabled":true}})"), "="},
      {"Operation", op("set_access", R"({"access":[false]})"), op("set_access", R"({"access":{"enabled":false}})")},
      {"Operation", op("import_docling_component", R"({"path":"/a","extra":1})"), op("import_docling_component", R"({"path":"/a"})")},
      {"Operation", op("import_docling_component", "{}"), err("missing field `path`")},
      {"Operation", op("install_docling_profiles", R"({"profiles":[]})"), "="},
      {"Operation", op("install_docling_profiles", R"({"profiles":["media","documents","media"]})"), "="},
      {"Operation", op("install_docling_from_resource", R"({"profiles":[{"media":{}}]})"), op("install_docling_from_resource", R"({"profiles":["media"]})")},
      {"Operation", op("install_docling_profiles", R"({"profiles":["Media"]})"), err("unknown variant `Media`, expected `documents` or `media`")},
      {"Operation", op("install_docling_from_resource", "{}"), err("missing field `profiles`")},
      {"Operation", op("install_docling_profiles", R"(["documents"])"), err("invalid type: sequence, expected struct variant Operation::InstallDoclingProfiles")},
      // Chat import.
      {"Operation", op("list_chat_sessions", R"({"source":"codex"})"),
       op("list_chat_sessions", R"({"source":"codex","source_root":null,"query":{"page":0,"search":"","project":""}})")},
      {"Operation", op("list_chat_sessions", R"({"source":"codex","query":{"page":2}})"),
       op("list_chat_sessions", R"({"source":"codex","source_root":null,"query":{"page":2,"search":"","project":""}})")},
      {"Operation", op("list_chat_sessions", R"({"source":"codex","source_root":"/r","query":[3,"s"]})"),
       op("list_chat_sessions", R"({"source":"codex","source_root":"/r","query":{"page":3,"search":"s","project":""}})")},
      {"Operation", op("list_chat_sessions", R"({"source":"codex","query":[3,"s","p",4]})"), err("invalid length 4, expected 3 elements in sequence")},
      {"Operation", op("list_chat_sessions", R"({"source":"codex","query":null})"), err("invalid type: null, expected struct ChatListQuery")},
      {"Operation", op("list_chat_sessions", R"({"source_root":null})"), err("missing field `source`")},
      {"Operation", op("get_chat_import_schedule", R"({"source":{"claude_desktop":null}})"), op("get_chat_import_schedule", R"({"source":"claude_desktop"})")},
      {"Operation", op("get_chat_import_schedule", R"({"source":{"claude_desktop":{}}})"), op("get_chat_import_schedule", R"({"source":"claude_desktop"})")},
      {"Operation", op("get_chat_import_schedule", R"({"source":{}})"), err("invalid value: map, expected map with a single key")},
      {"Operation", op("get_chat_import_schedule", R"({"source":{"claude":null,"codex":null}})"), err("invalid value: map, expected map with a single key")},
      {"Operation", op("get_chat_import_schedule", R"({"source":{"claude":1}})"), err("invalid type: integer `1`, expected unit")},
      {"Operation", op("get_chat_import_schedule", R"({"source":"claude-desktop"})"),
       err("unknown variant `claude-desktop`, expected one of `claude`, `claude_desktop`, `codex`, `workbuddy`")},
      {"Operation", op("get_chat_import_schedule", R"({"source":3})"), err("invalid type: integer `3`, expected string or map")},
      {"Operation", op("save_chat_import_schedule", R"({"source":"workbuddy","schedule":{"enabled":true,"time":"09:30","interval_minutes":60,"source_root":null,"include_tools":false}})"), "="},
      {"Operation", op("save_chat_import_schedule", R"({"source":"workbuddy"})"), err("missing field `schedule`")},
      {"Operation", op("preview_chat_import", R"({"source":"claude","source_root":"/r","paths":[],"include_tools":true})"), "="},
      {"Operation", op("preview_chat_import", R"({"source":"claude","source_root":null})"), err("invalid type: null, expected a string")},
      {"Operation", op("preview_chat_import", R"({"source":"claude","paths":[]})"), err("missing field `source_root`")},
      {"Operation", op("import_chat_sessions", R"({"source":"codex"})"), err("missing field `source_root`")},
      {"Operation", op("import_chat_sessions", R"({"source":"codex","source_root":"/r","sessions":[{"id":"s","title":"t","project":"p","updated":"u","paths":["a"]}],"include_tools":false})"), "="},
      {"Operation", op("set_chat_import_folder", R"({"path":"/c"})"), "="},
      {"ChatSource", R"("claude_desktop")", "="},
      {"ChatListQuery", "{}", R"({"page":0,"search":"","project":""})"},
      {"ChatListQuery", "[]", R"({"page":0,"search":"","project":""})"},
      {"ChatListQuery", "[1]", R"({"page":1,"search":"","project":""})"},
      {"ChatListQuery", R"({"page":1,"page":2})", err("duplicate field `page`")},
      {"ChatListQuery", R"({"search":null})", err("invalid type: null, expected a string")},
      {"ChatListQuery", R"({"page":-1})", err("invalid value: integer `-1`, expected usize")},
  });
}

// Reading checks shape and integer width, not meaning: zero conversion workers, a history id of -5
// and an empty message list are accepted, so limits on such values have to be applied by whoever
// runs the operation.
TEST(Arguments, RootsIndexingAndConversations) {
  // Complete as written, with the four file type flags and the conversion flag, so the cases that
  // embed it can expect their input back unchanged.
  const std::string options = R"({"file_types":{"markdown":true,"text":true,"code":false,"config":false},"convert_other_formats":false})";
  // An unknown member is skipped whole, nested values included, and is gone from the output:
  // "x":{"y":[1]} leaves just `path`. `Path` is such an unknown member, since case matters.
  // Repeating a known member is an error even though repeating an unknown one is not tested here.
  // A number in quotes is not converted: "2" fails for `workers` as a string, and its text stays
  // in the message because `workers` is not a secret key.
  check_cases({
      {"Operation", op("add_root", R"(["/a"])"), err("invalid type: sequence, expected struct variant Operation::AddRoot")},
      {"Operation", op("add_root", R"({"Path":"/a"})"), err("missing field `path`")},
      {"Operation", op("add_root", R"({"path":"/a","x":{"y":[1]}})"), op("add_root", R"({"path":"/a"})")},
      {"Operation", op("add_root", R"({"path":"/a","path":"/b"})"), err("duplicate field `path`")},
      {"Operation", op("add_root_with_options", R"({"path":"/a","options":)" + options + "}"), "="},
      {"Operation", op("save_folder_index_options", R"({"path":"/a","options":)" + options + R"(,"rebuild":true})"), "="},
      {"Operation", op("save_folder_index_options", R"({"path":"/a"})"), err("missing field `options`")},
      {"Operation", op("save_folder_index_options", "{}"), err("missing field `path`")},
      {"Operation", op("import_files", R"({"root":"/r","paths":["a","b"]})"), "="},
      {"Operation", op("set_conversion_workers", R"({"workers":0})"), "="},
      {"Operation", op("set_conversion_workers", R"({"workers":-1})"), err("invalid value: integer `-1`, expected usize")},
      {"Operation", op("set_conversion_workers", R"({"workers":"2"})"), err("invalid type: string \"2\", expected usize")},
      {"Operation", op("get_index_history_log", R"({"id":-5})"), "="},
      {"Operation", op("get_index_history_log", R"({"id":9223372036854775808})"), err("invalid value: integer `9223372036854775808`, expected i64")},
      {"Operation", op("authorize_index_history_file", R"({"id":3,"path":"/l"})"), "="},
      {"Operation", op("set_index_paused", R"({"paused":true})"), "="},
      {"Operation", op("put_draft", R"({"draft":{"path":"p","name":"n","body":"b","hash":"h","is_new":true}})"), "="},
      {"Operation", op("delete_draft", R"({"path":"p"})"), "="},
      {"Operation", op("edit_conversation", R"({"id":"c"})"), op("edit_conversation", R"({"id":"c","title":null,"deleted":null})")},
      {"Operation", op("edit_conversation", R"({"id":"c","title":"t","deleted":false})"), "="},
      {"Operation", op("replace_messages", R"({"id":"c","messages":{}})"), err("invalid type: map, expected a sequence")},
      {"Operation", op("replace_messages", R"({"id":"c","messages":[]})"), "="},
  });
}

// Settings and credentials mix three kinds of member. `answer_key` and `vux_key` are required,
// `mineru_key` defaults to an empty text but refuses null, and `mcp_credentials` may be null,
// which stays distinct from an empty map. Repeats depend on the container: in a map with free keys
// the later value replaces the earlier one, while a repeated record member such as `env` is an
// error.
TEST(Arguments, SettingsModelsAndToolServers) {
  // Has its mode spelled out and its five members present, so nothing is filled in or derived, and
  // the same text serves as input and as expected output.
  const std::string proxy = R"({"mode":"custom","url":"http://p:1","username":"u","bypass":"","has_password":false})";
  // ${SETTINGS}, ${MODEL}, ${MINERU} and ${MCP} are not JSON and have to be replaced before a case
  // is read; each is the full text a record gets when read from {}. Map keys come out sorted:
  // servers b, a, b end as a then b, with b holding the later value, K set to V. The credentials
  // list may have zero to two elements, `env` then `headers`; three fail. For "sk-1" the message
  // keeps the kind but loses the text, as drop_found_text does, whereas the integer 5 is still
  // shown.
  check_cases({
      {"Operation", op("save_settings", R"({"settings":{},"answer_key":"a","vux_key":"v"})"),
       op("save_settings", R"({"settings":${SETTINGS},"answer_key":"a","vux_key":"v","mineru_key":"","mcp_credentials":null})")},
      {"Operation", op("save_settings", R"({"settings":{},"answer_key":"a","vux_key":"v","mineru_key":null})"), err("invalid type: null, expected a string")},
      {"Operation", op("save_settings", R"({"settings":{},"answer_key":"a"})"), err("missing field `vux_key`")},
      {"Operation", op("save_settings", R"({"settings":{}})"), err("missing field `answer_key`")},
      {"Operation", op("save_settings", R"({"answer_key":"a","vux_key":"v"})"), err("missing field `settings`")},
      {"Operation", op("save_settings", R"({"settings":${SETTINGS},"answer_key":"","vux_key":"","mineru_key":"","mcp_credentials":{}})"), "="},
      {"Operation", op("save_settings", R"({"settings":{},"answer_key":"","vux_key":"","mcp_credentials":{"b":{},"a":{"headers":{"y":"2","x":"1"}},"b":{"env":{"K":"V"}}}})"),
       op("save_settings", R"({"settings":${SETTINGS},"answer_key":"","vux_key":"","mineru_key":"","mcp_credentials":{"a":{"env":{},"headers":{"x":"1","y":"2"}},"b":{"env":{"K":"V"},"headers":{}}}})")},
      {"Operation", op("save_settings", R"({"settings":{},"answer_key":"","vux_key":"","mcp_credentials":[]})"), err("invalid type: sequence, expected a map")},
      {"Operation", op("save_settings", R"({"settings":5,"answer_key":"","vux_key":""})"), err("invalid type: integer `5`, expected struct Settings")},
      {"Operation", op("clear_model_key", R"({"kind":"answer"})"), "="},
      {"Operation", op("test_model", R"({"kind":"vux","config":{},"key":"k"})"), op("test_model", R"({"kind":"vux","config":${MODEL},"key":"k","model_proxy":null})")},
      {"Operation", op("test_model", R"({"kind":"vux","config":{},"key":"k","model_proxy":null,"model_proxy":null})"), err("duplicate field `model_proxy`")},
      {"Operation", op("test_model", R"({"kind":"vux","config":{},"key":"k","model_proxy":)" + proxy + "}"),
       op("test_model", R"({"kind":"vux","config":${MODEL},"key":"k","model_proxy":)" + proxy + "}")},
      {"Operation", op("list_answer_models", R"({"config":{},"key":"k"})"), op("list_answer_models", R"({"config":${MODEL},"key":"k","model_proxy":null})")},
      {"Operation", op("list_answer_models", R"({"config":{}})"), err("missing field `key`")},
      {"Operation", op("test_mineru", R"({"config":{},"key":"k"})"), op("test_mineru", R"({"config":${MINERU},"key":"k","model_proxy":null})")},
      {"Operation", op("clear_mineru_key", R"({"config":{}})"), op("clear_mineru_key", R"({"config":${MINERU}})")},
      {"Operation", op("clear_mineru_key", "{}"), err("missing field `config`")},
      // The proxy is settled when read: a url without a mode means custom.
      {"Operation", op("test_proxy_connection", R"({"proxy":{"url":" http://p:1 "}})"),
       op("test_proxy_connection", R"({"proxy":{"mode":"custom","url":" http://p:1 ","username":"","bypass":"","has_password":false}})")},
      {"Operation", op("test_proxy_connection", "{}"), err("missing field `proxy`")},
      {"Operation", op("test_mcp", R"({"server":{}})"), op("test_mcp", R"({"server":${MCP},"credentials":null})")},
      {"Operation", op("test_mcp", R"({"server":{},"credentials":[]})"), op("test_mcp", R"({"server":${MCP},"credentials":{"env":{},"headers":{}}})")},
      {"Operation", op("test_mcp", R"({"server":{},"credentials":[{"A":"1"}]})"), op("test_mcp", R"({"server":${MCP},"credentials":{"env":{"A":"1"},"headers":{}}})")},
      {"Operation", op("test_mcp", R"({"server":{},"credentials":[{},{},{}]})"), err("invalid length 3, expected 2 elements in sequence")},
      {"Operation", op("test_mcp", R"({"server":{},"credentials":{"env":{},"env":{}}})"), err("duplicate field `env`")},
      {"Operation", op("test_mcp", R"({"credentials":null})"), err("missing field `server`")},
      {"Operation", op("register_docling_component", R"({"path":"/c"})"), "="},
      {"McpCredentials", "{}", R"({"env":{},"headers":{}})"},
      {"McpCredentials", R"({"headers":{"b":"2","a":"1"},"x":5})", R"({"env":{},"headers":{"a":"1","b":"2"}})"},
      {"McpCredentials", R"({"env":{"K":"1","K":"2"}})", R"({"env":{"K":"2"},"headers":{}})"},
      {"McpCredentials", "5", err("invalid type: integer `5`, expected struct McpCredentials")},
      {"McpCredentials", R"("sk-1")", err("invalid type: string, expected struct McpCredentials")},
  });
}

// Actions are tagged unions whose tag sits among their own fields. The tag's key belongs to the
// type: `action` for the api and online import actions, `type` for agent artifacts, so a page
// action tagged with `action` lacks its tag. A bare "status" is refused, since the tag needs an
// object or array around it.
TEST(Arguments, IntegrationActions) {
  // The outer `action` is the argument of the operation, the inner one the tag. Several inputs
  // below are other spellings of this value and must be written back in this form.
  const std::string status = op("api", R"({"action":{"action":"status"}})");
  // The tag may be a name or an index: 0 is status, and 17 is the first index out of range. In the
  // array form the tag comes first and is not counted, so ["status",1] has length 1 where 0 is
  // expected. The outer {} and the inner {} give the same message, from two different levels.
  // feishu_login is accepted as another name for account_login; it is written as account_login
  // with a null `platform`, so that input does not come back as it was.
  check_cases({
      {"Operation", status, "="},
      {"Operation", op("api", R"({"action":{"action":"status","x":[1]}})"), status},
      {"Operation", op("api", R"({"action":{"action":0}})"), status},
      {"Operation", op("api", R"({"action":["status"]})"), status},
      {"Operation", op("api", R"({"action":["status",1]})"), err("invalid length 1, expected 0 elements in sequence")},
      {"Operation", op("api", "{}"), err("missing field `action`")},
      {"Operation", op("api", R"({"action":{}})"), err("missing field `action`")},
      {"Operation", op("api", R"({"action":{"action":"status","action":"stop"}})"), err("duplicate field `action`")},
      {"Operation", op("api", R"({"action":{"action":17}})"), err("invalid value: integer `17`, expected variant index 0 <= i < 17")},
      {"Operation", op("api", R"({"action":"status"})"), err("invalid type: string \"status\", expected internally tagged enum ApiAction")},
      {"Operation", op("api", R"(["status"])"), err("invalid type: sequence, expected struct variant Operation::Api")},
      {"Operation", op("api", R"({"action":{"action":"update_key_scope","id":"k","scope":{"type":"folders","paths":["/a"]}}})"), "="},
      {"Operation", op("online_import", R"({"action":{"action":"feishu_login","app_id":"i","app_secret":"s","drive":true}})"),
       op("online_import", R"({"action":{"action":"account_login","platform":null,"app_id":"i","app_secret":"s","drive":true}})")},
      {"Operation", op("online_import", R"({"action":{"action":"run","id":"x","retry":false}})"), "="},
      {"Operation", op("online_import", "[]"), err("invalid type: sequence, expected struct variant Operation::OnlineImport")},
      {"Operation", op("agent_artifacts", R"({"action":{"type":"page","scan":"s","page":2}})"), "="},
      {"Operation", op("agent_artifacts", R"({"action":{"action":"page","scan":"s","page":2}})"), err("missing field `type`")},
      {"Operation", op("agent_artifacts", "5"), err("invalid type: integer `5`, expected struct variant Operation::AgentArtifacts")},
  });
}

}  // namespace
}  // namespace raz::protocol::testing
