// `Operation`: one request to the RAZ service, the action it names and that
// action's arguments. Written {"operation":NAME,"args":{...}}, or
// {"operation":NAME} for the 26 operations without arguments.
//
// Build one by naming its alternative:
//   Operation op = op::RunQuery{query};
//   Operation info = op::Info{};
//
// Each operation's facts stand with it, once: its wire name (`wire_name`),
// the kind of result the service answers it with (`Reply`, an alternative
// of `Output`) and, for one whose arguments hold keys, passwords, tokens or
// credentials, `carries_secrets = true` (a reading error then never shows a
// text met through an array position; left out, it is false); its
// arguments' field table follows below. The variant gives its index; the
// names table of the wire is made from the variant, so no list restates a
// position.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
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

// An operation's wire name as a template argument.
template <size_t N>
struct WireName {
  // Public, because a class type can serve as a template argument only when its members are
  // public. N counts the closing zero of the literal, so "info" gives N = 5.
  char text[N];
  // Left implicit so that a plain literal can stand as the argument, as in `Unit<"info",
  // output::Info>`: N is deduced from the literal. The characters must be copied, since a pointer
  // to a string literal is not allowed as a template argument.
  constexpr WireName(const char (&s)[N]) {
    // Copies the closing zero too, so no element stays unset. Two literals with the same text then
    // give equal values, and therefore the same template argument and the same type.
    for (size_t i = 0; i < N; ++i) text[i] = s[i];
  }
  // Drops the closing zero: "info" is held in 5 chars and viewed as 4. The view points into `text`
  // and is valid only as long as this object; called on a local WireName it must not outlive that
  // local.
  constexpr std::string_view view() const { return {text, N - 1}; }
};

// An operation without arguments; its name keeps it apart from the others.
template <WireName Name, class R>
struct Unit : UnitVariant {
  // `Name` is a template parameter object, which lives for the whole program, so this view into it
  // never dangles. The same holds for the two argument templates below.
  static constexpr std::string_view wire_name = Name.view();
  using Reply = R;
};

// The many operations whose only argument is a `path` text (any text: only
// the path of `cli` is a file-system path).
template <WireName Name, class R>
struct PathArgs {
  // The name is part of the type, so operations with the same field and the same reply stay
  // distinct variant alternatives: ReadDocument and PreviewDocument both hold a path and answer
  // with output::Document, yet differ as types. That is also why `std::get<op::ReadDocument>` is
  // unambiguous.
  static constexpr std::string_view wire_name = Name.view();
  using Reply = R;
  std::string path;
};

// Quick search and entry search take the same arguments.
template <WireName Name, class R>
struct SearchArgs {
  // As with PathArgs, the name separates the two operations, and here the reply type differs as
  // well. One field table further down serves both, so a field added here reaches quick search and
  // entry search together.
  static constexpr std::string_view wire_name = Name.view();
  using Reply = R;
  std::string id;
  std::string query;
  std::vector<std::string> scope;
  // Starts at zero for a value built in code. On the wire the table lists it as required, so this
  // default does not make the member optional for a sender.
  uint64_t page = 0;
};

// The three integration operations carry one action each.
struct Api {
  // Five operations share the reply kind output::Api: these three, runtime_schema and
  // mineru_schema. The reply kind alone therefore does not tell which of them was asked.
  static constexpr std::string_view wire_name = "api";
  using Reply = output::Api;
  api::ApiAction action;
};
struct OnlineImport {
  static constexpr std::string_view wire_name = "online_import";
  using Reply = output::Api;
  // The flag covers the whole operation, not single fields. OperationFacts finds it by this exact
  // spelling; under any other name it would still compile and the operation would count as having
  // no secrets.
  static constexpr bool carries_secrets = true;
  online_import::Action action;
};
struct AgentArtifacts {
  static constexpr std::string_view wire_name = "agent_artifacts";
  using Reply = output::Api;
  agent_artifacts::Action action;
};
using DoclingStatus = Unit<"docling_status", output::Docling>;
using InstallDocling = Unit<"install_docling", output::Docling>;
using ImportDoclingComponent = converter::ImportDoclingComponentArgs;
using InstallDoclingProfiles = converter::InstallDoclingProfilesArgs;
using InstallDoclingFromResource = converter::InstallDoclingFromResourceArgs;
using CancelDoclingInstall = Unit<"cancel_docling_install", output::Unit>;
using UninstallDocling = Unit<"uninstall_docling", output::Docling>;
using Info = Unit<"info", output::Info>;
using Snapshot = Unit<"snapshot", output::Snapshot>;
// Not a PathArgs, for two reasons: it has a second argument, and its path has the type FsPath
// instead of plain text.
struct Cli {
  static constexpr std::string_view wire_name = "cli";
  using Reply = output::Cli;
  static constexpr bool carries_secrets = true;
  FsPath path;  // written only when valid UTF-8
  cli::Command command;
};
using GetAccess = Unit<"get_access", output::Access>;
// Answers with the same kind as GetAccess, so a caller can handle the reply to a read and to a
// change in one place.
struct SetAccess {
  static constexpr std::string_view wire_name = "set_access";
  using Reply = output::Access;
  Access access;
};
using ListRoots = Unit<"list_roots", output::Roots>;
struct ListEntries {
  static constexpr std::string_view wire_name = "list_entries";
  using Reply = output::Entries;
  std::string path;
  // Three states: unset, false and true. It is the one optional argument in these tables marked
  // `omit_if_unset`, so a request that does not use it looks as if the member did not exist.
  std::optional<bool> folder_times;  // left out when unset
};
using SearchQuick = SearchArgs<"search_quick", output::QuickSearch>;
using SearchEntries = SearchArgs<"search_entries", output::EntrySearch>;
using ListFiles = Unit<"list_files", output::Files>;
using ReadDocument = PathArgs<"read_document", output::Document>;
// Written out instead of using PathArgs because of the page index; it also answers with
// output::Text, where the document operations answer with output::Document.
struct PreviewPdfPage {
  static constexpr std::string_view wire_name = "preview_pdf_page";
  using Reply = output::Text;
  std::string path;
  uint64_t index = 0;
};
using PreviewDocument = PathArgs<"preview_document", output::Document>;
using ReadHelpDocument = PathArgs<"read_help_document", output::Document>;
struct SaveDocument {
  static constexpr std::string_view wire_name = "save_document";
  using Reply = output::Document;
  std::string path;
  std::string body;
  // Unset and an empty text are different values here; leave it unset when there is no hash to
  // compare, rather than passing "".
  std::optional<std::string> expected_hash;
};
using GetChatImportFolder = Unit<"get_chat_import_folder", output::Text>;
using SetChatImportFolder = PathArgs<"set_chat_import_folder", output::Text>;
struct GetChatImportSchedule {
  static constexpr std::string_view wire_name = "get_chat_import_schedule";
  using Reply = output::ChatImportSchedule;
  // The initialiser keeps a default-built value from holding an indeterminate enum. It is no
  // default on the wire: the table lists `source` as required in each of the five chat operations
  // that carry it.
  ChatSource source = ChatSource::claude;
};
struct SaveChatImportSchedule {
  static constexpr std::string_view wire_name = "save_chat_import_schedule";
  using Reply = output::ChatImportSchedule;
  ChatSource source = ChatSource::claude;
  // The schedule record itself, not output::ChatImportSchedule, the reply kind that has the same
  // name in another namespace.
  protocol::ChatImportSchedule schedule;
};
struct ListChatSessions {
  static constexpr std::string_view wire_name = "list_chat_sessions";
  using Reply = output::ChatCatalog;
  ChatSource source = ChatSource::claude;
  std::optional<std::string> source_root;  // unset: the service's own folder
  // Listed with `default_empty`, not `required`, so the query is the lenient member here while
  // `source` must be given.
  ChatListQuery query;
};
// Takes the same source, source_root and include_tools as ImportChatSessions, but names the
// sessions by path. Here source_root is a plain text and has no unset state, unlike in
// ListChatSessions.
struct PreviewChatImport {
  static constexpr std::string_view wire_name = "preview_chat_import";
  using Reply = output::ChatPreview;
  ChatSource source = ChatSource::claude;
  std::string source_root;
  std::vector<std::string> paths;
  bool include_tools = false;
};
// Carries whole ChatSession records where the preview carries paths, so a caller cannot pass the
// preview's arguments on unchanged.
struct ImportChatSessions {
  static constexpr std::string_view wire_name = "import_chat_sessions";
  using Reply = output::ChatImports;
  ChatSource source = ChatSource::claude;
  std::string source_root;
  std::vector<ChatSession> sessions;
  bool include_tools = false;
};
using AddRoot = PathArgs<"add_root", output::Roots>;
// A separate operation beside AddRoot rather than an optional argument of it, so the arguments of
// `add_root` stay a lone path. Both answer with output::Roots, as do listing and removing roots.
struct AddRootWithOptions {
  static constexpr std::string_view wire_name = "add_root_with_options";
  using Reply = output::Roots;
  std::string path;
  FolderIndexOptions options;
};
using GetFolderIndexOptions = PathArgs<"get_folder_index_options", output::FolderIndexOptions>;
struct SaveFolderIndexOptions {
  static constexpr std::string_view wire_name = "save_folder_index_options";
  using Reply = output::FolderIndexOptions;
  std::string path;
  FolderIndexOptions options;
  // False unless set, so a value built without naming it asks for no rebuild. The wire still
  // requires the member to be present.
  bool rebuild = false;
};
using RemoveRoot = PathArgs<"remove_root", output::Roots>;
using TrashFolder = PathArgs<"trash_folder", output::Unit>;
using RemovedDirectories = Unit<"removed_directories", output::Strings>;
using RemoveIndexedFile = PathArgs<"remove_indexed_file", output::Unit>;
using RemovedFiles = Unit<"removed_files", output::Files>;
using RestoreRemovedFile = PathArgs<"restore_removed_file", output::Unit>;
using RefreshRoot = PathArgs<"refresh_root", output::Unit>;
using ReindexAll = Unit<"reindex_all", output::Unit>;
using RetryFailedIndexes = Unit<"retry_failed_indexes", output::Unit>;
using ReindexFile = PathArgs<"reindex_file", output::Unit>;
struct ImportFiles {
  static constexpr std::string_view wire_name = "import_files";
  using Reply = output::Strings;
  std::string root;
  std::vector<std::string> paths;
};
using GetIndexStatus = Unit<"get_index_status", output::IndexStatus>;
using GetIndexHistory = Unit<"get_index_history", output::IndexHistory>;
struct GetIndexHistoryLog {
  static constexpr std::string_view wire_name = "get_index_history_log";
  using Reply = output::IndexHistoryLog;
  // Ids are signed 64-bit numbers read by the codec of their type, while the uint64_t counts and
  // positions in this file name UsizeCodec in their tables. Keep to that split when adding a
  // number.
  int64_t id = 0;
};
struct SetConversionWorkers {
  static constexpr std::string_view wire_name = "set_conversion_workers";
  using Reply = output::Unit;
  uint64_t workers = 0;
};
// Pairs the path with a history id, where AuthorizePath takes a path alone.
struct AuthorizeIndexHistoryFile {
  static constexpr std::string_view wire_name = "authorize_index_history_file";
  using Reply = output::Text;  // the authorised path, as for authorize_path
  int64_t id = 0;
  std::string path;
};
using ClearIndexHistory = Unit<"clear_index_history", output::Unit>;
// One operation serves both directions: the bool is the state to set, not a toggle, so sending the
// same request twice asks for the same state.
struct SetIndexPaused {
  static constexpr std::string_view wire_name = "set_index_paused";
  using Reply = output::Unit;
  bool paused = false;
};
using RemoveAllRoots = Unit<"remove_all_roots", output::Roots>;
// The three draft operations share the reply output::Drafts, so one handler can take the answer
// after a put, a delete or a listing.
struct PutDraft {
  static constexpr std::string_view wire_name = "put_draft";
  using Reply = output::Drafts;
  Draft draft;
};
using ListDrafts = Unit<"list_drafts", output::Drafts>;
using DeleteDraft = PathArgs<"delete_draft", output::Drafts>;
using GetSettings = Unit<"get_settings", output::Settings>;
using RuntimeSchema = Unit<"runtime_schema", output::Api>;
struct TestProxyConnection {
  static constexpr std::string_view wire_name = "test_proxy_connection";
  using Reply = output::Text;
  // The proxy settings are the only argument here, so the flag shows that ModelProxySettings
  // counts as secret by itself. An operation that gains a proxy field needs the flag too.
  static constexpr bool carries_secrets = true;
  ModelProxySettings proxy;
};
using MineruSchema = Unit<"mineru_schema", output::Api>;
struct TestMineru {
  static constexpr std::string_view wire_name = "test_mineru";
  using Reply = output::Text;
  static constexpr bool carries_secrets = true;
  MineruConfig config;
  std::string key;
  std::optional<ModelProxySettings> model_proxy;
};
// Carries the config without the key or proxy that TestMineru has beside it, which is why it has
// no secrets flag. Adding either of those would call for one.
struct ClearMineruKey {
  static constexpr std::string_view wire_name = "clear_mineru_key";
  using Reply = output::Settings;
  MineruConfig config;
};
using RegisterDoclingComponent = PathArgs<"register_docling_component", output::Docling>;
// The keys travel here, beside the settings record, never inside it.
struct SaveSettings {
  static constexpr std::string_view wire_name = "save_settings";
  using Reply = output::Settings;
  static constexpr bool carries_secrets = true;
  // The qualified name means the settings record, not output::Settings, which is the reply kind
  // two lines up.
  protocol::Settings settings;
  std::string answer_key;
  std::string vux_key;
  std::string mineru_key;
  // Per tool-server id. Unset (null) differs from an empty map.
  std::optional<std::map<std::string, McpCredentials>> mcp_credentials;
};
// Names which key to clear and never holds the key itself, so it needs no secrets flag although it
// deals with keys.
struct ClearModelKey {
  static constexpr std::string_view wire_name = "clear_model_key";
  using Reply = output::Settings;
  std::string kind;  // which model; agreed with the service
};
struct TestModel {
  static constexpr std::string_view wire_name = "test_model";
  using Reply = output::Text;
  static constexpr bool carries_secrets = true;
  std::string kind;
  ModelConfig config;
  std::string key;
  std::optional<ModelProxySettings> model_proxy;
};
// The arguments of TestModel without `kind`; the reply is a list of texts instead of one.
struct ListAnswerModels {
  static constexpr std::string_view wire_name = "list_answer_models";
  using Reply = output::Strings;
  static constexpr bool carries_secrets = true;
  ModelConfig config;
  std::string key;
  std::optional<ModelProxySettings> model_proxy;
};
// Tests a single server, so the credentials are one optional record, not the map by server id that
// SaveSettings sends.
struct TestMcp {
  static constexpr std::string_view wire_name = "test_mcp";
  using Reply = output::McpTools;
  static constexpr bool carries_secrets = true;
  McpServer server;
  std::optional<McpCredentials> credentials;
};
using ListConversations = Unit<"list_conversations", output::Conversations>;
using ClearConversations = Unit<"clear_conversations", output::Unit>;
using ClearAllData = Unit<"clear_all_data", output::Unit>;
// The two optionals are independent: a request may set the title, the deleted state, both or
// neither. Check each with has_value and not by its content, since an empty title and `false` are
// values too.
struct EditConversation {
  static constexpr std::string_view wire_name = "edit_conversation";
  using Reply = output::Conversation;
  std::string id;
  std::optional<std::string> title;
  // `false` is a value to set and unset means nothing was said about it. Testing `*deleted` alone
  // would confuse the two, and reading it while unset is undefined.
  std::optional<bool> deleted;
};
struct ReplaceMessages {
  static constexpr std::string_view wire_name = "replace_messages";
  using Reply = output::Conversation;
  std::string id;
  std::vector<Message> messages;
};
struct RunQuery {
  static constexpr std::string_view wire_name = "run_query";
  using Reply = output::Query;
  // The record is nested under its own member and not spread into the arguments:
  // {"operation":"run_query","args":{"query":{"id":...}}}. The request's id is thus inside the
  // record, while FoldDocument and SummarizeSearch hold theirs beside the payload.
  protocol::Query query;
};
struct FoldDocument {
  static constexpr std::string_view wire_name = "fold_document";
  using Reply = output::DocumentFold;
  std::string id;
  // The qualification is needed: inside this struct a bare `FoldDocument` names the struct itself,
  // which is still incomplete here, so the member would not compile.
  protocol::FoldDocument document;
};
struct SummarizeSearch {
  static constexpr std::string_view wire_name = "summarize_search";
  using Reply = output::SearchSummary;
  std::string id;
  std::string question;
  std::vector<Candidate> results;
};
struct CancelQuery {
  static constexpr std::string_view wire_name = "cancel_query";
  using Reply = output::Unit;
  std::string id;
};
struct ResolveToolApproval {
  static constexpr std::string_view wire_name = "resolve_tool_approval";
  using Reply = output::Unit;
  std::string id;
  // Starts as false, so a value built without naming `allow` refuses the tool instead of granting
  // it.
  bool allow = false;
};
struct ExploreOverview {
  static constexpr std::string_view wire_name = "explore_overview";
  using Reply = output::Overview;
  std::string scope;
  std::string query;
  std::vector<int64_t> visible;
};
struct ExploreGraph {
  static constexpr std::string_view wire_name = "explore_graph";
  using Reply = output::Graph;
  std::string scope;
  std::string request_id;
};
// The snapshot is optional here but a required text in ExploreEvidence, so code that passes one on
// must handle the unset case first.
struct ExploreNeighbors {
  static constexpr std::string_view wire_name = "explore_neighbors";
  using Reply = output::Neighbors;
  std::string scope;
  int64_t center_id = 0;
  std::optional<std::string> snapshot;
  uint64_t offset = 0;
  std::string request_id;
};
struct ExploreEvidence {
  static constexpr std::string_view wire_name = "explore_evidence";
  using Reply = output::Evidence;
  std::string scope;
  std::string snapshot;
  // Both ends have the same type and follow each other, so swapping them in a positional
  // initialiser such as `{scope, snapshot, a, b}` still compiles. Designated initialisers avoid
  // that.
  int64_t source = 0;
  int64_t target = 0;
};
using AuthorizePath = PathArgs<"authorize_path", output::Text>;
using LoadImage = PathArgs<"load_image", output::Text>;
// The note's source is given by conversation id and message position. The three optionals are
// independent of each other, and an unset one differs from an empty text.
struct SaveNote {
  static constexpr std::string_view wire_name = "save_note";
  using Reply = output::Note;
  std::string conversation_id;
  uint64_t message_index = 0;
  std::optional<std::string> target;
  std::optional<std::string> file_name;
  std::optional<std::string> expected_hash;
  bool remember = false;
};
// Its only argument may be unset, yet it is a record with an `args` object and does not count
// among the operations without arguments.
struct ListNotes {
  static constexpr std::string_view wire_name = "list_notes";
  using Reply = output::Notes;
  std::optional<std::string> scope;
};
using GetNote = PathArgs<"get_note", output::Note>;
// Takes many paths in one request, where GetNote takes one; the replies differ in the same way,
// output::Notes against output::Note.
struct VerifyNotes {
  static constexpr std::string_view wire_name = "verify_notes";
  using Reply = output::Notes;
  std::vector<std::string> paths;
};
using Shutdown = Unit<"shutdown", output::Unit>;

}  // namespace raz::protocol::op

namespace raz::protocol {

// The wire facts of an operation type: its own members, or for the argument
// records it shares with the converter family, these below.
template <class Op>
struct OperationFacts {
  // Forwards to the operation's own members, so a type that lacks `wire_name` or `Reply` fails to
  // compile as soon as its facts are used, instead of getting a wrong name. Code that works over
  // the variant should ask OperationFacts and not the type, or it breaks on the three shared
  // records.
  static constexpr std::string_view wire_name = Op::wire_name;
  using Reply = typename Op::Reply;
  // Computed by a lambda called on the spot, because the member may not exist and a plain
  // initialiser could not choose between two expressions of which one is ill-formed.
  static constexpr bool carries_secrets = [] {
    // Op is a template parameter, so a missing member makes `requires` false instead of an error,
    // and `if constexpr` then drops the branch that names it. Info has no such member and gives
    // false; Cli has it and gives true. The value itself is returned, so an explicit `false` stays
    // false.
    if constexpr (requires { Op::carries_secrets; }) return Op::carries_secrets;
    else return false;
  }();
};
// The op name is an alias of a converter type, whose facts are stated here instead of in the
// struct. A specialisation must come before the first use of the facts, so it has to stay above
// the secrets table and the names table.
template <>
struct OperationFacts<op::ImportDoclingComponent> {
  static constexpr std::string_view wire_name = "import_docling_component";
  using Reply = output::Docling;
  // Must be written out: a specialisation replaces the whole primary template, so the fallback to
  // false does not reach it. The same goes for the two that follow.
  static constexpr bool carries_secrets = false;
};
// Keyed by the record type, so each shared record can stand for one operation only; aliasing a
// second operation to the same record would define these facts twice.
template <>
struct OperationFacts<op::InstallDoclingProfiles> {
  static constexpr std::string_view wire_name = "install_docling_profiles";
  using Reply = output::Docling;
  static constexpr bool carries_secrets = false;
};
// A fourth shared record would need the same three facts here, as well as its place in the
// variant.
template <>
struct OperationFacts<op::InstallDoclingFromResource> {
  static constexpr std::string_view wire_name = "install_docling_from_resource";
  using Reply = output::Docling;
  static constexpr bool carries_secrets = false;
};

// In declaration order: the position is the variant index of the wire.
using Operation = std::variant<
    op::Api, op::OnlineImport, op::AgentArtifacts, op::DoclingStatus, op::InstallDocling, op::ImportDoclingComponent,
    op::InstallDoclingProfiles, op::InstallDoclingFromResource, op::CancelDoclingInstall, op::UninstallDocling,
    op::Info, op::Snapshot, op::Cli, op::GetAccess, op::SetAccess, op::ListRoots, op::ListEntries, op::SearchQuick,
    op::SearchEntries, op::ListFiles, op::ReadDocument, op::PreviewPdfPage, op::PreviewDocument, op::ReadHelpDocument,
    op::SaveDocument, op::GetChatImportFolder, op::SetChatImportFolder, op::GetChatImportSchedule,
    op::SaveChatImportSchedule, op::ListChatSessions, op::PreviewChatImport, op::ImportChatSessions, op::AddRoot,
    op::AddRootWithOptions, op::GetFolderIndexOptions, op::SaveFolderIndexOptions, op::RemoveRoot, op::TrashFolder,
    op::RemovedDirectories, op::RemoveIndexedFile, op::RemovedFiles, op::RestoreRemovedFile, op::RefreshRoot,
    op::ReindexAll, op::RetryFailedIndexes, op::ReindexFile, op::ImportFiles, op::GetIndexStatus, op::GetIndexHistory,
    op::GetIndexHistoryLog, op::SetConversionWorkers, op::AuthorizeIndexHistoryFile, op::ClearIndexHistory,
    op::SetIndexPaused, op::RemoveAllRoots, op::PutDraft, op::ListDrafts, op::DeleteDraft, op::GetSettings,
    op::RuntimeSchema, op::TestProxyConnection, op::MineruSchema, op::TestMineru, op::ClearMineruKey,
    op::RegisterDoclingComponent, op::SaveSettings, op::ClearModelKey, op::TestModel, op::ListAnswerModels, op::TestMcp,
    op::ListConversations, op::ClearConversations, op::ClearAllData, op::EditConversation, op::ReplaceMessages,
    op::RunQuery, op::FoldDocument, op::SummarizeSearch, op::CancelQuery, op::ResolveToolApproval, op::ExploreOverview,
    op::ExploreGraph, op::ExploreNeighbors, op::ExploreEvidence, op::AuthorizePath, op::LoadImage, op::SaveNote,
    op::ListNotes, op::GetNote, op::VerifyNotes, op::Shutdown>;

// Taken from the variant, so the two index sequences below cover each alternative without a number
// to maintain.
inline constexpr size_t kOperationCount = std::variant_size_v<Operation>;
// Stops the build when an alternative is added or dropped by accident. The 91 are 26 units, 17
// path operations, 2 searches, 3 shared converter records and 43 structs of their own. Change the
// number together with the variant.
static_assert(kOperationCount == 91);

// The operation's wire name ("run_query"), safe to log: it never shows an
// argument.
std::string_view operation_name(const Operation& op);

// By variant index: whether the operation's arguments hold secrets.
inline constexpr auto kCarriesSecrets = []<size_t... I>(std::index_sequence<I...>) {
  return std::array<bool, kOperationCount>{
      OperationFacts<std::variant_alternative_t<I, Operation>>::carries_secrets...};
}
(std::make_index_sequence<kOperationCount>{});

// The index in `Output` of the result kind an operation is answered with.
size_t reply_index(const Operation& op);

// ---------------------------------------------------------------------------
// Argument tables. Arguments are objects only: no array form.

struct OperationArgsDef {
  // Each argument table below inherits this, so the rule is set in one place. A new table that
  // forgets the base would lose it without a compile error here.
  static constexpr bool object_only = true;
};

// One partial specialisation serves the 17 path operations, so a new alias of PathArgs needs no
// table. N is the whole wire name here, not a length as in WireName.
template <op::WireName N, class R>
struct RecordDef<op::PathArgs<N, R>> : OperationArgsDef {
  static constexpr auto fields = std::tuple{required("path", &op::PathArgs<N, R>::path)};
};
template <op::WireName N, class R>
struct RecordDef<op::SearchArgs<N, R>> : OperationArgsDef {
  using A = op::SearchArgs<N, R>;
  // A depends on the template parameters, so `template` before `as` is needed for the `<` to be
  // parsed as an argument list. The full specialisations below name concrete types and write
  // `.as<...>` without it.
  static constexpr auto fields = std::tuple{
      required("id", &A::id),
      required("query", &A::query),
      required("scope", &A::scope),
      required("page", &A::page).template as<UsizeCodec>(),
  };
};
// From here on there is one table per struct. The member text and the member pointer are paired by
// hand: a field added to a struct needs its entry here too, and a wrong pointer of the same type
// would still compile.
template <>
struct RecordDef<op::Api> : OperationArgsDef {
  static constexpr auto fields = std::tuple{required("action", &op::Api::action)};
};
// Nothing in the table marks the action as secret; that is known only through the struct's flag.
// The same is true of the other flagged operations.
template <>
struct RecordDef<op::OnlineImport> : OperationArgsDef {
  static constexpr auto fields = std::tuple{required("action", &op::OnlineImport::action)};
};
template <>
struct RecordDef<op::AgentArtifacts> : OperationArgsDef {
  static constexpr auto fields = std::tuple{required("action", &op::AgentArtifacts::action)};
};
template <>
struct RecordDef<op::Cli> : OperationArgsDef {
  static constexpr auto fields = std::tuple{required("path", &op::Cli::path), required("command", &op::Cli::command)};
};
template <>
struct RecordDef<op::SetAccess> : OperationArgsDef {
  static constexpr auto fields = std::tuple{required("access", &op::SetAccess::access)};
};
template <>
struct RecordDef<op::ListEntries> : OperationArgsDef {
  // The two modifiers work together: `optional` goes with the std::optional member, and
  // `omit_if_unset` leaves the key out. The other optional entries do not ask for the omission.
  static constexpr auto fields = std::tuple{
      required("path", &op::ListEntries::path),
      optional("folder_times", &op::ListEntries::folder_times).omit_if_unset(),
  };
};
template <>
struct RecordDef<op::PreviewPdfPage> : OperationArgsDef {
  static constexpr auto fields = std::tuple{
      required("path", &op::PreviewPdfPage::path),
      required("index", &op::PreviewPdfPage::index).as<UsizeCodec>(),
  };
};
template <>
struct RecordDef<op::SaveDocument> : OperationArgsDef {
  static constexpr auto fields = std::tuple{
      required("path", &op::SaveDocument::path),
      required("body", &op::SaveDocument::body),
      optional("expected_hash", &op::SaveDocument::expected_hash),
  };
};
template <>
struct RecordDef<op::GetChatImportSchedule> : OperationArgsDef {
  static constexpr auto fields = std::tuple{required("source", &op::GetChatImportSchedule::source)};
};
template <>
struct RecordDef<op::SaveChatImportSchedule> : OperationArgsDef {
  static constexpr auto fields = std::tuple{
      required("source", &op::SaveChatImportSchedule::source),
      required("schedule", &op::SaveChatImportSchedule::schedule),
  };
};
template <>
struct RecordDef<op::ListChatSessions> : OperationArgsDef {
  // Three kinds of entry side by side: `required` for the source, `optional` for a std::optional
  // member, and `default_empty` for a plain member that has no unset state of its own.
  static constexpr auto fields = std::tuple{
      required("source", &op::ListChatSessions::source),
      optional("source_root", &op::ListChatSessions::source_root),
      default_empty("query", &op::ListChatSessions::query),
  };
};
template <>
struct RecordDef<op::PreviewChatImport> : OperationArgsDef {
  static constexpr auto fields = std::tuple{
      required("source", &op::PreviewChatImport::source),
      required("source_root", &op::PreviewChatImport::source_root),
      required("paths", &op::PreviewChatImport::paths),
      required("include_tools", &op::PreviewChatImport::include_tools),
  };
};
template <>
struct RecordDef<op::ImportChatSessions> : OperationArgsDef {
  static constexpr auto fields = std::tuple{
      required("source", &op::ImportChatSessions::source),
      required("source_root", &op::ImportChatSessions::source_root),
      required("sessions", &op::ImportChatSessions::sessions),
      required("include_tools", &op::ImportChatSessions::include_tools),
  };
};
template <>
struct RecordDef<op::AddRootWithOptions> : OperationArgsDef {
  static constexpr auto fields = std::tuple{
      required("path", &op::AddRootWithOptions::path),
      required("options", &op::AddRootWithOptions::options),
  };
};
template <>
struct RecordDef<op::SaveFolderIndexOptions> : OperationArgsDef {
  static constexpr auto fields = std::tuple{
      required("path", &op::SaveFolderIndexOptions::path),
      required("options", &op::SaveFolderIndexOptions::options),
      required("rebuild", &op::SaveFolderIndexOptions::rebuild),
  };
};
template <>
struct RecordDef<op::ImportFiles> : OperationArgsDef {
  static constexpr auto fields =
      std::tuple{required("root", &op::ImportFiles::root), required("paths", &op::ImportFiles::paths)};
};
template <>
struct RecordDef<op::GetIndexHistoryLog> : OperationArgsDef {
  static constexpr auto fields = std::tuple{required("id", &op::GetIndexHistoryLog::id)};
};
template <>
struct RecordDef<op::SetConversionWorkers> : OperationArgsDef {
  static constexpr auto fields = std::tuple{required("workers", &op::SetConversionWorkers::workers).as<UsizeCodec>()};
};
template <>
struct RecordDef<op::AuthorizeIndexHistoryFile> : OperationArgsDef {
  static constexpr auto fields = std::tuple{
      required("id", &op::AuthorizeIndexHistoryFile::id),
      required("path", &op::AuthorizeIndexHistoryFile::path),
  };
};
template <>
struct RecordDef<op::SetIndexPaused> : OperationArgsDef {
  static constexpr auto fields = std::tuple{required("paused", &op::SetIndexPaused::paused)};
};
template <>
struct RecordDef<op::PutDraft> : OperationArgsDef {
  static constexpr auto fields = std::tuple{required("draft", &op::PutDraft::draft)};
};
template <>
struct RecordDef<op::TestProxyConnection> : OperationArgsDef {
  static constexpr auto fields = std::tuple{required("proxy", &op::TestProxyConnection::proxy)};
};
template <>
struct RecordDef<op::TestMineru> : OperationArgsDef {
  static constexpr auto fields = std::tuple{
      required("config", &op::TestMineru::config),
      required("key", &op::TestMineru::key),
      optional("model_proxy", &op::TestMineru::model_proxy),
  };
};
template <>
struct RecordDef<op::ClearMineruKey> : OperationArgsDef {
  static constexpr auto fields = std::tuple{required("config", &op::ClearMineruKey::config)};
};
template <>
struct RecordDef<op::SaveSettings> : OperationArgsDef {
  // The mineru key is the one key listed with `default_empty`; the other two are required. The map
  // stays `optional`, which keeps unset apart from an empty map, a difference `default_empty`
  // could not express.
  static constexpr auto fields = std::tuple{
      required("settings", &op::SaveSettings::settings),
      required("answer_key", &op::SaveSettings::answer_key),
      required("vux_key", &op::SaveSettings::vux_key),
      default_empty("mineru_key", &op::SaveSettings::mineru_key),
      optional("mcp_credentials", &op::SaveSettings::mcp_credentials),
  };
};
template <>
struct RecordDef<op::ClearModelKey> : OperationArgsDef {
  static constexpr auto fields = std::tuple{required("kind", &op::ClearModelKey::kind)};
};
template <>
struct RecordDef<op::TestModel> : OperationArgsDef {
  static constexpr auto fields = std::tuple{
      required("kind", &op::TestModel::kind),
      required("config", &op::TestModel::config),
      required("key", &op::TestModel::key),
      optional("model_proxy", &op::TestModel::model_proxy),
  };
};
template <>
struct RecordDef<op::ListAnswerModels> : OperationArgsDef {
  static constexpr auto fields = std::tuple{
      required("config", &op::ListAnswerModels::config),
      required("key", &op::ListAnswerModels::key),
      optional("model_proxy", &op::ListAnswerModels::model_proxy),
  };
};
template <>
struct RecordDef<op::TestMcp> : OperationArgsDef {
  // The server is required and the credentials are not, so a server without any can be tested by
  // leaving them unset.
  static constexpr auto fields = std::tuple{
      required("server", &op::TestMcp::server),
      optional("credentials", &op::TestMcp::credentials),
  };
};
template <>
struct RecordDef<op::EditConversation> : OperationArgsDef {
  static constexpr auto fields = std::tuple{
      required("id", &op::EditConversation::id),
      optional("title", &op::EditConversation::title),
      optional("deleted", &op::EditConversation::deleted),
  };
};
template <>
struct RecordDef<op::ReplaceMessages> : OperationArgsDef {
  static constexpr auto fields =
      std::tuple{required("id", &op::ReplaceMessages::id), required("messages", &op::ReplaceMessages::messages)};
};
template <>
struct RecordDef<op::RunQuery> : OperationArgsDef {
  static constexpr auto fields = std::tuple{required("query", &op::RunQuery::query)};
};
template <>
struct RecordDef<op::FoldDocument> : OperationArgsDef {
  static constexpr auto fields =
      std::tuple{required("id", &op::FoldDocument::id), required("document", &op::FoldDocument::document)};
};
template <>
struct RecordDef<op::SummarizeSearch> : OperationArgsDef {
  static constexpr auto fields = std::tuple{
      required("id", &op::SummarizeSearch::id),
      required("question", &op::SummarizeSearch::question),
      required("results", &op::SummarizeSearch::results),
  };
};
template <>
struct RecordDef<op::CancelQuery> : OperationArgsDef {
  static constexpr auto fields = std::tuple{required("id", &op::CancelQuery::id)};
};
template <>
struct RecordDef<op::ResolveToolApproval> : OperationArgsDef {
  static constexpr auto fields =
      std::tuple{required("id", &op::ResolveToolApproval::id), required("allow", &op::ResolveToolApproval::allow)};
};
template <>
struct RecordDef<op::ExploreOverview> : OperationArgsDef {
  static constexpr auto fields = std::tuple{
      required("scope", &op::ExploreOverview::scope),
      required("query", &op::ExploreOverview::query),
      required("visible", &op::ExploreOverview::visible),
  };
};
template <>
struct RecordDef<op::ExploreGraph> : OperationArgsDef {
  static constexpr auto fields = std::tuple{
      required("scope", &op::ExploreGraph::scope),
      required("request_id", &op::ExploreGraph::request_id),
  };
};
template <>
struct RecordDef<op::ExploreNeighbors> : OperationArgsDef {
  static constexpr auto fields = std::tuple{
      required("scope", &op::ExploreNeighbors::scope),
      required("center_id", &op::ExploreNeighbors::center_id),
      optional("snapshot", &op::ExploreNeighbors::snapshot),
      required("offset", &op::ExploreNeighbors::offset).as<UsizeCodec>(),
      required("request_id", &op::ExploreNeighbors::request_id),
  };
};
template <>
struct RecordDef<op::ExploreEvidence> : OperationArgsDef {
  // Source and target have the same type, so exchanging the two pointers would compile and
  // silently reverse the pair on the wire.
  static constexpr auto fields = std::tuple{
      required("scope", &op::ExploreEvidence::scope),
      required("snapshot", &op::ExploreEvidence::snapshot),
      required("source", &op::ExploreEvidence::source),
      required("target", &op::ExploreEvidence::target),
  };
};
template <>
struct RecordDef<op::SaveNote> : OperationArgsDef {
  // Only the position names a codec: it is a uint64_t, like the other counts and offsets. Both the
  // position and `remember` are required although the struct gives them defaults.
  static constexpr auto fields = std::tuple{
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
  // A table with one optional entry is not the same as no table: the operation keeps its argument
  // object even when no scope is set.
  static constexpr auto fields = std::tuple{optional("scope", &op::ListNotes::scope)};
};
template <>
struct RecordDef<op::VerifyNotes> : OperationArgsDef {
  static constexpr auto fields = std::tuple{required("paths", &op::VerifyNotes::paths)};
};

template <>
struct TaggedDef<Operation> {
  static constexpr std::string_view name = "Operation";
  // Adjacent tagging puts the name and the arguments in two sibling members: CancelQuery{"q1"} is
  // written {"operation":"cancel_query","args":{"id":"q1"}}. The two key texts below are part of
  // the wire format, so changing either breaks the other side.
  static constexpr Tagging tagging = Tagging::adjacent;
  static constexpr std::string_view tag = "operation";
  static constexpr std::string_view content = "args";
  // Pairs each wire name with its variant index, in index order and not sorted by text: entry 10
  // is {"info", 10}. Wire names must be unique, since a name has to lead to one index; nothing in
  // this expression checks that.
  static constexpr auto names = [] {
    return []<size_t... I>(std::index_sequence<I...>) {
      // The outer braces are for std::array, the next for the array inside it, and the innermost
      // build one Name per alternative. The facts come through OperationFacts because the three
      // converter records have no `wire_name` of their own.
      return std::array<Name<size_t>, sizeof...(I)>{
          {{OperationFacts<std::variant_alternative_t<I, Operation>>::wire_name, I}...}};
    }
    (std::make_index_sequence<kOperationCount>{});
  }();
};

// Operations carry keys and credentials: a reading error never shows the
// text of a secret member. Defined in operation.cpp, where the 91 variant
// readers are built once.
template <>
struct Codec<Operation> {
  // Declared here so that code including this header calls the one definition and does not build
  // the readers again. The result tells success, so check it before using `out`.
  static bool read(Element e, Operation& out, ReadCtx& c);
  // Follows the alternative held by `v`. Unlike the reader's error texts, the output contains the
  // arguments in full, keys included, so log `operation_name` instead of what this writes.
  static void write(const Operation& v, Writer& w);
};

}  // namespace raz::protocol
