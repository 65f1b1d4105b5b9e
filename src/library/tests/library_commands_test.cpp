// The relay commands of search, files and documents, notes and drafts,
// roots and folder-index options, exploration, and index status and
// history: each argument's reading in declaration order with its exact
// refusal, and the one operation the service receives.
#include <gtest/gtest.h>

#include "src/testing/service_suite.h"

namespace raz::app {
namespace {

using testing::RelayCase;

class LibraryCommands : public testing::ServiceSuite, public ::testing::WithParamInterface<RelayCase> {
 public:
};

TEST_P(LibraryCommands, RelayOrRefuse) { check(GetParam()); }

constexpr const char* kMarkdownOnly =
    R"({"extensions":["md"],"file_types":{"markdown":true,"text":false,"code":false,"config":false},"convert_other_formats":false})";

INSTANTIATE_TEST_SUITE_P(
    Search, LibraryCommands,
    ::testing::Values(
        RelayCase{"search_entries", "search_entries", R"({"id":"a","query":"q","scope":["/r"],"page":0})",
                  R"({"operation":"search_entries","args":{"id":"a","query":"q","scope":["/r"],"page":0}})"},
        RelayCase{"search_entries_without_scope", "search_entries", R"({"id":"a","query":"q","page":0})", "",
                  "invalid args `scope` for command `search_entries`: command search_entries missing required key "
                  "scope"},
        RelayCase{"search_entries_nothing", "search_entries", "{}", "",
                  "invalid args `id` for command `search_entries`: command search_entries missing required key id"},
        RelayCase{"search_entries_scope_number", "search_entries", R"({"id":"a","query":"q","scope":[1],"page":0})", "",
                  "invalid args `scope` for command `search_entries`: invalid type: integer `1`, expected a string"},
        RelayCase{"search_quick_empty_scope", "search_quick", R"({"id":"","query":"","scope":[],"page":7})",
                  R"({"operation":"search_quick","args":{"id":"","query":"","scope":[],"page":7}})"},
        RelayCase{"search_quick_page_negative", "search_quick", R"({"id":"a","query":"q","scope":[],"page":-1})", "",
                  "invalid args `page` for command `search_quick`: invalid value: integer `-1`, expected u64"},
        RelayCase{"search_quick_page_fraction", "search_quick", R"({"id":"a","query":"q","scope":[],"page":1.5})", "",
                  "invalid args `page` for command `search_quick`: invalid type: floating point `1.5`, expected u64"},
        RelayCase{"search_quick_page_text", "search_quick", R"({"id":"a","query":"q","scope":[],"page":"1"})", "",
                  "invalid args `page` for command `search_quick`: invalid type: string \"1\", expected u64"},
        RelayCase{"search_quick_scope_null", "search_quick", R"({"id":"a","query":"q","scope":null,"page":1})", "",
                  "invalid args `scope` for command `search_quick`: invalid type: unit value, expected a sequence"},
        RelayCase{"list_files_ignores_members", "list_files", R"({"path":"/x"})", R"({"operation":"list_files"})"},
        RelayCase{"read_document", "read_document", R"({"path":"/r/a.md"})",
                  R"({"operation":"read_document","args":{"path":"/r/a.md"}})"},
        RelayCase{"preview_pdf_page_zero", "preview_pdf_page", R"({"path":"/r/a.pdf","index":0})",
                  R"({"operation":"preview_pdf_page","args":{"path":"/r/a.pdf","index":0}})"},
        RelayCase{"preview_pdf_page_without_index", "preview_pdf_page", R"({"path":"/r/a.pdf"})", "",
                  "invalid args `index` for command `preview_pdf_page`: command preview_pdf_page missing required key "
                  "index"},
        RelayCase{"preview_document", "preview_document", R"({"path":"/r/a.docx"})",
                  R"({"operation":"preview_document","args":{"path":"/r/a.docx"}})"},
        RelayCase{"read_help_document", "read_help_document", R"({"path":"guide.md"})",
                  R"({"operation":"read_help_document","args":{"path":"guide.md"}})"},
        RelayCase{"save_document_without_hash", "save_document", R"({"path":"/r/a.md","body":"x"})",
                  R"({"operation":"save_document","args":{"path":"/r/a.md","body":"x","expected_hash":null}})"},
        RelayCase{"save_document_hash_null", "save_document", R"({"path":"/r/a.md","body":"x","expectedHash":null})",
                  R"({"operation":"save_document","args":{"path":"/r/a.md","body":"x","expected_hash":null}})"},
        RelayCase{"save_document_hash_empty", "save_document", R"({"path":"/r/a.md","body":"","expectedHash":""})",
                  R"({"operation":"save_document","args":{"path":"/r/a.md","body":"","expected_hash":""}})"},
        RelayCase{"save_document_body_null", "save_document", R"({"path":"/r/a.md","body":null})", "",
                  "invalid args `body` for command `save_document`: invalid type: unit value, expected a string"}),
    testing::case_title);

INSTANTIATE_TEST_SUITE_P(
    NotesAndDrafts, LibraryCommands,
    ::testing::Values(
        RelayCase{
            "save_note_optionals_absent", "save_note", R"({"conversationId":"c","messageIndex":0,"remember":false})",
            R"({"operation":"save_note","args":{"conversation_id":"c","message_index":0,"target":null,"file_name":null,"expected_hash":null,"remember":false}})"},
        RelayCase{
            "save_note_everything", "save_note",
            R"({"conversationId":"c","messageIndex":2,"target":"/r","fileName":"n.md","expectedHash":"h","remember":true})",
            R"({"operation":"save_note","args":{"conversation_id":"c","message_index":2,"target":"/r","file_name":"n.md","expected_hash":"h","remember":true}})"},
        RelayCase{"save_note_without_remember", "save_note", R"({"conversationId":"c","messageIndex":0})", "",
                  "invalid args `remember` for command `save_note`: command save_note missing required key remember"},
        RelayCase{"save_note_first_missing_is_reported", "save_note", R"({"messageIndex":0})", "",
                  "invalid args `conversationId` for command `save_note`: command save_note missing required key "
                  "conversationId"},
        RelayCase{"save_note_index_fraction", "save_note",
                  R"({"conversationId":"c","messageIndex":2.5,"remember":true})", "",
                  "invalid args `messageIndex` for command `save_note`: invalid type: floating point `2.5`, expected "
                  "u64"},
        RelayCase{"list_notes_without_scope", "list_notes", "{}", R"({"operation":"list_notes","args":{"scope":null}})",
                  "[]"},
        RelayCase{"list_notes_scope", "list_notes", R"({"scope":"/r"})",
                  R"({"operation":"list_notes","args":{"scope":"/r"}})"},
        RelayCase{"get_note", "get_note", R"({"path":"n.md"})", R"({"operation":"get_note","args":{"path":"n.md"}})"},
        RelayCase{"verify_notes_empty", "verify_notes", R"({"paths":[]})",
                  R"({"operation":"verify_notes","args":{"paths":[]}})", "[]"},
        RelayCase{
            "put_draft_object", "put_draft",
            R"({"draft":{"is_new":true,"hash":"h","body":"b","name":"n","path":"/d/n.md","extra":{}}})",
            R"({"operation":"put_draft","args":{"draft":{"path":"/d/n.md","name":"n","body":"b","hash":"h","is_new":true}}})"},
        RelayCase{
            "put_draft_array", "put_draft", R"({"draft":["/d/m.md","m","b","h",false]})",
            R"({"operation":"put_draft","args":{"draft":{"path":"/d/m.md","name":"m","body":"b","hash":"h","is_new":false}}})"},
        RelayCase{"put_draft_four_elements", "put_draft", R"({"draft":["/d/m.md","m","b","h"]})", "",
                  "invalid args `draft` for command `put_draft`: invalid length 4, expected struct Draft with 5 "
                  "elements"},
        RelayCase{"put_draft_six_elements", "put_draft", R"({"draft":["/d/m.md","m","b","h",false,1]})", "",
                  "invalid args `draft` for command `put_draft`: invalid length 6, expected fewer elements in array"},
        RelayCase{"put_draft_without_is_new", "put_draft", R"({"draft":{"path":"p","name":"n","body":"b","hash":"h"}})",
                  "", "invalid args `draft` for command `put_draft`: missing field `is_new`"},
        RelayCase{"put_draft_is_new_text", "put_draft",
                  R"({"draft":{"path":"p","name":"n","body":"b","hash":"h","is_new":"true"}})", "",
                  "invalid args `draft` for command `put_draft`: invalid type: string \"true\", expected a boolean"},
        RelayCase{"put_draft_null", "put_draft", R"({"draft":null})", "",
                  "invalid args `draft` for command `put_draft`: invalid type: unit value, expected struct Draft"},
        RelayCase{"list_drafts", "list_drafts", R"({"x":1})", R"({"operation":"list_drafts"})"},
        RelayCase{"delete_draft", "delete_draft", R"({"path":"/d/n.md"})",
                  R"({"operation":"delete_draft","args":{"path":"/d/n.md"}})"}),
    testing::case_title);

INSTANTIATE_TEST_SUITE_P(
    Roots, LibraryCommands,
    ::testing::Values(
        RelayCase{"add_root", "add_root", R"({"path":"/nowhere/r"})",
                  R"({"operation":"add_root","args":{"path":"/nowhere/r"}})"},
        RelayCase{
            "add_root_with_default_types", "add_root_with_options",
            R"({"path":"/nowhere/s","options":{"file_types":{},"convert_other_formats":false}})",
            R"({"operation":"add_root_with_options","args":{"path":"/nowhere/s","options":{"file_types":{"markdown":true,"text":true,"code":false,"config":false},"convert_other_formats":false}}})"},
        RelayCase{"add_root_markdown_only", "add_root_with_options",
                  std::string(R"({"path":"/nowhere/t","options":)") + kMarkdownOnly + "}",
                  std::string(R"({"operation":"add_root_with_options","args":{"path":"/nowhere/t","options":)") +
                      kMarkdownOnly + "}}"},
        RelayCase{
            "options_extensions_null_extra_key", "add_root_with_options",
            R"({"path":"/nowhere/u","options":{"extensions":null,"file_types":[false],"convert_other_formats":true,"other":[1]}})",
            R"({"operation":"add_root_with_options","args":{"path":"/nowhere/u","options":{"file_types":{"markdown":false,"text":true,"code":false,"config":false},"convert_other_formats":true}}})"},
        RelayCase{
            "options_array_of_three", "add_root_with_options",
            R"({"path":"/nowhere/v","options":[null,{"markdown":true},true]})",
            R"({"operation":"add_root_with_options","args":{"path":"/nowhere/v","options":{"file_types":{"markdown":true,"text":true,"code":false,"config":false},"convert_other_formats":true}}})"},
        RelayCase{"options_without_file_types", "add_root_with_options", R"({"path":"/r","options":{}})", "",
                  "invalid args `options` for command `add_root_with_options`: missing field `file_types`"},
        RelayCase{"options_without_convert", "add_root_with_options", R"({"path":"/r","options":{"file_types":{}}})",
                  "",
                  "invalid args `options` for command `add_root_with_options`: missing field `convert_other_formats`"},
        RelayCase{"options_extension_number", "add_root_with_options",
                  R"({"path":"/r","options":{"extensions":["md",5],"file_types":{},"convert_other_formats":false}})",
                  "",
                  "invalid args `options` for command `add_root_with_options`: invalid type: integer `5`, expected a "
                  "string"},
        RelayCase{"options_null", "add_root_with_options", R"({"path":"/r","options":null})", "",
                  "invalid args `options` for command `add_root_with_options`: invalid type: unit value, expected "
                  "struct FolderIndexOptions"},
        RelayCase{"get_folder_index_options", "get_folder_index_options", R"({"path":"/nowhere/t"})",
                  R"({"operation":"get_folder_index_options","args":{"path":"/nowhere/t"}})"},
        RelayCase{"save_folder_index_options", "save_folder_index_options",
                  std::string(R"({"path":"/nowhere/t","rebuild":true,"options":)") + kMarkdownOnly + "}",
                  std::string(R"({"operation":"save_folder_index_options","args":{"path":"/nowhere/t","options":)") +
                      kMarkdownOnly + R"(,"rebuild":true}})"},
        RelayCase{"save_options_bad_options_before_rebuild", "save_folder_index_options",
                  R"({"path":"/r","options":{}})", "",
                  "invalid args `options` for command `save_folder_index_options`: missing field `file_types`"},
        RelayCase{"save_options_rebuild_text", "save_folder_index_options",
                  std::string(R"({"path":"/r","rebuild":"yes","options":)") + kMarkdownOnly + "}", "",
                  "invalid args `rebuild` for command `save_folder_index_options`: invalid type: string \"yes\", "
                  "expected a boolean"},
        RelayCase{"remove_root", "remove_root", R"({"path":"/nowhere/r"})",
                  R"({"operation":"remove_root","args":{"path":"/nowhere/r"}})"},
        RelayCase{"trash_folder", "trash_folder", R"({"path":"/nowhere/old"})",
                  R"({"operation":"trash_folder","args":{"path":"/nowhere/old"}})"},
        RelayCase{"list_removed_directories", "list_removed_directories", R"({"path":"/x"})",
                  R"({"operation":"removed_directories"})", "[]"},
        RelayCase{"refresh_root", "refresh_root", R"({"path":"/nowhere/r"})",
                  R"({"operation":"refresh_root","args":{"path":"/nowhere/r"}})"},
        RelayCase{"reindex_all", "reindex_all", R"({"all":false})", R"({"operation":"reindex_all"})"},
        RelayCase{"reindex_file", "reindex_file", R"({"path":"/nowhere/r/a.md"})",
                  R"({"operation":"reindex_file","args":{"path":"/nowhere/r/a.md"}})"},
        RelayCase{"import_files_empty", "import_files", R"({"root":"/nowhere/r","paths":[]})",
                  R"({"operation":"import_files","args":{"root":"/nowhere/r","paths":[]}})"},
        RelayCase{"import_files_path_number", "import_files", R"({"root":"/r","paths":["/a",2]})", "",
                  "invalid args `paths` for command `import_files`: invalid type: integer `2`, expected a string"}),
    testing::case_title);

INSTANTIATE_TEST_SUITE_P(
    Exploration, LibraryCommands,
    ::testing::Values(
        RelayCase{"overview_as_the_interface_sends_it", "explore_overview", R"({"scope":"/r","query":"","visible":[]})",
                  R"({"operation":"explore_overview","args":{"scope":"/r","query":"","visible":[]}})"},
        RelayCase{"overview_visible_in_order", "explore_overview", R"({"scope":"/r","query":"q","visible":[5,5,-1]})",
                  R"({"operation":"explore_overview","args":{"scope":"/r","query":"q","visible":[5,5,-1]}})"},
        RelayCase{"overview_visible_text", "explore_overview", R"({"scope":"/r","query":"","visible":["1"]})", "",
                  "invalid args `visible` for command `explore_overview`: invalid type: string \"1\", expected i64"},
        RelayCase{"overview_visible_fraction", "explore_overview", R"({"scope":"/r","query":"","visible":[1.5]})", "",
                  "invalid args `visible` for command `explore_overview`: invalid type: floating point `1.5`, expected "
                  "i64"},
        RelayCase{"overview_visible_null", "explore_overview", R"({"scope":"/r","query":"","visible":null})", "",
                  "invalid args `visible` for command `explore_overview`: invalid type: unit value, expected a "
                  "sequence"},
        RelayCase{"overview_without_visible", "explore_overview", R"({"scope":"/r","query":""})", "",
                  "invalid args `visible` for command `explore_overview`: command explore_overview missing required "
                  "key visible"},
        RelayCase{"graph", "explore_graph", R"({"scope":"/r","requestId":"g1"})",
                  R"({"operation":"explore_graph","args":{"scope":"/r","request_id":"g1"}})"},
        RelayCase{"graph_without_scope", "explore_graph", R"({"requestId":"g1"})", "",
                  "invalid args `scope` for command `explore_graph`: command explore_graph missing required key scope"},
        RelayCase{
            "neighbors_without_snapshot", "explore_neighbors",
            R"({"scope":"/r","centerId":-9223372036854775808,"offset":0,"requestId":"n"})",
            R"({"operation":"explore_neighbors","args":{"scope":"/r","center_id":-9223372036854775808,"snapshot":null,"offset":0,"request_id":"n"}})"},
        RelayCase{
            "neighbors_with_snapshot", "explore_neighbors",
            R"({"scope":"/r","centerId":3,"snapshot":"s","offset":20,"requestId":"n"})",
            R"({"operation":"explore_neighbors","args":{"scope":"/r","center_id":3,"snapshot":"s","offset":20,"request_id":"n"}})"},
        RelayCase{"neighbors_center_float", "explore_neighbors",
                  R"({"scope":"/r","centerId":3.0,"offset":0,"requestId":"n"})", "",
                  "invalid args `centerId` for command `explore_neighbors`: invalid type: floating point `3.0`, "
                  "expected i64"},
        RelayCase{"neighbors_center_too_big", "explore_neighbors",
                  R"({"scope":"/r","centerId":9223372036854775808,"offset":0,"requestId":"n"})", "",
                  "invalid args `centerId` for command `explore_neighbors`: invalid value: integer "
                  "`9223372036854775808`, expected i64"},
        RelayCase{"neighbors_offset_negative", "explore_neighbors",
                  R"({"scope":"/r","centerId":1,"offset":-1,"requestId":"n"})", "",
                  "invalid args `offset` for command `explore_neighbors`: invalid value: integer `-1`, expected u64"},
        RelayCase{"evidence", "explore_evidence", R"({"scope":"/r","snapshot":"s","source":1,"target":2})",
                  R"({"operation":"explore_evidence","args":{"scope":"/r","snapshot":"s","source":1,"target":2}})"},
        RelayCase{"evidence_without_snapshot", "explore_evidence", R"({"scope":"/r","source":1,"target":2})", "",
                  "invalid args `snapshot` for command `explore_evidence`: command explore_evidence missing required "
                  "key snapshot"}),
    testing::case_title);

INSTANTIATE_TEST_SUITE_P(
    Indexing, LibraryCommands,
    ::testing::Values(
        RelayCase{"retry_failed_indexes", "retry_failed_indexes", "{}", R"({"operation":"retry_failed_indexes"})"},
        RelayCase{"get_index_status", "get_index_status", "{}", R"({"operation":"get_index_status"})"},
        RelayCase{"get_index_history", "get_index_history", "{}", R"({"operation":"get_index_history"})", "[]"},
        RelayCase{"get_index_history_log", "get_index_history_log", R"({"id":-4})",
                  R"({"operation":"get_index_history_log","args":{"id":-4}})"},
        RelayCase{"get_index_history_log_id_text", "get_index_history_log", R"({"id":"4"})", "",
                  "invalid args `id` for command `get_index_history_log`: invalid type: string \"4\", expected i64"},
        RelayCase{"set_conversion_workers_zero", "set_conversion_workers", R"({"workers":0})",
                  R"({"operation":"set_conversion_workers","args":{"workers":0}})", "null"},
        RelayCase{"set_conversion_workers_negative", "set_conversion_workers", R"({"workers":-1})", "",
                  "invalid args `workers` for command `set_conversion_workers`: invalid value: integer `-1`, expected "
                  "u64"},
        RelayCase{"clear_index_history", "clear_index_history", "{}", R"({"operation":"clear_index_history"})", "null"},
        RelayCase{"set_index_paused", "set_index_paused", R"({"paused":true})",
                  R"({"operation":"set_index_paused","args":{"paused":true}})", "null"},
        RelayCase{"set_index_paused_missing", "set_index_paused", "{}", "",
                  "invalid args `paused` for command `set_index_paused`: command set_index_paused missing required key "
                  "paused"},
        RelayCase{"open_index_history_file_nothing", "open_index_history_file", "{}", "",
                  "invalid args `id` for command `open_index_history_file`: command open_index_history_file missing "
                  "required key id"},
        RelayCase{"remove_all_roots", "remove_all_roots", "{}", R"({"operation":"remove_all_roots"})", "[]"}),
    testing::case_title);

}  // namespace
}  // namespace raz::app
