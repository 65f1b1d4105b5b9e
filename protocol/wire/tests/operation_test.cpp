// Reading and writing the operation envelope: the forms of the variant
// name, "args" for unit and struct variants, and the declaration order.
#include <gtest/gtest.h>

#include <set>

#include "protocol/wire/operation.h"
#include "protocol/wire/tests/probe.h"

namespace raz::protocol::testing {
namespace {

// Every operation in declaration order; the position is its variant index.
const std::vector<std::string> kNames = {"api",
                                         "online_import",
                                         "agent_artifacts",
                                         "docling_status",
                                         "install_docling",
                                         "import_docling_component",
                                         "install_docling_profiles",
                                         "install_docling_from_resource",
                                         "cancel_docling_install",
                                         "uninstall_docling",
                                         "info",
                                         "snapshot",
                                         "cli",
                                         "get_access",
                                         "set_access",
                                         "list_roots",
                                         "list_entries",
                                         "search_quick",
                                         "search_entries",
                                         "list_files",
                                         "read_document",
                                         "preview_pdf_page",
                                         "preview_document",
                                         "read_help_document",
                                         "save_document",
                                         "get_chat_import_folder",
                                         "set_chat_import_folder",
                                         "get_chat_import_schedule",
                                         "save_chat_import_schedule",
                                         "list_chat_sessions",
                                         "preview_chat_import",
                                         "import_chat_sessions",
                                         "add_root",
                                         "add_root_with_options",
                                         "get_folder_index_options",
                                         "save_folder_index_options",
                                         "remove_root",
                                         "trash_folder",
                                         "removed_directories",
                                         "remove_indexed_file",
                                         "removed_files",
                                         "restore_removed_file",
                                         "refresh_root",
                                         "reindex_all",
                                         "retry_failed_indexes",
                                         "reindex_file",
                                         "import_files",
                                         "get_index_status",
                                         "get_index_history",
                                         "get_index_history_log",
                                         "set_conversion_workers",
                                         "authorize_index_history_file",
                                         "clear_index_history",
                                         "set_index_paused",
                                         "remove_all_roots",
                                         "put_draft",
                                         "list_drafts",
                                         "delete_draft",
                                         "get_settings",
                                         "runtime_schema",
                                         "test_proxy_connection",
                                         "mineru_schema",
                                         "test_mineru",
                                         "clear_mineru_key",
                                         "register_docling_component",
                                         "save_settings",
                                         "clear_model_key",
                                         "test_model",
                                         "list_answer_models",
                                         "test_mcp",
                                         "list_conversations",
                                         "clear_conversations",
                                         "clear_all_data",
                                         "edit_conversation",
                                         "replace_messages",
                                         "run_query",
                                         "fold_document",
                                         "summarize_search",
                                         "cancel_query",
                                         "resolve_tool_approval",
                                         "explore_overview",
                                         "explore_graph",
                                         "explore_neighbors",
                                         "explore_evidence",
                                         "authorize_path",
                                         "load_image",
                                         "save_note",
                                         "list_notes",
                                         "get_note",
                                         "verify_notes",
                                         "shutdown"};

// Positions in kNames of the operations that take no arguments, for example 10 for info and 90 for
// shutdown. An operation inserted in the middle of kNames moves each later position up by one, so
// the numbers here must move with it. Names are no guide to membership: get_chat_import_folder at
// 25 is listed, while get_chat_import_schedule at 27 is not.
const std::set<size_t> kUnits = {3,  4,  8,  9,  10, 11, 13, 15, 19, 25, 38, 40, 43,
                                 44, 47, 48, 52, 54, 56, 58, 59, 61, 70, 71, 72, 90};

// Turns a wire name into the variant name used in error messages: read_document becomes
// ReadDocument, and preview_pdf_page becomes PreviewPdfPage. The result is compared with the
// reader's message letter by letter, so a variant whose declared name does not follow this pattern
// would fail the declaration order test.
std::string camel(const std::string& wire) {
  std::string out;
  // Starts as true so that the first letter is raised as well, without an underscore before it.
  bool up = true;
  for (char ch : wire) {
    if (ch == '_') {
      // The underscore itself is dropped and only marks the next character.
      up = true;
      continue;
    }
    // The shift is plain ASCII arithmetic, 'r' - 'a' + 'A' giving 'R', so it holds only for a
    // lowercase letter at the start of a word. A digit after an underscore would come out as some
    // other character.
    out.push_back(up ? static_cast<char>(ch - 'a' + 'A') : ch);
    up = false;
  }
  return out;
}

// Each index names its variant; unit variants take null, struct variants
// refuse it with their own name.
TEST(Operation, DeclarationOrderAndUnitVariants) {
  // Both counts must be right before the loop can mean anything. As kUnits is a set, a position
  // typed twice collapses into one and shows up here as a count below 26.
  ASSERT_EQ(kNames.size(), 91u);
  ASSERT_EQ(kUnits.size(), 26u);
  for (size_t i = 0; i < kNames.size(); ++i) {
    // Asks for the variant by number in the list form, with null as its arguments. For i = 10 the
    // text is [10,null], which must come back under the name info, and this ties the number on the
    // wire to the position in kNames.
    std::string by_index = run("Operation", "[" + std::to_string(i) + ",null]");
    // Asks for the same variant by name and leaves "args" out, which only a unit variant allows.
    std::string by_name = run("Operation", "{\"operation\":\"" + kNames[i] + "\"}");
    if (kUnits.count(i)) {
      // Both forms are written back the same way, by name and without "args", even though the list
      // form gave a null.
      EXPECT_EQ(by_index, "{\"operation\":\"" + kNames[i] + "\"}") << i;
      EXPECT_EQ(by_name, "{\"operation\":\"" + kNames[i] + "\"}") << i;
    } else {
      // The error names the variant that was chosen, so the index is checked for struct variants
      // too: [20,null] must be refused as Operation::ReadDocument.
      EXPECT_EQ(by_index, "error: invalid type: null, expected struct variant Operation::" + camel(kNames[i])) << i;
      // A missing "args" is a different error from a null one, and its message does not name the
      // variant.
      EXPECT_EQ(by_name, "error: missing field `args`") << i;
    }
  }
}

// The operations whose arguments hold keys, passwords, tokens or
// credentials, as each one's own declaration states it.
TEST(Operation, SecretCarriers) {
  // Must hold before the loop, which uses one index for both kNames and kCarriesSecrets and would
  // otherwise read past the shorter one or pair a flag with the wrong name.
  ASSERT_EQ(kNames.size(), kOperationCount);
  std::set<std::string> flagged;
  for (size_t i = 0; i < kOperationCount; ++i)
    if (kCarriesSecrets[i]) flagged.insert(kNames[i]);
  // The sets are compared whole, so a flag that is lost and a flag that is added both fail. An
  // operation that starts or stops carrying such a value needs its name changed here along with
  // its declaration.
  EXPECT_EQ(flagged, (std::set<std::string>{"online_import", "cli", "test_proxy_connection", "test_mineru",
                                            "save_settings", "test_model", "list_answer_models", "test_mcp"}));
}

// "args" may come before "operation", so its value has to be kept until the name tells how to read
// it. Unknown keys are skipped at both levels, which is why "Path" ends as a missing `path` and
// not as an unknown key. A repeated "args" is reported as a duplicate even where the values
// themselves would not fit the operation, as with 1 and 2 for info.
TEST(Operation, Envelope) {
  // The form in which info is written back, shared by the accepted spellings below.
  const std::string info = R"({"operation":"info"})";
  // The same for an operation with arguments; cases with extra keys or another order must come
  // back as exactly this text.
  const std::string read_doc = R"({"operation":"read_document","args":{"path":"a"}})";
  // The forms differ in what they accept. A number selects a variant only in the list form:
  // [10,null] reads as info, while {"operation":10} is refused. The list needs both elements even
  // for a unit variant, so ["info"] fails where {"operation":"info"} reads. Within the name object
  // {"info":{}} passes, yet {} as "args" is refused. Indexes run from 0 to 90, so 91 is the first
  // one out of range, and -1 fails as a wrong type, not as a wrong index.
  check_cases({
      {"Operation", info, "="},
      {"Operation", R"({"args":null,"operation":"info"})", info},
      {"Operation", R"({"x":[1,{"a":2}],"operation":"info","y":null})", info},
      {"Operation", R"({"operation":"info","args":{}})",
       "error: invalid type: map, expected unit variant Operation::Info"},
      {"Operation", R"({"operation":"info","args":[]})",
       "error: invalid type: sequence, expected unit variant Operation::Info"},
      {"Operation", R"({"operation":"read_document"})", "error: missing field `args`"},
      {"Operation", R"({"args":{"path":"a"}})", "error: missing field `operation`"},
      {"Operation", R"({})", "error: missing field `operation`"},
      {"Operation", R"({"x":1})", "error: missing field `operation`"},
      {"Operation", R"({"operation":"info","operation":"info"})", "error: duplicate field `operation`"},
      {"Operation", R"({"args":1,"args":2,"operation":"info"})", "error: duplicate field `args`"},
      {"Operation", R"({"operation":"read_document","args":{"path":"a"},"args":{"path":"b"}})",
       "error: duplicate field `args`"},
      {"Operation", R"({"args":{"path":"a"},"operation":"read_document"})", read_doc},
      {"Operation", read_doc, "="},
      // The name as a one-member object.
      {"Operation", R"({"operation":{"info":null}})", info},
      {"Operation", R"({"operation":{"info":{}}})", info},
      {"Operation", R"({"operation":{"info":1}})", "error: invalid type: integer `1`, expected unit"},
      {"Operation", R"({"operation":{}})", "error: invalid value: map, expected map with a single key"},
      {"Operation", R"({"operation":{"info":null,"snapshot":null}})",
       "error: invalid value: map, expected map with a single key"},
      {"Operation", R"({"operation":10})", "error: invalid type: integer `10`, expected string or map"},
      {"Operation", R"({"operation":"Info"})", unknown_variant("Info", kNames)},
      {"Operation", R"({"operation":"info "})", unknown_variant("info ", kNames)},
      // The list form: a name or a variant index, then the arguments.
      {"Operation", R"(["info",null])", info},
      {"Operation", R"([10,null])", info},
      {"Operation", R"([90,null])", R"({"operation":"shutdown"})"},
      {"Operation", R"([20,{"path":"a"}])", read_doc},
      {"Operation", R"(["info"])", "error: invalid length 1, expected adjacently tagged enum Operation"},
      {"Operation", R"([])", "error: invalid length 0, expected adjacently tagged enum Operation"},
      {"Operation", R"([91,null])", "error: invalid value: integer `91`, expected variant index 0 <= i < 91"},
      {"Operation", R"([-1,null])", "error: invalid type: integer `-1`, expected variant identifier"},
      {"Operation", R"([1.5,null])", "error: invalid type: floating point `1.5`, expected variant identifier"},
      {"Operation", R"([{"info":null},null])", "error: invalid type: map, expected variant identifier"},
      {"Operation", R"(["info",null,0])", "error: invalid length 3, expected 2 elements in sequence"},
      {"Operation", R"(["info",{}])", "error: invalid type: map, expected unit variant Operation::Info"},
      {"Operation", R"("info")", "error: invalid type: string \"info\", expected adjacently tagged enum Operation"},
      {"Operation", R"(7)", "error: invalid type: integer `7`, expected adjacently tagged enum Operation"},
      // Struct variants: objects only, keys matched exactly.
      {"Operation", R"({"operation":"read_document","args":["a"]})",
       "error: invalid type: sequence, expected struct variant Operation::ReadDocument"},
      {"Operation", R"({"operation":"read_document","args":null})",
       "error: invalid type: null, expected struct variant Operation::ReadDocument"},
      {"Operation", R"({"operation":"read_document","args":{"path":"a","path":"b"}})", "error: duplicate field `path`"},
      {"Operation", R"({"operation":"read_document","args":{"path":"a","other":[{"x":[]}]}})", read_doc},
      {"Operation", R"({"operation":"read_document","args":{"Path":"a"}})", "error: missing field `path`"},
      {"Operation", R"({"operation":"preview_pdf_page","args":{"path":"a","index":2}})", "="},
  });
}

// On the interface path keys given twice keep the later value.
TEST(Operation, InterfacePath) {
  // The first text is the one that Envelope expects to fail with a duplicate `path`; here the
  // later "b" wins. The path has to be named in each case, because a Case without one is read as
  // ReadPath::wire. The second case shows that null arguments for a unit variant are accepted on
  // this path as well.
  check_cases({
      {"Operation", R"({"operation":"read_document","args":{"path":"a","path":"b"}})",
       R"({"operation":"read_document","args":{"path":"b"}})", ReadPath::interface},
      {"Operation", R"({"operation":"info","args":null})", R"({"operation":"info"})", ReadPath::interface},
  });
}

}  // namespace
}  // namespace raz::protocol::testing
