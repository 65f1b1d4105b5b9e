// The library commands: files, documents, search, queries, conversations,
// notes, drafts, exploration, roots and indexing. Nearly all are relays:
// their payload arguments, in the order given here, are the members of the
// operation they send, and the service's answer is read by its result
// record and written again as the reply.
#include <cstdint>
#include <string>
#include <vector>

#include "protocol/wire/operation.h"
#include "src/app_state.h"
#include "src/dispatcher/area_tables.h"
#include "src/dispatcher/relay_body.h"
#include "src/library/file_commands.h"

namespace raz::app {

// Each row ties a command name to a handler and then to one source for each argument of that
// handler, so the order of the keys is part of the contract. `open_index_history_file`, for
// example, takes an `int64_t`, a string and the state, and its row supplies I64{"id"},
// Text{"path"} and `state` in that order. Neighbouring keys of one type need the most care:
// swapping "source" and "target" in `explore_evidence`, both I64, leaves the types as they were,
// so nothing fails to compile and the two values trade places in the operation.
std::vector<dispatch::Command> library_commands() {
  using namespace dispatch;
  namespace op = protocol::op;
  using Text = Key<std::string>;
  using OptText = OptionalKey<std::string>;
  using Flag = Key<bool>;
  using OptFlag = OptionalKey<bool>;
  using U64 = Key<uint64_t>;
  using I64 = Key<int64_t>;
  using Texts = Key<std::vector<std::string>>;
  // Closes the argument list of every row, including those with no payload key such as
  // `list_roots`. No AppState is needed to build the table: this object carries only a name, and
  // the handlers receive the state as a shared pointer when they run. Through it the hand-written
  // ones reach the desktop, the data directory and the service. They declare it as their last
  // parameter, as `reveal_path(path, state)` does, so a new handler that is a plain function has
  // to follow the same order to fit its row.
  const State<AppState> state{"state"};

  // A row takes one of two kinds of handler. RelayBody<op::X> suits a command that is one exchange
  // with the service; the four `library::` functions do further work on this side, such as opening
  // the path the service answered with. The command name and the operation name need not agree:
  // "get_service_info" sends `op::Info`. The key strings are the names the interface uses for its
  // arguments, so renaming one means changing its callers too. The key type sets the form
  // expected: "query" is plain text for `search_entries` but a whole `protocol::Query` record for
  // `run_query`. Being a braced list, the rows are copied into the vector, so Command has to stay
  // copyable.
  return {
      // Roots, entries, conversations, approvals, images and the service.
      async_command("list_roots", RelayBody<op::ListRoots>{}, state),
      async_command("list_entries", RelayBody<op::ListEntries>{}, Text{"path"}, OptFlag{"folderTimes"}, state),
      async_command("resolve_tool_approval", RelayBody<op::ResolveToolApproval>{}, Text{"id"}, Flag{"allow"}, state),
      async_command("list_conversations", RelayBody<op::ListConversations>{}, state),
      async_command("clear_conversations", RelayBody<op::ClearConversations>{}, state),
      async_command("clear_all_data", RelayBody<op::ClearAllData>{}, state),
      async_command("edit_conversation", RelayBody<op::EditConversation>{}, Text{"id"}, OptText{"title"},
                    OptFlag{"deleted"}, state),
      async_command("cancel_query", RelayBody<op::CancelQuery>{}, Text{"id"}, state),
      async_command("load_image", RelayBody<op::LoadImage>{}, Text{"path"}, state),
      async_command("get_service_info", RelayBody<op::Info>{}, state),

      // Whole records from the interface.
      async_command("replace_messages", RelayBody<op::ReplaceMessages>{}, Text{"id"},
                    Key<std::vector<protocol::Message>>{"messages"}, state),
      async_command("summarize_search", RelayBody<op::SummarizeSearch>{}, Text{"id"}, Text{"question"},
                    Key<std::vector<protocol::Candidate>>{"results"}, state),
      async_command("run_query", RelayBody<op::RunQuery>{}, Key<protocol::Query>{"query"}, state),
      async_command("fold_document", RelayBody<op::FoldDocument>{}, Text{"id"}, Key<protocol::FoldDocument>{"document"},
                    state),

      // Revealing and opening indexed files, once the service authorises them.
      async_command("reveal_path", library::reveal_path, Text{"path"}, state),
      async_command("open_source_file", library::open_source_file, Text{"path"}, state),
      async_command("reveal_docling_log", library::reveal_docling_log, state),

      // Search, files and documents.
      async_command("search_entries", RelayBody<op::SearchEntries>{}, Text{"id"}, Text{"query"}, Texts{"scope"},
                    U64{"page"}, state),
      async_command("search_quick", RelayBody<op::SearchQuick>{}, Text{"id"}, Text{"query"}, Texts{"scope"},
                    U64{"page"}, state),
      async_command("list_files", RelayBody<op::ListFiles>{}, state),
      async_command("read_document", RelayBody<op::ReadDocument>{}, Text{"path"}, state),
      async_command("preview_pdf_page", RelayBody<op::PreviewPdfPage>{}, Text{"path"}, U64{"index"}, state),
      async_command("preview_document", RelayBody<op::PreviewDocument>{}, Text{"path"}, state),
      async_command("read_help_document", RelayBody<op::ReadHelpDocument>{}, Text{"path"}, state),
      async_command("save_document", RelayBody<op::SaveDocument>{}, Text{"path"}, Text{"body"}, OptText{"expectedHash"},
                    state),

      // Notes and drafts.
      async_command("save_note", RelayBody<op::SaveNote>{}, Text{"conversationId"}, U64{"messageIndex"},
                    OptText{"target"}, OptText{"fileName"}, OptText{"expectedHash"}, Flag{"remember"}, state),
      async_command("list_notes", RelayBody<op::ListNotes>{}, OptText{"scope"}, state),
      async_command("get_note", RelayBody<op::GetNote>{}, Text{"path"}, state),
      async_command("verify_notes", RelayBody<op::VerifyNotes>{}, Texts{"paths"}, state),
      async_command("put_draft", RelayBody<op::PutDraft>{}, Key<protocol::Draft>{"draft"}, state),
      async_command("list_drafts", RelayBody<op::ListDrafts>{}, state),
      async_command("delete_draft", RelayBody<op::DeleteDraft>{}, Text{"path"}, state),

      // Roots and folder-index options.
      async_command("add_root", RelayBody<op::AddRoot>{}, Text{"path"}, state),
      async_command("add_root_with_options", RelayBody<op::AddRootWithOptions>{}, Text{"path"},
                    Key<protocol::FolderIndexOptions>{"options"}, state),
      async_command("get_folder_index_options", RelayBody<op::GetFolderIndexOptions>{}, Text{"path"}, state),
      async_command("save_folder_index_options", RelayBody<op::SaveFolderIndexOptions>{}, Text{"path"},
                    Key<protocol::FolderIndexOptions>{"options"}, Flag{"rebuild"}, state),
      async_command("remove_root", RelayBody<op::RemoveRoot>{}, Text{"path"}, state),
      async_command("trash_folder", RelayBody<op::TrashFolder>{}, Text{"path"}, state),
      async_command("list_removed_directories", RelayBody<op::RemovedDirectories>{}, state),
      async_command("refresh_root", RelayBody<op::RefreshRoot>{}, Text{"path"}, state),
      async_command("reindex_all", RelayBody<op::ReindexAll>{}, state),
      async_command("reindex_file", RelayBody<op::ReindexFile>{}, Text{"path"}, state),
      async_command("import_files", RelayBody<op::ImportFiles>{}, Text{"root"}, Texts{"paths"}, state),

      // Exploration.
      async_command("explore_overview", RelayBody<op::ExploreOverview>{}, Text{"scope"}, Text{"query"},
                    Key<std::vector<int64_t>>{"visible"}, state),
      async_command("explore_graph", RelayBody<op::ExploreGraph>{}, Text{"scope"}, Text{"requestId"}, state),
      async_command("explore_neighbors", RelayBody<op::ExploreNeighbors>{}, Text{"scope"}, I64{"centerId"},
                    OptText{"snapshot"}, U64{"offset"}, Text{"requestId"}, state),
      async_command("explore_evidence", RelayBody<op::ExploreEvidence>{}, Text{"scope"}, Text{"snapshot"},
                    I64{"source"}, I64{"target"}, state),

      // Index status and history.
      async_command("retry_failed_indexes", RelayBody<op::RetryFailedIndexes>{}, state),
      async_command("get_index_status", RelayBody<op::GetIndexStatus>{}, state),
      async_command("get_index_history", RelayBody<op::GetIndexHistory>{}, state),
      async_command("get_index_history_log", RelayBody<op::GetIndexHistoryLog>{}, I64{"id"}, state),
      async_command("set_conversion_workers", RelayBody<op::SetConversionWorkers>{}, U64{"workers"}, state),
      async_command("open_index_history_file", library::open_index_history_file, I64{"id"}, Text{"path"}, state),
      async_command("clear_index_history", RelayBody<op::ClearIndexHistory>{}, state),
      async_command("set_index_paused", RelayBody<op::SetIndexPaused>{}, Flag{"paused"}, state),
      async_command("remove_all_roots", RelayBody<op::RemoveAllRoots>{}, state),
  };
}

}  // namespace raz::app
