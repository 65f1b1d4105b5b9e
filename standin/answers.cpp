/*
 * Turns a protocol operation into its reply, working on the store and on the files below the
 * library's roots. `answer` offers an operation to the settings area and to the integrations
 * first, and visits it here only when neither settles it. The predicates sort operations by what
 * they touch, so that a caller can decide where and in what order to run them. `prepare` can do a
 * query's walk of the roots beforehand, and `answer` then takes the passages from it. Work that
 * copies files leaves a mark in the store while it runs, which `finish_interrupted_copies` reads
 * afterwards.
 */
#include "standin/answers.h"

#include <array>
#include <chrono>
#include <sstream>
#include <utility>

#include "base/atomic_file.h"
#include "standin/data_dir.h"
#include "standin/integrations.h"
#include "standin/knowledge.h"
#include "standin/library.h"
#include "standin/library_files.h"
#include "standin/pdf_page.h"
#include "standin/settings.h"

namespace raz::standin {
namespace op = protocol::op;
namespace out = protocol::output;
using protocol::Output;

namespace {

// A default value of an operation's result kind; every default is a valid
// result.
template <class Op>
Output empty_output() {
  using Reply = typename protocol::OperationFacts<Op>::Reply;
  // A raw JSON reply must hold text that parses, so it carries the literal null. The other kinds
  // are value-initialised in place, picked by type.
  if constexpr (std::is_same_v<Reply, out::Api>) return out::Api{protocol::RawJson{"null"}};
  else return Output(std::in_place_type<Reply>);
}

// Wall-clock time, for the times kept in the store; durations are measured with the steady clock
// instead.
int64_t now_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Takes at most 16 characters of a token, so "conversation-" gives an id of up to 29. When no
// token can be made, the clock's seconds stand in and an id still comes out.
std::string new_id(std::string_view prefix) {
  auto token = new_token();
  return std::string(prefix) + (token ? token->substr(0, 16) : std::to_string(now_seconds()));
}

std::vector<std::string> words_of(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

// Four separate reads of the store; the first that fails ends the snapshot with its error, so a
// partly filled one is never returned.
base::Result<protocol::Snapshot> snapshot(Store& store) {
  protocol::Snapshot s;
  s.roots = RAZ_TRY(store.roots());
  s.settings = RAZ_TRY(store.settings());
  s.conversations = RAZ_TRY(store.conversations());
  s.drafts = RAZ_TRY(store.drafts());
  return s;
}

// The passages a question finds by walking the roots (the long part of it).
std::vector<protocol::Candidate> passages_for(const protocol::Query& q, const std::vector<protocol::Root>& roots) {
  // Both `prepare` and `run_query` come through here, so passages found ahead are searched for in
  // the same way as those found while answering.
  return find_passages(terms_of(q.question), q.scope, roots, 5);
}

// A query is answered from nothing: no index stands behind the stand-in.
// It is recorded in its conversation so that conversations have state.
base::Result<protocol::QueryOutput> run_query(const protocol::Query& q, Store& store, const Prepared* prepared) {
  // The steady clock keeps a change of the system time from making the difference negative, which
  // the cast to an unsigned count would turn into a huge number. A walk done earlier by `prepare`
  // is not in this time.
  auto started = std::chrono::steady_clock::now();
  auto terms = terms_of(q.question);
  // Needs both a `Prepared` and passages in it; otherwise the roots are walked now. The prepared
  // passages are copied, as they belong to the caller.
  auto passages = prepared && prepared->passages ? *prepared->passages : passages_for(q, RAZ_TRY(store.roots()));
  protocol::Conversation conv;
  // An id that the store does not know is no error: the empty conversation takes that id and is
  // stored under it below.
  if (q.conversation_id) {
    auto found = RAZ_TRY(store.conversation(*q.conversation_id));
    if (found) conv = std::move(*found);
    conv.id = *q.conversation_id;
  } else {
    conv.id = new_id("conversation-");
  }
  // The first question names the conversation; a title already there, such as one set by
  // EditConversation, stays.
  if (conv.title.empty()) conv.title = q.question;
  // Asking again from an earlier point drops that message and all after it. With 5 messages and
  // `replace_from` 2, messages 0 and 1 stay and the new one gets index 2. An index at or past the
  // end drops nothing, so the message is simply appended.
  if (q.replace_from && *q.replace_from < conv.messages.size())
    conv.messages.resize(static_cast<size_t>(*q.replace_from));
  protocol::Message m;
  m.created_at = now_seconds();
  m.question = q.question;
  bool search_only = q.kind == "search";
  // A plain search keeps its passages but has no answer text, and the settings are then not read
  // for the language.
  m.answer = search_only ? "" : answer_from(q.question, passages, RAZ_TRY(store.settings()).language);
  // Copied, not moved: the same passages also go into the output at the end.
  m.evidence = passages;
  m.retrieval_question = q.question;
  m.model = q.model;
  m.scope = q.scope;
  m.references = q.references;
  // The images asked about, stored by the desktop in the data directory.
  for (const auto& image : q.images)
    m.images.push_back({image, image, 0, 0, (store.directory() / "chat-images" / image).string()});
  m.status = "done";
  conv.messages.push_back(std::move(m));
  conv.updated = now_seconds();
  // Stored before the output is built, so a query whose message could not be recorded fails as a
  // whole. `conv` is moved away only after this.
  RAZ_TRY_VOID(store.put_conversation(conv));
  protocol::QueryOutput o;
  o.terms = std::move(terms);
  o.results = std::move(passages);
  o.elapsed_ms = static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count());
  o.conversation = std::move(conv);
  return o;
}

constexpr std::string_view kNotesFolder = "notes";

// Whether indexing is paused: the service's own state, kept across restarts.
constexpr std::string_view kIndexPausedKey = "index_paused";

// Only the paused flag is set here; the other fields keep their defaults. A key that was never
// written does not equal "true", so indexing counts as running.
base::Result<protocol::IndexStatus> index_status(Store& store) {
  protocol::IndexStatus s;
  auto paused = RAZ_TRY(store.state_value(std::string(kIndexPausedKey)));
  s.paused = paused == "true";
  return s;
}

// The folder a copy is being written into (a root an import fills, the
// trash's records), kept while the work lasts: the start after a kill
// removes what that copy left there, and looks nowhere else.
constexpr std::string_view kCopiesUnderWayKey = "copies_under_way";

// Runs `work` between setting and clearing the mark and returns its result, failed or not. If the
// mark cannot be set, the work does not start, so `Work` must return a result type that can carry
// that error. There is a single mark, so a second copy begun before the first ends would overwrite
// it.
template <class Work>
auto copying_into(Store& store, const std::string& folder, Work work) -> decltype(work()) {
  RAZ_TRY_VOID(store.set_state_value(std::string(kCopiesUnderWayKey), folder));
  auto done = work();
  // A mark left by a failed clearing only makes the next start look there.
  (void)store.set_state_value(std::string(kCopiesUnderWayKey), "");
  return done;
}

// Moves a folder of the library to the trash; the roots at or below it go
// with it. A stop after the move and before the roots are forgotten leaves
// roots whose folder is gone, which every walk passes over.
base::Result<void> trash_library_folder(const std::string& path, Store& store) {
  // Read before the move, because both the move and the clean-up after it need the roots as they
  // were.
  auto roots = RAZ_TRY(store.roots());
  const auto trash = RAZ_TRY(home_trash());
  // The mark names the trash's "info" folder, not the folder being moved: that is where the
  // records are written.
  auto trashed =
      RAZ_TRY(copying_into(store, (trash / "info").string(), [&] { return trash_folder(path, roots, trash); }));
  // Compares with the path `trash_folder` gave back, not with the one asked for. An error here
  // comes after the move, so the folder is in the trash already when the caller sees it.
  for (const auto& r : roots)
    if (at_or_inside(r.path, trashed)) RAZ_TRY_VOID(store.remove_root(r.path));
  return {};
}

// The note's own file: its question as the heading, then the answer.
std::string note_text(const protocol::Message& m) {
  std::string text = "# " + m.question + "\n\n" + m.answer;
  // The file ends in a line break without gaining a second one: question "Q" and answer "A" give
  // "# Q", a blank line and "A" with its break. An empty answer adds nothing, as the heading's
  // blank line already ends the text.
  if (!text.ends_with("\n")) text += "\n";
  return text;
}

// Saves the answer of one message as a Markdown file and keeps the note:
// its summary and every passage the answer rests on. The file goes into
// the folder asked for, which must lie in a root, or else into the
// service's own notes folder. The file is written first: a stop between
// the two steps leaves a file that no note names, never a note without
// its file.
base::Result<protocol::NoteDetail> save_note(const op::SaveNote& a, Store& store) {
  auto conv = RAZ_TRY(store.conversation(a.conversation_id));
  // The order matters: `conv` may be empty and is looked into only after the first test. An
  // unknown conversation and an index past its last message give the same error.
  if (!conv || a.message_index >= conv->messages.size()) return base::fail("找不到要保存的消息");
  // A reference into `conv`, which must stay alive and unchanged until the note is built.
  const auto& m = conv->messages[static_cast<size_t>(a.message_index)];
  // The name is one file name inside the target folder, whatever it holds.
  std::string name = safe_file_name(a.file_name, conv->id + "-" + std::to_string(a.message_index) + ".md");
  std::filesystem::path folder;
  if (a.target) {
    // Normalised before the test against the roots, so ".." parts are worked out first:
    // "/lib/../other" is judged as "/other". A relative path is refused, since its meaning would
    // hang on the working directory.
    folder = std::filesystem::path(*a.target).lexically_normal();
    if (!folder.is_absolute() || !root_containing(folder.string(), RAZ_TRY(store.roots())))
      return base::fail("路径不在知识库中：" + *a.target);
  } else {
    folder = store.directory() / kNotesFolder;
    std::error_code ec;
    // Makes one level only, so the data directory must exist. A folder already there is the usual
    // case and no error.
    std::filesystem::create_directory(folder, ec);
    if (ec && !std::filesystem::is_directory(folder)) return base::fail("无法创建笔记文件夹：" + folder.string());
    // Gives the folder to its owner alone, also when it existed before. A failure is left in `ec`
    // and does not stop the save.
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all, ec);
  }
  const auto path = (folder / name).string();
  // A file changed since it was read is not written over.
  if (a.expected_hash) {
    // The hash is compared only when the read succeeds, so a name with no file behind it yet does
    // not count as changed. The read is given a limit of 64 MiB (64 << 20 = 67,108,864 bytes).
    if (auto on_disk = read_text(path, std::uintmax_t{64} << 20); on_disk && sha256_hex(*on_disk) != *a.expected_hash)
      return base::fail("文件已在磁盘上改动，未覆盖：" + path);
  }
  // A file in a folder the user chose is readable by others like an ordinary document (0644); one
  // in the service's own folder is for its owner only (0600).
  RAZ_TRY_VOID(base::write_file_atomically(path, note_text(m), a.target ? 0644 : 0600));

  protocol::NoteDetail n;
  // The path is also the key: GetNote, VerifyNotes and `read_any_document` look a note up by it.
  n.summary.path = path;
  n.summary.title = m.question;
  n.summary.question = m.question;
  n.summary.asked_at = m.created_at;
  n.summary.model = m.model;
  n.summary.scope = m.scope;
  n.summary.state = protocol::NoteState::intact;
  n.summary.source_count = m.evidence.size();
  for (const auto& c : m.evidence) {
    protocol::NoteSourceStatus s;
    // Numbers the sources from 1: the list is still empty when the first is made, so it gets 0 +
    // 1.
    s.source.id = n.sources.size() + 1;
    s.source.path = c.path;
    s.source.hash = c.hash;
    // Only the first range of a passage is kept. A passage without ranges leaves the byte fields
    // at their defaults and is placed by its lines alone.
    if (!c.source_ranges.empty()) {
      s.source.start_byte = c.source_ranges.front().first;
      s.source.end_byte = c.source_ranges.front().second;
    }
    s.source.start_line = c.start_line;
    s.source.end_line = c.end_line;
    s.source.text = c.content;
    s.state = protocol::NoteState::intact;
    n.sources.push_back(std::move(s));
  }
  RAZ_TRY_VOID(store.put_note(n));
  return n;
}

// A document is read from a root, or it is a note the service saved.
base::Result<protocol::Document> read_any_document(const std::string& path, Store& store) {
  auto roots = RAZ_TRY(store.roots());
  // The roots come first; the store is asked for a note only when no root contains the path. A
  // path that is neither goes on to `read_document` with the real roots, which decides on it.
  if (!root_containing(path, roots) && RAZ_TRY(store.note(path))) {
    auto folder = std::filesystem::path(path).parent_path().string();
    // A note may lie outside every root, so its own folder is passed as the only root for this one
    // read. The store's list of roots is not changed.
    return read_document(path, {protocol::Root{folder, "", "", 0, std::nullopt}});
  }
  return read_document(path, roots);
}

}  // namespace

// Finds the name by matching the operation's reply index against the values of the output names.
// Empty when no name has that index.
std::string_view answer_kind(const protocol::Operation& op) {
  for (const auto& n : protocol::TaggedDef<Output>::names)
    if (n.value == protocol::reply_index(op)) return n.name;
  return {};
}

namespace {

// True when the operation holds one of the listed types. The fold stops at the first match, and a
// type that is no alternative of the operation does not compile.
template <class... Ops>
bool one_of(const protocol::Operation& op) {
  return (std::holds_alternative<Ops>(op) || ...);
}

}  // namespace

// Shutdown is named here and not among the reads of `changes_state`, so both predicates hold for
// it and the order in which a caller asks them matters.
bool answered_on_the_loop(const protocol::Operation& op) {
  return one_of<op::Info, op::CancelQuery, op::ResolveToolApproval, op::Shutdown>(op);
}

// Every operation not named here counts as a change: an operation added
// later is kept in order until it is known to only read.
bool changes_state(const protocol::Operation& op) {
  // RunQuery is left out on purpose of the rule above: it looks like a read, but `run_query`
  // stores a message in the conversation.
  return !one_of<op::Info, op::Snapshot, op::GetAccess, op::ListRoots, op::ListEntries, op::SearchQuick,
                 op::SearchEntries, op::ListFiles, op::ReadDocument, op::PreviewPdfPage, op::PreviewDocument,
                 op::ReadHelpDocument, op::GetChatImportFolder, op::GetChatImportSchedule, op::ListChatSessions,
                 op::PreviewChatImport, op::GetFolderIndexOptions, op::GetIndexStatus, op::GetIndexHistory,
                 op::GetIndexHistoryLog, op::AuthorizeIndexHistoryFile, op::ListDrafts, op::GetSettings,
                 op::RuntimeSchema, op::TestProxyConnection, op::MineruSchema, op::TestMineru, op::TestModel,
                 op::ListAnswerModels, op::TestMcp, op::ListConversations, op::FoldDocument, op::SummarizeSearch,
                 op::CancelQuery, op::ResolveToolApproval, op::ExploreOverview, op::ExploreGraph, op::ExploreNeighbors,
                 op::ExploreEvidence, op::AuthorizePath, op::LoadImage, op::ListNotes, op::GetNote, op::VerifyNotes,
                 op::DoclingStatus>(op);
}

// Not the opposite of `changes_state`: AddRoot, AddRootWithOptions, RemoveRoot and RunQuery
// satisfy both, as they walk the files and also write to the store.
bool reads_the_library(const protocol::Operation& op) {
  // The roots' answers count every root's files.
  return one_of<op::ExploreOverview, op::ExploreGraph, op::ExploreNeighbors, op::ExploreEvidence, op::SearchQuick,
                op::SearchEntries, op::ListFiles, op::ListEntries, op::ReadDocument, op::PreviewPdfPage,
                op::PreviewDocument, op::ListRoots, op::AddRoot, op::AddRootWithOptions, op::RemoveRoot, op::RunQuery>(
      op);
}

// Only reads, so it can run ahead of the answer without leaving anything behind. For operations
// other than RunQuery the result stays empty.
base::Result<Prepared> prepare(const protocol::Operation& operation, Store& store) {
  Prepared p;
  if (const auto* q = std::get_if<op::RunQuery>(&operation))
    p.passages = passages_for(q->query, RAZ_TRY(store.roots()));
  return p;
}

// `stop` and `prepared` may both be null: the graph is then built without a stop flag and a query
// finds its passages itself.
base::Result<Answer> answer(const protocol::Operation& operation, Store& store, const protocol::ServiceInfo& info,
                            const std::atomic<bool>* stop, const Prepared* prepared) {
  // A filled value means the area took the operation, even when it holds an error, so a failure
  // there is returned and not tried again below. An operation settled here or on the next line
  // never reaches the visitor.
  if (auto settled = answer_settings_area(operation, store)) return std::move(*settled);
  if (auto settled = answer_integrations(operation, store)) return std::move(*settled);
  // The explicit return type lets RAZ_TRY leave any branch with an error. Of the two flags after
  // the output, the first is set by branches that change roots, drafts, conversations, notes or
  // documents, the second by those that change access, settings or keys.
  auto visitor = [&]<class T>(const T& a) -> base::Result<Answer> {
    if constexpr (std::is_same_v<T, op::Info>) {
      return Answer{out::Info{info}};
    } else if constexpr (std::is_same_v<T, op::Snapshot>) {
      return Answer{out::Snapshot{RAZ_TRY(snapshot(store))}};
    } else if constexpr (std::is_same_v<T, op::GetAccess>) {
      return Answer{out::Access{{RAZ_TRY(store.access())}}};
    } else if constexpr (std::is_same_v<T, op::SetAccess>) {
      RAZ_TRY_VOID(store.set_access(a.access.enabled));
      return Answer{out::Access{a.access}, false, true};
    } else if constexpr (std::is_same_v<T, op::ListRoots>) {
      return Answer{out::Roots{with_counts(RAZ_TRY(store.roots()))}};
    } else if constexpr (std::is_same_v<T, op::AddRoot>) {
      // Checked before anything is written, so a refused path leaves the store as it was.
      RAZ_TRY_VOID(check_new_root(a.path, RAZ_TRY(store.roots())));
      RAZ_TRY_VOID(store.add_root(a.path, std::nullopt));
      // The roots are read again after the change, so the reply shows what the store now holds.
      return Answer{out::Roots{with_counts(RAZ_TRY(store.roots()))}, true};
    } else if constexpr (std::is_same_v<T, op::AddRootWithOptions>) {
      RAZ_TRY_VOID(check_new_root(a.path, RAZ_TRY(store.roots())));
      RAZ_TRY_VOID(store.add_root(a.path, a.options));
      return Answer{out::Roots{with_counts(RAZ_TRY(store.roots()))}, true};
    } else if constexpr (std::is_same_v<T, op::GetFolderIndexOptions>) {
      return Answer{out::FolderIndexOptions{RAZ_TRY(store.root_options(a.path))}};
    } else if constexpr (std::is_same_v<T, op::SaveFolderIndexOptions>) {
      RAZ_TRY_VOID(store.save_root_options(a.path, a.options));
      return Answer{out::FolderIndexOptions{a.options}, true};
    } else if constexpr (std::is_same_v<T, op::RemoveRoot>) {
      RAZ_TRY_VOID(store.remove_root(a.path));
      return Answer{out::Roots{with_counts(RAZ_TRY(store.roots()))}, true};
    } else if constexpr (std::is_same_v<T, op::TrashFolder>) {
      RAZ_TRY_VOID(trash_library_folder(a.path, store));
      return Answer{out::Unit{}, true};
    } else if constexpr (std::is_same_v<T, op::ImportFiles>) {
      auto roots = RAZ_TRY(store.roots());
      // The mark names the root being filled. The roots are read before it is set, so a failure to
      // read them leaves no mark.
      auto placed = RAZ_TRY(copying_into(store, a.root, [&] { return import_files(a.root, a.paths, roots); }));
      return Answer{out::Strings{std::move(placed)}, true};
    } else if constexpr (std::is_same_v<T, op::SetIndexPaused>) {
      RAZ_TRY_VOID(store.set_state_value(std::string(kIndexPausedKey), a.paused ? "true" : "false"));
      return Answer{out::Unit{}};
    } else if constexpr (std::is_same_v<T, op::GetIndexStatus>) {
      return Answer{out::IndexStatus{RAZ_TRY(index_status(store))}};
    } else if constexpr (std::is_same_v<T, op::RemoveAllRoots>) {
      RAZ_TRY_VOID(store.remove_all_roots());
      return Answer{out::Roots{}, true};
    } else if constexpr (std::is_same_v<T, op::PutDraft>) {
      protocol::Draft d = a.draft;
      // Set on a copy, as the operation itself is const. DeleteDraft later names the draft by its
      // path.
      d.path = draft_path(d);
      RAZ_TRY_VOID(store.put_draft(std::move(d)));
      return Answer{out::Drafts{RAZ_TRY(store.drafts())}, true};
    } else if constexpr (std::is_same_v<T, op::ListDrafts>) {
      return Answer{out::Drafts{RAZ_TRY(store.drafts())}};
    } else if constexpr (std::is_same_v<T, op::DeleteDraft>) {
      RAZ_TRY_VOID(store.delete_draft(a.path));
      return Answer{out::Drafts{RAZ_TRY(store.drafts())}, true};
    } else if constexpr (std::is_same_v<T, op::GetSettings>) {
      return Answer{out::Settings{RAZ_TRY(store.settings())}};
    } else if constexpr (std::is_same_v<T, op::SaveSettings>) {
      auto saved = RAZ_TRY(store.save_settings(a.settings, a.answer_key, a.vux_key, a.mineru_key, a.mcp_credentials));
      return Answer{out::Settings{std::move(saved)}, false, true};
    } else if constexpr (std::is_same_v<T, op::ClearModelKey>) {
      RAZ_TRY_VOID(store.clear_key(a.kind));
      return Answer{out::Settings{RAZ_TRY(store.settings())}, false, true};
    } else if constexpr (std::is_same_v<T, op::ClearMineruKey>) {
      // The key to clear follows the provider in the operation's own configuration, not the one in
      // the stored settings.
      RAZ_TRY_VOID(store.clear_key(Store::mineru_key_name(a.config.provider)));
      return Answer{out::Settings{RAZ_TRY(store.settings())}, false, true};
    } else if constexpr (std::is_same_v<T, op::ListConversations>) {
      return Answer{out::Conversations{RAZ_TRY(store.conversations())}};
    } else if constexpr (std::is_same_v<T, op::ClearConversations>) {
      RAZ_TRY_VOID(store.clear_conversations());
      return Answer{out::Unit{}, true};
    } else if constexpr (std::is_same_v<T, op::ClearAllData>) {
      RAZ_TRY_VOID(store.clear_all_data());
      return Answer{out::Unit{}, true};
    } else if constexpr (std::is_same_v<T, op::EditConversation>) {
      auto conv = RAZ_TRY(store.conversation(a.id));
      if (!conv) return base::fail("找不到对话：" + a.id);
      // Fields not given keep their values, but the time of change moves in either case. Deleting
      // only sets a flag: the conversation stays in the store and can be brought back with
      // `deleted` false.
      if (a.title) conv->title = *a.title;
      if (a.deleted) conv->deleted = *a.deleted;
      conv->updated = now_seconds();
      RAZ_TRY_VOID(store.put_conversation(*conv));
      return Answer{out::Conversation{std::move(*conv)}, true};
    } else if constexpr (std::is_same_v<T, op::ReplaceMessages>) {
      auto conv = RAZ_TRY(store.conversation(a.id));
      // Unlike EditConversation, an unknown id starts a new conversation. Its title is empty, so
      // the next query run in it supplies one.
      protocol::Conversation c = conv ? std::move(*conv) : protocol::Conversation{a.id, "", {}, 0, false};
      c.messages = a.messages;
      c.updated = now_seconds();
      RAZ_TRY_VOID(store.put_conversation(c));
      return Answer{out::Conversation{std::move(c)}, true};
    } else if constexpr (std::is_same_v<T, op::RunQuery>) {
      return Answer{out::Query{RAZ_TRY(run_query(a.query, store, prepared))}, true};
    } else if constexpr (std::is_same_v<T, op::SaveNote>) {
      return Answer{out::Note{RAZ_TRY(save_note(a, store))}, true};
    } else if constexpr (std::is_same_v<T, op::ListNotes>) {
      return Answer{out::Notes{RAZ_TRY(store.notes())}};
    } else if constexpr (std::is_same_v<T, op::GetNote>) {
      auto n = RAZ_TRY(store.note(a.path));
      if (!n) return base::fail("找不到笔记：" + a.path);
      return Answer{out::Note{std::move(*n)}};
    } else if constexpr (std::is_same_v<T, op::VerifyNotes>) {
      std::vector<protocol::NoteSummary> found;
      // Paths without a note are passed over, so the reply can be shorter than the list asked for;
      // match the summaries by path, not by position.
      for (const auto& p : a.paths)
        if (auto n = RAZ_TRY(store.note(p))) found.push_back(std::move(n->summary));
      return Answer{out::Notes{std::move(found)}};
    } else if constexpr (std::is_same_v<T, op::AuthorizePath>) {
      return Answer{out::Text{RAZ_TRY(authorize_path(a.path, RAZ_TRY(store.roots())))}};
    } else if constexpr (std::is_same_v<T, op::AuthorizeIndexHistoryFile>) {
      return Answer{out::Text{RAZ_TRY(authorize_path(a.path, RAZ_TRY(store.roots())))}};
    } else if constexpr (std::is_same_v<T, op::ListEntries>) {
      return Answer{
          out::Entries{RAZ_TRY(list_entries(a.path, a.folder_times.value_or(false), RAZ_TRY(store.roots())))}};
    } else if constexpr (std::is_same_v<T, op::ListFiles>) {
      return Answer{out::Files{list_files(RAZ_TRY(store.roots()))}};
    } else if constexpr (std::is_same_v<T, op::SearchEntries>) {
      return Answer{out::EntrySearch{search_entries(a.query, a.scope, a.page, RAZ_TRY(store.roots()))}};
    } else if constexpr (std::is_same_v<T, op::SearchQuick>) {
      return Answer{out::QuickSearch{search_quick(a.query, a.scope, a.page, RAZ_TRY(store.roots()))}};
    } else if constexpr (std::is_same_v<T, op::ReadDocument>) {
      return Answer{out::Document{RAZ_TRY(read_any_document(a.path, store))}};
    } else if constexpr (std::is_same_v<T, op::PreviewPdfPage>) {
      return Answer{out::Text{RAZ_TRY(preview_pdf_page(a.path, a.index, RAZ_TRY(store.roots())))}};
    } else if constexpr (std::is_same_v<T, op::SaveDocument>) {
      auto d = RAZ_TRY(save_document(a.path, a.body, a.expected_hash, RAZ_TRY(store.roots())));
      return Answer{out::Document{std::move(d)}, true};
    } else if constexpr (std::is_same_v<T, op::LoadImage>) {
      return Answer{out::Text{RAZ_TRY(load_image(a.path, RAZ_TRY(store.roots())))}};
    } else if constexpr (std::is_same_v<T, op::ExploreOverview>) {
      return Answer{out::Overview{explore_overview(a.scope, RAZ_TRY(store.roots()))}};
    } else if constexpr (std::is_same_v<T, op::ExploreGraph>) {
      // The form with a stop flag returns a result that can fail and has to be unwrapped; the one
      // without gives its graph directly.
      if (stop) return Answer{out::Graph{RAZ_TRY(explore_graph(a.scope, RAZ_TRY(store.roots()), *stop))}};
      return Answer{out::Graph{explore_graph(a.scope, RAZ_TRY(store.roots()))}};
    } else if constexpr (std::is_same_v<T, op::ExploreNeighbors>) {
      return Answer{out::Neighbors{RAZ_TRY(explore_neighbors(a.scope, a.center_id, a.offset, RAZ_TRY(store.roots())))}};
    } else if constexpr (std::is_same_v<T, op::ExploreEvidence>) {
      return Answer{out::Evidence{RAZ_TRY(explore_evidence(a.scope, a.source, a.target, RAZ_TRY(store.roots())))}};
    } else if constexpr (std::is_same_v<T, op::FoldDocument>) {
      return Answer{out::DocumentFold{fold_document(a.document)}};
    } else if constexpr (std::is_same_v<T, op::SummarizeSearch>) {
      protocol::SearchSummary summary;
      // Works on the passages sent with the operation; nothing is searched for and no conversation
      // is changed.
      summary.text = answer_from(a.question, a.results, RAZ_TRY(store.settings()).language);
      summary.evidence = a.results;
      return Answer{out::SearchSummary{std::move(summary)}};
    } else {
      // Any other operation gets a default reply of its own kind, so the caller still receives the
      // type it expects, though nothing was done.
      return Answer{empty_output<T>()};
    }
  };
  return std::visit(visitor, operation);
}

void finish_interrupted_copies(Store& store) {
  auto folder = store.state_value(std::string(kCopiesUnderWayKey));
  // Three cases end here quietly: the state could not be read, no mark was ever set, or the last
  // copy cleared its mark.
  if (!folder || !*folder || (*folder)->empty()) return;
  // Removal comes before clearing, so a stop between the two only repeats it at the next start.
  // This has to run before a new copy begins, or it would act on the mark of work still going on.
  remove_interrupted_copies(**folder);
  (void)store.set_state_value(std::string(kCopiesUnderWayKey), "");
}

}  // namespace raz::standin
