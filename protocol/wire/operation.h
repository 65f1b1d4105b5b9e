// `Operation`: one request to the RAZ service, the action it names and that
// action's arguments. Written {"operation":NAME,"args":{...}}, or
// {"operation":NAME} for the 26 operations without arguments.
//
// Build one by naming its alternative:
//   Operation op = op::RunQuery{query};
//   Operation info = op::Info{};
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "protocol/codec.h"
#include "protocol/integration/integration.h"
#include "protocol/results/results.h"
#include "protocol/settings/settings.h"
#include "protocol/settings/shared_records.h"
#include "protocol/wire/chat_import_args.h"
#include "protocol/wire/credentials.h"
#include "protocol/wire/query.h"

namespace raz::protocol::op {

// An operation without arguments; the position keeps them apart.
template <size_t Position>
struct Unit : UnitVariant {};

// The many operations whose only argument is a `path` text (any text: only
// the path of `cli` is a file-system path).
template <size_t Position>
struct PathArgs {
  std::string path;
};

// Quick search and entry search take the same arguments.
template <size_t Position>
struct SearchArgs {
  std::string id;
  std::string query;
  std::vector<std::string> scope;
  uint64_t page = 0;
};

// The three integration operations carry one action each.
struct Api {
  api::ApiAction action;
};
struct OnlineImport {
  online_import::Action action;
};
struct AgentArtifacts {
  agent_artifacts::Action action;
};
using DoclingStatus = Unit<3>;
using InstallDocling = Unit<4>;
using ImportDoclingComponent = converter::ImportDoclingComponentArgs;
using InstallDoclingProfiles = converter::InstallDoclingProfilesArgs;
using InstallDoclingFromResource = converter::InstallDoclingFromResourceArgs;
using CancelDoclingInstall = Unit<8>;
using UninstallDocling = Unit<9>;
using Info = Unit<10>;
using Snapshot = Unit<11>;
struct Cli {
  FsPath path;  // written only when valid UTF-8
  cli::Command command;
};
using GetAccess = Unit<13>;
struct SetAccess {
  Access access;
};
using ListRoots = Unit<15>;
struct ListEntries {
  std::string path;
  std::optional<bool> folder_times;  // left out when unset
};
using SearchQuick = SearchArgs<17>;
using SearchEntries = SearchArgs<18>;
using ListFiles = Unit<19>;
using ReadDocument = PathArgs<20>;
struct PreviewPdfPage {
  std::string path;
  uint64_t index = 0;
};
using PreviewDocument = PathArgs<22>;
using ReadHelpDocument = PathArgs<23>;
struct SaveDocument {
  std::string path;
  std::string body;
  std::optional<std::string> expected_hash;
};
using GetChatImportFolder = Unit<25>;
using SetChatImportFolder = PathArgs<26>;
struct GetChatImportSchedule {
  ChatSource source = ChatSource::claude;
};
struct SaveChatImportSchedule {
  ChatSource source = ChatSource::claude;
  protocol::ChatImportSchedule schedule;
};
struct ListChatSessions {
  ChatSource source = ChatSource::claude;
  std::optional<std::string> source_root;  // unset: the service's own folder
  ChatListQuery query;
};
struct PreviewChatImport {
  ChatSource source = ChatSource::claude;
  std::string source_root;
  std::vector<std::string> paths;
  bool include_tools = false;
};
struct ImportChatSessions {
  ChatSource source = ChatSource::claude;
  std::string source_root;
  std::vector<ChatSession> sessions;
  bool include_tools = false;
};
using AddRoot = PathArgs<32>;
struct AddRootWithOptions {
  std::string path;
  FolderIndexOptions options;
};
using GetFolderIndexOptions = PathArgs<34>;
struct SaveFolderIndexOptions {
  std::string path;
  FolderIndexOptions options;
  bool rebuild = false;
};
using RemoveRoot = PathArgs<36>;
using TrashFolder = PathArgs<37>;
using RemovedDirectories = Unit<38>;
using RemoveIndexedFile = PathArgs<39>;
using RemovedFiles = Unit<40>;
using RestoreRemovedFile = PathArgs<41>;
using RefreshRoot = PathArgs<42>;
using ReindexAll = Unit<43>;
using RetryFailedIndexes = Unit<44>;
using ReindexFile = PathArgs<45>;
struct ImportFiles {
  std::string root;
  std::vector<std::string> paths;
};
using GetIndexStatus = Unit<47>;
using GetIndexHistory = Unit<48>;
struct GetIndexHistoryLog {
  int64_t id = 0;
};
struct SetConversionWorkers {
  uint64_t workers = 0;
};
struct AuthorizeIndexHistoryFile {
  int64_t id = 0;
  std::string path;
};
using ClearIndexHistory = Unit<52>;
struct SetIndexPaused {
  bool paused = false;
};
using RemoveAllRoots = Unit<54>;
struct PutDraft {
  Draft draft;
};
using ListDrafts = Unit<56>;
using DeleteDraft = PathArgs<57>;
using GetSettings = Unit<58>;
using RuntimeSchema = Unit<59>;
struct TestProxyConnection {
  ModelProxySettings proxy;
};
using MineruSchema = Unit<61>;
struct TestMineru {
  MineruConfig config;
  std::string key;
  std::optional<ModelProxySettings> model_proxy;
};
struct ClearMineruKey {
  MineruConfig config;
};
using RegisterDoclingComponent = PathArgs<64>;
// The keys travel here, beside the settings record, never inside it.
struct SaveSettings {
  protocol::Settings settings;
  std::string answer_key;
  std::string vux_key;
  std::string mineru_key;
  // Per tool-server id. Unset (null) differs from an empty map.
  std::optional<std::map<std::string, McpCredentials>> mcp_credentials;
};
struct ClearModelKey {
  std::string kind;  // which model; agreed with the service
};
struct TestModel {
  std::string kind;
  ModelConfig config;
  std::string key;
  std::optional<ModelProxySettings> model_proxy;
};
struct ListAnswerModels {
  ModelConfig config;
  std::string key;
  std::optional<ModelProxySettings> model_proxy;
};
struct TestMcp {
  McpServer server;
  std::optional<McpCredentials> credentials;
};
using ListConversations = Unit<70>;
using ClearConversations = Unit<71>;
using ClearAllData = Unit<72>;
struct EditConversation {
  std::string id;
  std::optional<std::string> title;
  std::optional<bool> deleted;
};
struct ReplaceMessages {
  std::string id;
  std::vector<Message> messages;
};
struct RunQuery {
  protocol::Query query;
};
struct FoldDocument {
  std::string id;
  protocol::FoldDocument document;
};
struct SummarizeSearch {
  std::string id;
  std::string question;
  std::vector<Candidate> results;
};
struct CancelQuery {
  std::string id;
};
struct ResolveToolApproval {
  std::string id;
  bool allow = false;
};
struct ExploreOverview {
  std::string scope;
  std::string query;
  std::vector<int64_t> visible;
};
struct ExploreGraph {
  std::string scope;
  std::string request_id;
};
struct ExploreNeighbors {
  std::string scope;
  int64_t center_id = 0;
  std::optional<std::string> snapshot;
  uint64_t offset = 0;
  std::string request_id;
};
struct ExploreEvidence {
  std::string scope;
  std::string snapshot;
  int64_t source = 0;
  int64_t target = 0;
};
using AuthorizePath = PathArgs<84>;
using LoadImage = PathArgs<85>;
struct SaveNote {
  std::string conversation_id;
  uint64_t message_index = 0;
  std::optional<std::string> target;
  std::optional<std::string> file_name;
  std::optional<std::string> expected_hash;
  bool remember = false;
};
struct ListNotes {
  std::optional<std::string> scope;
};
using GetNote = PathArgs<88>;
struct VerifyNotes {
  std::vector<std::string> paths;
};
using Shutdown = Unit<90>;

}  // namespace raz::protocol::op

namespace raz::protocol {

// In declaration order: the position is the variant index of the wire.
using Operation = std::variant<
    op::Api, op::OnlineImport, op::AgentArtifacts, op::DoclingStatus, op::InstallDocling,
    op::ImportDoclingComponent, op::InstallDoclingProfiles, op::InstallDoclingFromResource, op::CancelDoclingInstall,
    op::UninstallDocling, op::Info, op::Snapshot, op::Cli, op::GetAccess, op::SetAccess, op::ListRoots,
    op::ListEntries, op::SearchQuick, op::SearchEntries, op::ListFiles, op::ReadDocument, op::PreviewPdfPage,
    op::PreviewDocument, op::ReadHelpDocument, op::SaveDocument, op::GetChatImportFolder, op::SetChatImportFolder,
    op::GetChatImportSchedule, op::SaveChatImportSchedule, op::ListChatSessions, op::PreviewChatImport,
    op::ImportChatSessions, op::AddRoot, op::AddRootWithOptions, op::GetFolderIndexOptions,
    op::SaveFolderIndexOptions, op::RemoveRoot, op::TrashFolder, op::RemovedDirectories, op::RemoveIndexedFile,
    op::RemovedFiles, op::RestoreRemovedFile, op::RefreshRoot, op::ReindexAll, op::RetryFailedIndexes,
    op::ReindexFile, op::ImportFiles, op::GetIndexStatus, op::GetIndexHistory, op::GetIndexHistoryLog,
    op::SetConversionWorkers, op::AuthorizeIndexHistoryFile, op::ClearIndexHistory, op::SetIndexPaused,
    op::RemoveAllRoots, op::PutDraft, op::ListDrafts, op::DeleteDraft, op::GetSettings, op::RuntimeSchema,
    op::TestProxyConnection, op::MineruSchema, op::TestMineru, op::ClearMineruKey, op::RegisterDoclingComponent,
    op::SaveSettings, op::ClearModelKey, op::TestModel, op::ListAnswerModels, op::TestMcp, op::ListConversations,
    op::ClearConversations, op::ClearAllData, op::EditConversation, op::ReplaceMessages, op::RunQuery,
    op::FoldDocument, op::SummarizeSearch, op::CancelQuery, op::ResolveToolApproval, op::ExploreOverview,
    op::ExploreGraph, op::ExploreNeighbors, op::ExploreEvidence, op::AuthorizePath, op::LoadImage, op::SaveNote,
    op::ListNotes, op::GetNote, op::VerifyNotes, op::Shutdown>;

inline constexpr size_t kOperationCount = std::variant_size_v<Operation>;
static_assert(kOperationCount == 91);

// The operation's wire name ("run_query"), safe to log: it never shows an
// argument.
std::string_view operation_name(const Operation& op);

// ---------------------------------------------------------------------------
// Argument tables. Arguments are objects only: no array form.

struct OperationArgsDef {
  static constexpr bool object_only = true;
};

template <size_t P>
struct RecordDef<op::PathArgs<P>> : OperationArgsDef {
  static inline const auto fields = std::tuple{required("path", &op::PathArgs<P>::path)};
};
template <size_t P>
struct RecordDef<op::SearchArgs<P>> : OperationArgsDef {
  using A = op::SearchArgs<P>;
  static inline const auto fields = std::tuple{
      required("id", &A::id),
      required("query", &A::query),
      required("scope", &A::scope),
      required("page", &A::page).template as<UsizeCodec>(),
  };
};
template <>
struct RecordDef<op::Api> : OperationArgsDef {
  static inline const auto fields = std::tuple{required("action", &op::Api::action)};
};
template <>
struct RecordDef<op::OnlineImport> : OperationArgsDef {
  static inline const auto fields = std::tuple{required("action", &op::OnlineImport::action)};
};
template <>
struct RecordDef<op::AgentArtifacts> : OperationArgsDef {
  static inline const auto fields = std::tuple{required("action", &op::AgentArtifacts::action)};
};
template <>
struct RecordDef<op::Cli> : OperationArgsDef {
  static inline const auto fields = std::tuple{required("path", &op::Cli::path), required("command", &op::Cli::command)};
};
template <>
struct RecordDef<op::SetAccess> : OperationArgsDef {
  static inline const auto fields = std::tuple{required("access", &op::SetAccess::access)};
};
template <>
struct RecordDef<op::ListEntries> : OperationArgsDef {
  static inline const auto fields = std::tuple{
      required("path", &op::ListEntries::path),
      optional("folder_times", &op::ListEntries::folder_times).omit_if_unset(),
  };
};
template <>
struct RecordDef<op::PreviewPdfPage> : OperationArgsDef {
  static inline const auto fields = std::tuple{
      required("path", &op::PreviewPdfPage::path),
      required("index", &op::PreviewPdfPage::index).as<UsizeCodec>(),
  };
};
template <>
struct RecordDef<op::SaveDocument> : OperationArgsDef {
  static inline const auto fields = std::tuple{
      required("path", &op::SaveDocument::path),
      required("body", &op::SaveDocument::body),
      optional("expected_hash", &op::SaveDocument::expected_hash),
  };
};
template <>
struct RecordDef<op::GetChatImportSchedule> : OperationArgsDef {
  static inline const auto fields = std::tuple{required("source", &op::GetChatImportSchedule::source)};
};
template <>
struct RecordDef<op::SaveChatImportSchedule> : OperationArgsDef {
  static inline const auto fields = std::tuple{
      required("source", &op::SaveChatImportSchedule::source),
      required("schedule", &op::SaveChatImportSchedule::schedule),
  };
};
template <>
struct RecordDef<op::ListChatSessions> : OperationArgsDef {
  static inline const auto fields = std::tuple{
      required("source", &op::ListChatSessions::source),
      optional("source_root", &op::ListChatSessions::source_root),
      default_empty("query", &op::ListChatSessions::query),
  };
};
template <>
struct RecordDef<op::PreviewChatImport> : OperationArgsDef {
  static inline const auto fields = std::tuple{
      required("source", &op::PreviewChatImport::source),
      required("source_root", &op::PreviewChatImport::source_root),
      required("paths", &op::PreviewChatImport::paths),
      required("include_tools", &op::PreviewChatImport::include_tools),
  };
};
template <>
struct RecordDef<op::ImportChatSessions> : OperationArgsDef {
  static inline const auto fields = std::tuple{
      required("source", &op::ImportChatSessions::source),
      required("source_root", &op::ImportChatSessions::source_root),
      required("sessions", &op::ImportChatSessions::sessions),
      required("include_tools", &op::ImportChatSessions::include_tools),
  };
};
template <>
struct RecordDef<op::AddRootWithOptions> : OperationArgsDef {
  static inline const auto fields = std::tuple{
      required("path", &op::AddRootWithOptions::path),
      required("options", &op::AddRootWithOptions::options),
  };
};
template <>
struct RecordDef<op::SaveFolderIndexOptions> : OperationArgsDef {
  static inline const auto fields = std::tuple{
      required("path", &op::SaveFolderIndexOptions::path),
      required("options", &op::SaveFolderIndexOptions::options),
      required("rebuild", &op::SaveFolderIndexOptions::rebuild),
  };
};
template <>
struct RecordDef<op::ImportFiles> : OperationArgsDef {
  static inline const auto fields =
      std::tuple{required("root", &op::ImportFiles::root), required("paths", &op::ImportFiles::paths)};
};
template <>
struct RecordDef<op::GetIndexHistoryLog> : OperationArgsDef {
  static inline const auto fields = std::tuple{required("id", &op::GetIndexHistoryLog::id)};
};
template <>
struct RecordDef<op::SetConversionWorkers> : OperationArgsDef {
  static inline const auto fields =
      std::tuple{required("workers", &op::SetConversionWorkers::workers).as<UsizeCodec>()};
};
template <>
struct RecordDef<op::AuthorizeIndexHistoryFile> : OperationArgsDef {
  static inline const auto fields = std::tuple{
      required("id", &op::AuthorizeIndexHistoryFile::id),
      required("path", &op::AuthorizeIndexHistoryFile::path),
  };
};
template <>
struct RecordDef<op::SetIndexPaused> : OperationArgsDef {
  static inline const auto fields = std::tuple{required("paused", &op::SetIndexPaused::paused)};
};
template <>
struct RecordDef<op::PutDraft> : OperationArgsDef {
  static inline const auto fields = std::tuple{required("draft", &op::PutDraft::draft)};
};
template <>
struct RecordDef<op::TestProxyConnection> : OperationArgsDef {
  static inline const auto fields = std::tuple{required("proxy", &op::TestProxyConnection::proxy)};
};
template <>
struct RecordDef<op::TestMineru> : OperationArgsDef {
  static inline const auto fields = std::tuple{
      required("config", &op::TestMineru::config),
      required("key", &op::TestMineru::key),
      optional("model_proxy", &op::TestMineru::model_proxy),
  };
};
template <>
struct RecordDef<op::ClearMineruKey> : OperationArgsDef {
  static inline const auto fields = std::tuple{required("config", &op::ClearMineruKey::config)};
};
template <>
struct RecordDef<op::SaveSettings> : OperationArgsDef {
  static inline const auto fields = std::tuple{
      required("settings", &op::SaveSettings::settings),
      required("answer_key", &op::SaveSettings::answer_key),
      required("vux_key", &op::SaveSettings::vux_key),
      default_empty("mineru_key", &op::SaveSettings::mineru_key),
      optional("mcp_credentials", &op::SaveSettings::mcp_credentials),
  };
};
template <>
struct RecordDef<op::ClearModelKey> : OperationArgsDef {
  static inline const auto fields = std::tuple{required("kind", &op::ClearModelKey::kind)};
};
template <>
struct RecordDef<op::TestModel> : OperationArgsDef {
  static inline const auto fields = std::tuple{
      required("kind", &op::TestModel::kind),
      required("config", &op::TestModel::config),
      required("key", &op::TestModel::key),
      optional("model_proxy", &op::TestModel::model_proxy),
  };
};
template <>
struct RecordDef<op::ListAnswerModels> : OperationArgsDef {
  static inline const auto fields = std::tuple{
      required("config", &op::ListAnswerModels::config),
      required("key", &op::ListAnswerModels::key),
      optional("model_proxy", &op::ListAnswerModels::model_proxy),
  };
};
template <>
struct RecordDef<op::TestMcp> : OperationArgsDef {
  static inline const auto fields = std::tuple{
      required("server", &op::TestMcp::server),
      optional("credentials", &op::TestMcp::credentials),
  };
};
template <>
struct RecordDef<op::EditConversation> : OperationArgsDef {
  static inline const auto fields = std::tuple{
      required("id", &op::EditConversation::id),
      optional("title", &op::EditConversation::title),
      optional("deleted", &op::EditConversation::deleted),
  };
};
template <>
struct RecordDef<op::ReplaceMessages> : OperationArgsDef {
  static inline const auto fields =
      std::tuple{required("id", &op::ReplaceMessages::id), required("messages", &op::ReplaceMessages::messages)};
};
template <>
struct RecordDef<op::RunQuery> : OperationArgsDef {
  static inline const auto fields = std::tuple{required("query", &op::RunQuery::query)};
};
template <>
struct RecordDef<op::FoldDocument> : OperationArgsDef {
  static inline const auto fields =
      std::tuple{required("id", &op::FoldDocument::id), required("document", &op::FoldDocument::document)};
};
template <>
struct RecordDef<op::SummarizeSearch> : OperationArgsDef {
  static inline const auto fields = std::tuple{
      required("id", &op::SummarizeSearch::id),
      required("question", &op::SummarizeSearch::question),
      required("results", &op::SummarizeSearch::results),
  };
};
template <>
struct RecordDef<op::CancelQuery> : OperationArgsDef {
  static inline const auto fields = std::tuple{required("id", &op::CancelQuery::id)};
};
template <>
struct RecordDef<op::ResolveToolApproval> : OperationArgsDef {
  static inline const auto fields =
      std::tuple{required("id", &op::ResolveToolApproval::id), required("allow", &op::ResolveToolApproval::allow)};
};
template <>
struct RecordDef<op::ExploreOverview> : OperationArgsDef {
  static inline const auto fields = std::tuple{
      required("scope", &op::ExploreOverview::scope),
      required("query", &op::ExploreOverview::query),
      required("visible", &op::ExploreOverview::visible),
  };
};
template <>
struct RecordDef<op::ExploreGraph> : OperationArgsDef {
  static inline const auto fields = std::tuple{
      required("scope", &op::ExploreGraph::scope),
      required("request_id", &op::ExploreGraph::request_id),
  };
};
template <>
struct RecordDef<op::ExploreNeighbors> : OperationArgsDef {
  static inline const auto fields = std::tuple{
      required("scope", &op::ExploreNeighbors::scope),
      required("center_id", &op::ExploreNeighbors::center_id),
      optional("snapshot", &op::ExploreNeighbors::snapshot),
      required("offset", &op::ExploreNeighbors::offset).as<UsizeCodec>(),
      required("request_id", &op::ExploreNeighbors::request_id),
  };
};
template <>
struct RecordDef<op::ExploreEvidence> : OperationArgsDef {
  static inline const auto fields = std::tuple{
      required("scope", &op::ExploreEvidence::scope),
      required("snapshot", &op::ExploreEvidence::snapshot),
      required("source", &op::ExploreEvidence::source),
      required("target", &op::ExploreEvidence::target),
  };
};
template <>
struct RecordDef<op::SaveNote> : OperationArgsDef {
  static inline const auto fields = std::tuple{
      required("conversation_id", &op::SaveNote::conversation_id),
      required("message_index", &op::SaveNote::message_index).as<UsizeCodec>(),
      optional("target", &op::SaveNote::target),
      optional("file_name", &op::SaveNote::file_name),
      optional("expected_hash", &op::SaveNote::expected_hash),
      required("remember", &op::SaveNote::remember),
  };
};
template <>
struct RecordDef<op::ListNotes> : OperationArgsDef {
  static inline const auto fields = std::tuple{optional("scope", &op::ListNotes::scope)};
};
template <>
struct RecordDef<op::VerifyNotes> : OperationArgsDef {
  static inline const auto fields = std::tuple{required("paths", &op::VerifyNotes::paths)};
};

template <>
struct TaggedDef<Operation> {
  static constexpr std::string_view name = "Operation";
  static constexpr Tagging tagging = Tagging::adjacent;
  static constexpr std::string_view tag = "operation";
  static constexpr std::string_view content = "args";
  static constexpr std::array<Name<size_t>, 91> names{{
      {"api", 0},
      {"online_import", 1},
      {"agent_artifacts", 2},
      {"docling_status", 3},
      {"install_docling", 4},
      {"import_docling_component", 5},
      {"install_docling_profiles", 6},
      {"install_docling_from_resource", 7},
      {"cancel_docling_install", 8},
      {"uninstall_docling", 9},
      {"info", 10},
      {"snapshot", 11},
      {"cli", 12},
      {"get_access", 13},
      {"set_access", 14},
      {"list_roots", 15},
      {"list_entries", 16},
      {"search_quick", 17},
      {"search_entries", 18},
      {"list_files", 19},
      {"read_document", 20},
      {"preview_pdf_page", 21},
      {"preview_document", 22},
      {"read_help_document", 23},
      {"save_document", 24},
      {"get_chat_import_folder", 25},
      {"set_chat_import_folder", 26},
      {"get_chat_import_schedule", 27},
      {"save_chat_import_schedule", 28},
      {"list_chat_sessions", 29},
      {"preview_chat_import", 30},
      {"import_chat_sessions", 31},
      {"add_root", 32},
      {"add_root_with_options", 33},
      {"get_folder_index_options", 34},
      {"save_folder_index_options", 35},
      {"remove_root", 36},
      {"trash_folder", 37},
      {"removed_directories", 38},
      {"remove_indexed_file", 39},
      {"removed_files", 40},
      {"restore_removed_file", 41},
      {"refresh_root", 42},
      {"reindex_all", 43},
      {"retry_failed_indexes", 44},
      {"reindex_file", 45},
      {"import_files", 46},
      {"get_index_status", 47},
      {"get_index_history", 48},
      {"get_index_history_log", 49},
      {"set_conversion_workers", 50},
      {"authorize_index_history_file", 51},
      {"clear_index_history", 52},
      {"set_index_paused", 53},
      {"remove_all_roots", 54},
      {"put_draft", 55},
      {"list_drafts", 56},
      {"delete_draft", 57},
      {"get_settings", 58},
      {"runtime_schema", 59},
      {"test_proxy_connection", 60},
      {"mineru_schema", 61},
      {"test_mineru", 62},
      {"clear_mineru_key", 63},
      {"register_docling_component", 64},
      {"save_settings", 65},
      {"clear_model_key", 66},
      {"test_model", 67},
      {"list_answer_models", 68},
      {"test_mcp", 69},
      {"list_conversations", 70},
      {"clear_conversations", 71},
      {"clear_all_data", 72},
      {"edit_conversation", 73},
      {"replace_messages", 74},
      {"run_query", 75},
      {"fold_document", 76},
      {"summarize_search", 77},
      {"cancel_query", 78},
      {"resolve_tool_approval", 79},
      {"explore_overview", 80},
      {"explore_graph", 81},
      {"explore_neighbors", 82},
      {"explore_evidence", 83},
      {"authorize_path", 84},
      {"load_image", 85},
      {"save_note", 86},
      {"list_notes", 87},
      {"get_note", 88},
      {"verify_notes", 89},
      {"shutdown", 90},
  }};
};

// Operations carry keys and credentials: a reading error never shows the
// text of a secret member. Defined in operation.cpp, where the 91 variant
// readers are built once.
template <>
struct Codec<Operation> {
  static bool read(Element e, Operation& out, ReadCtx& c);
  static void write(const Operation& v, Writer& w);
};

}  // namespace raz::protocol
