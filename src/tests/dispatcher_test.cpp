// The dispatcher: matching names, reading arguments in declaration order
// with their exact messages, synchronous and asynchronous execution, and
// answering; through the real assembly on the headless shell and through
// small tables of its own.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <future>
#include <set>
#include <thread>

#include "base/blocking_pool.h"
#include "src/dispatcher/dispatcher.h"
#include "src/dispatcher/kinds.h"
#include "src/share/shares.h"
#include "src/testing/harness.h"
#include "src/testing/shell_sandbox.h"
#include "src/tools/media_preview/media_preview.h"

namespace raz::app {

namespace {

using dispatch::AppHandle;
using dispatch::Caller;
using dispatch::CallingWindow;
using dispatch::Command;
using dispatch::Execution;
using dispatch::Key;
using dispatch::OptionalKey;
using dispatch::State;
using shell::headless::InvokeResult;
using testing::Harness;
using testing::kRefusedProtocolKnob;
using testing::ScopedEnv;
using testing::ShellHarness;
using testing::text_of;

// The 142 interface commands and how each runs.
const std::vector<std::string> kSyncCommands = {
    "list_sites",
    "save_site",
    "delete_site",
    "close_share",
    "channel_folder",
    "close_media_preview",
    "get_share_settings",
    "save_share_settings",
    "share_clipboard",
    "get_share_history",
    "open_full_disk_access",
    "close_note_import",
    "get_web_clipper",
    "get_quick_search",
    "save_quick_search",
    "show_quick_search",
    "hide_quick_search",
    "open_quick_search_result",
    "take_quick_search_request",
    "quick_search_main_ready",
    "reveal_main_window",
    "quit_application",
    "open_data_directory",
    "get_data_directory",
    "open_about_link",
    "open_external_link",
};
// The order of names is free, since the test copies both lists into sets. A command that changes
// between synchronous and asynchronous has to move to the other list.
const std::vector<std::string> kAsyncCommands = {
    "migrate_data_directory",
    "list_roots",
    "list_entries",
    "resolve_tool_approval",
    "list_conversations",
    "clear_conversations",
    "clear_all_data",
    "edit_conversation",
    "cancel_query",
    "load_image",
    "get_service_info",
    "replace_messages",
    "summarize_search",
    "run_query",
    "fold_document",
    "reveal_path",
    "open_source_file",
    "reveal_docling_log",
    "read_document",
    "preview_pdf_page",
    "search_entries",
    "search_quick",
    "list_files",
    "preview_document",
    "read_help_document",
    "explore_overview",
    "explore_graph",
    "explore_neighbors",
    "explore_evidence",
    "add_root",
    "add_root_with_options",
    "get_folder_index_options",
    "save_folder_index_options",
    "remove_root",
    "trash_folder",
    "list_removed_directories",
    "refresh_root",
    "reindex_all",
    "reindex_file",
    "import_files",
    "retry_failed_indexes",
    "get_index_status",
    "get_index_history",
    "get_index_history_log",
    "set_conversion_workers",
    "open_index_history_file",
    "clear_index_history",
    "set_index_paused",
    "remove_all_roots",
    "save_document",
    "save_note",
    "list_notes",
    "get_note",
    "verify_notes",
    "put_draft",
    "list_drafts",
    "delete_draft",
    "get_chat_import_folder",
    "agent_artifacts",
    "choose_artifact_directory",
    "get_chat_import_schedule",
    "save_chat_import_schedule",
    "choose_chat_import_folder",
    "list_chat_sessions",
    "preview_chat_import",
    "import_chat_sessions",
    "online_import",
    "get_settings",
    "get_docling_status",
    "install_docling",
    "import_docling_component",
    "install_docling_profiles",
    "install_docling_from_resource",
    "cancel_docling_install",
    "uninstall_docling",
    "save_settings",
    "test_model",
    "list_answer_models",
    "runtime_schema",
    "mineru_schema",
    "test_mineru",
    "clear_mineru_key",
    "test_mcp",
    "clear_model_key",
    "test_proxy_connection",
    "manage_api",
    "check_app_update",
    "download_app_update",
    "install_app_update",
    "open_media_preview",
    "choose_note_import_folder",
    "prepare_note_import",
    "query_apple_notes",
    "read_apple_attachment",
    "write_note_import_file",
    "read_note_import_files",
    "finish_note_import",
    "add_web_clipper_folder",
    "export_web_clipper",
    "get_cli_settings",
    "save_cli_settings",
    "install_cli_integration",
    "download_cli_skill",
    "test_cli_connection",
    "browse_folders",
    "folder_locations",
    "save_chat_image",
    "save_chat_image_data",
    "prepare_share",
    "receive_share",
    "save_channel_document",
    "prepare_publish_images",
    "upload_share",
    "cancel_share",
    "export_config",
    "import_config",
};

// The check goes from the table to the lists: each command has to appear in the list that matches
// its execution. A listed name that the table lacks is not reported here.
TEST(CommandTable, HoldsOnlyInterfaceCommandsWithTheirExecution) {
  std::set<std::string> sync(kSyncCommands.begin(), kSyncCommands.end());
  std::set<std::string> async(kAsyncCommands.begin(), kAsyncCommands.end());
  // 26 synchronous and 116 asynchronous names make 142. A name written twice in one list collapses
  // in its set and lowers the sum, so the assertion also catches that slip. A new command needs
  // its name in a list and this total raised.
  ASSERT_EQ(sync.size() + async.size(), 142u);
  std::set<std::string> seen;
  for (const Command& c : application_dispatcher().commands()) {
    std::string name(c.name);
    // The insertion fails for a name already seen, which would mean two table entries for one
    // command.
    EXPECT_TRUE(seen.insert(name).second) << name;
    if (c.execution == Execution::sync) {
      EXPECT_TRUE(sync.count(name)) << name << " is not a synchronous interface command";
    } else {
      EXPECT_TRUE(async.count(name)) << name << " is not an asynchronous interface command";
    }
  }
}

// One invocation of the real application and its answer.
struct Case {
  // Used as the suffix of the test's name, so it has to be unique in the suite and made of
  // letters, digits and underscores.
  const char* title;
  std::string command;
  std::string payload;
  // Sends the payload as raw bytes instead of JSON; the text may then still look like JSON, as in
  // the bytes_payload case.
  bool bytes = false;
  bool resolved = false;
  std::string answer;  // JSON when resolved, the message's text when rejected
};

class RealTable : public ::testing::TestWithParam<Case> {};

// Each case gets a fresh application, so what one command closes or changes cannot affect the next
// case.
TEST_P(RealTable, AnswersAsTheInterfaceExpects) {
  const Case& c = GetParam();
  Harness h;
  InvokeResult r = c.bytes ? h.invoke_bytes(c.command, c.payload) : h.invoke(c.command, c.payload);
  EXPECT_EQ(r.resolved, c.resolved) << r.json;
  // A resolved answer is compared as JSON text, so a command without a result gives null. A
  // rejected one is itself a JSON string, which text_of unwraps to the plain message.
  EXPECT_EQ(c.resolved ? r.json : text_of(r.json), c.answer);
}

// Names match exactly, in case, length and spaces; the trailing space stays in the message, which
// is why two spaces stand before "not found". A payload that is no object counts as having no
// keys, so its key is missing, while a key present with null is a type error instead. Bytes are
// refused only when an argument has to be read from them: close_share fails, but
// reveal_main_window, which reads no key, runs.
INSTANTIATE_TEST_SUITE_P(
    Dispatcher, RealTable,
    ::testing::Values(
        Case{"unknown", "List_Roots", "{}", false, false, "Command List_Roots not found"},
        Case{"case_differs", "Close_Share", R"({"id":"a"})", false, false, "Command Close_Share not found"},
        Case{"prefix", "close_sha", R"({"id":"a"})", false, false, "Command close_sha not found"},
        Case{"trailing_space", "close_share ", R"({"id":"a"})", false, false, "Command close_share  not found"},
        Case{"missing_key", "close_share", "{}", false, false,
             "invalid args `id` for command `close_share`: command close_share missing required key id"},
        Case{"array_payload_has_no_keys", "close_share", R"(["a"])", false, false,
             "invalid args `id` for command `close_share`: command close_share missing required key id"},
        Case{"null_payload_has_no_keys", "close_media_preview", "null", false, false,
             "invalid args `id` for command `close_media_preview`: command close_media_preview missing required key "
             "id"},
        Case{"null_value", "close_share", R"({"id":null})", false, false,
             "invalid args `id` for command `close_share`: invalid type: unit value, expected a string"},
        Case{"wrong_type", "close_share", R"({"id":5})", false, false,
             "invalid args `id` for command `close_share`: invalid type: integer `5`, expected a string"},
        Case{"bytes_payload", "close_share", R"({"id":"a"})", true, false,
             "invalid args `id` for command `close_share`: command close_share expected a value for key id but the "
             "IPC call used a bytes payload"},
        Case{"bytes_without_payload_arguments", "reveal_main_window", "\x01\x02", true, true, "null"},
        Case{"extra_keys_ignored", "close_share", R"({"id":"a","state":1,"other":[]})", false, true, "null"},
        Case{"no_entry_is_fine", "close_media_preview", R"({"id":"nothing"})", false, true, "null"},
        // Hostile payloads: a text that does not parse has no keys, however
        // deep its unclosed nesting; closed nesting past the limit too.
        Case{"unclosed_nesting_payload", "close_share", std::string(100000, '['), false, false,
             "invalid args `id` for command `close_share`: command close_share missing required key id"},
        Case{"unclosed_nesting_value", "close_share", R"({"id":)" + std::string(100000, '['), false, false,
             "invalid args `id` for command `close_share`: command close_share missing required key id"},
        Case{"closed_nesting_past_the_limit", "close_share",
             R"({"id":)" + std::string(100000, '[') + std::string(100000, ']') + "}", false, false,
             "invalid args `id` for command `close_share`: command close_share missing required key id"}),
    [](const auto& info) { return std::string(info.param.title); });

// Two shares are stored so that the result tells which value was used: with "a" then "b" under the
// same key, b must be gone and a must remain. Taking the first value would leave them the other
// way round.
TEST(RealTable, ARepeatedKeyKeepsItsLastValue) {
  Harness h;
  auto shares = h.app().state<Shares>();
  ASSERT_TRUE(shares);
  shares->insert("a", std::make_shared<PreparedShare>());
  shares->insert("b", std::make_shared<PreparedShare>());
  InvokeResult r = h.invoke("close_share", R"({"id":"a","id":"b"})");
  EXPECT_TRUE(r.resolved) << r.json;
  EXPECT_TRUE(shares->find("a"));
  EXPECT_FALSE(shares->find("b"));
}

// The preview is moved into the store, so the test keeps only a weak pointer to it. That pointer
// expires only if closing drops the last owner; an entry erased while something else still held
// the preview would pass the size check but fail the last one.
TEST(RealTable, ClosingAPreviewReleasesIt) {
  Harness h;
  auto previews = h.app().state<Previews>();
  auto preview = std::make_shared<OpenPreview>();
  std::weak_ptr<OpenPreview> watch = preview;
  previews->insert("p1", std::move(preview));
  EXPECT_TRUE(h.invoke("close_media_preview", R"({"id":"p1"})").resolved);
  EXPECT_EQ(previews->size(), 0u);
  EXPECT_TRUE(watch.expired());
}

// get_data_directory with the AppState that setup made.
struct DataDirectoryCase {
  const char* title;
  const char* raz_data_dir;  // null: unset
  bool resolved;
  std::string answer;
};

class DataDirectory : public ::testing::TestWithParam<DataDirectoryCase> {};

// The environment has to be complete before the harness is built, because the directory is settled
// during its setup and not when the command is called.
TEST_P(DataDirectory, ReportsTheDirectoryAndTheOverride) {
  const auto& c = GetParam();
  // Cleared so that a value from the surrounding environment cannot reach the case.
  unsetenv("RAZ_DESKTOP_DATA_DIR");
  if (c.raz_data_dir) setenv("RAZ_DATA_DIR", c.raz_data_dir, 1);
  else unsetenv("RAZ_DATA_DIR");
  const char* xdg = getenv("XDG_DATA_HOME");
  // The value is copied because the pointer from getenv may no longer be valid after the setenv
  // below.
  std::string saved_xdg = xdg ? xdg : "";
  // A fixed base makes the default case predictable: the application's identifier is appended to
  // it, giving /data/xdg/com.raz.desktop.
  setenv("XDG_DATA_HOME", "/data/xdg", 1);
  InvokeResult r;
  {
    // No service starts for these folders: the bundled tool is refused.
    ScopedEnv refused{kRefusedProtocolKnob, "1"};
    // Declared after the knob, so the harness is destroyed first and the knob stays in place for
    // the harness's whole life. The result lives outside the block and can be checked after the
    // environment is put back.
    ShellHarness h;
    r = h.invoke("get_data_directory");
  }
  unsetenv("RAZ_DATA_DIR");
  // The pointer tells an unset variable from one set to an empty text; each is restored as it was.
  if (xdg) setenv("XDG_DATA_HOME", saved_xdg.c_str(), 1);
  else unsetenv("XDG_DATA_HOME");
  EXPECT_EQ(r.resolved, c.resolved);
  EXPECT_EQ(c.resolved ? r.json : text_of(r.json), c.answer);
}

// The override is reported as true only where RAZ_DATA_DIR is set, and its path is used as given,
// with no identifier appended. In the last case the byte \xff cannot occur in UTF-8, so the path
// cannot be written as JSON and the command is rejected instead of returning a changed path.
INSTANTIATE_TEST_SUITE_P(
    Dispatcher, DataDirectory,
    ::testing::Values(DataDirectoryCase{"default_folder", nullptr, true,
                                        R"({"directory":"/data/xdg/com.raz.desktop","environment_override":false})"},
                      DataDirectoryCase{"environment_overrides", "/data/raz", true,
                                        R"({"directory":"/data/raz","environment_override":true})"},
                      DataDirectoryCase{"path_not_utf8", "/data/\xff", false,
                                        "JSON error: path contains invalid UTF-8 characters"}),
    [](const auto& info) { return std::string(info.param.title); });

// --- the machinery, through tables of the tests' own ------------------------

struct Counter {
  // Each TestApp manages a new counter, so it starts at zero in every case, and the first call of
  // the typed command adds 1.
  std::atomic<int> value{0};
};

// The arguments that typed_body last received, kept for a test to look at after the answer has
// come.
struct Seen {
  std::uint64_t limit = 0;
  std::optional<bool> flag;
  std::string window;
};

// Runs `commands` as the dispatcher of a headless application.
struct TestApp {
  // The invoke handler keeps a pointer to this object and calls its dispatcher, so a TestApp must
  // stay where it was made. The declared destructor and the unique_ptr member leave it neither
  // movable nor copyable.
  explicit TestApp(std::vector<Command> commands) : dispatcher(std::move(commands)) {
    shell::Builder b;
    b.manage_new<Counter>();
    b.invoke_handler(
        [this](shell::App& app, shell::Invocation inv) { return dispatcher.dispatch(app, std::move(inv)); });
    shell::Context c;
    c.identity = {"T", "1", "t", "t", "t"};
    shell::WindowConfig main;
    main.label = "main";
    main.url = "index.html";
    shell::WindowConfig quick;
    quick.label = "quick-search";
    quick.url = "index.html?quick-search";
    // Two windows, so that a test can call from either one and see which label reaches the body.
    c.windows = {main, quick};
    // The build result is dereferenced without a check: a failed build is not expected here. The
    // builder and the context are moved in and must not be used afterwards.
    app = std::move(*shell::headless::build(std::move(b), std::move(c)));
    app->start();
  }
  // The application is stopped and waited for while the dispatcher still exists, since its handler
  // calls into it.
  ~TestApp() {
    app->exit(0);
    app->wait();
  }
  // Blocks until the command has answered, so the effects of its body can be checked as soon as
  // this returns.
  InvokeResult invoke(const std::string& command, const std::string& json, const std::string& window = "main") {
    return app->invoke_and_wait(window, command, shell::Payload::json(json));
  }
  // Declared before app, so it is destroyed after it: the application holds a handler that refers
  // to this dispatcher.
  dispatch::Dispatcher dispatcher;
  std::unique_ptr<shell::headless::HeadlessApp> app;
};

// Guards last_seen, which the body writes and a test reads.
std::mutex seen_mutex;
Seen last_seen;
// Shared by all cases, so each case sets it back to zero first. Only typed_body and needs_missing
// count their runs; the other bodies leave it alone.
std::atomic<int> body_runs{0};

// The parameters stand in the same order as the argument descriptions in machinery(). The result
// depends on both payload and state: a limit of 40 with a new counter gives 40 + 1 = 41.
base::Result<std::uint64_t> typed_body(std::uint64_t limit, std::optional<bool> flag, Caller caller,
                                       std::shared_ptr<Counter> counter) {
  ++body_runs;
  std::lock_guard lock(seen_mutex);
  last_seen = {limit, flag, caller.label};
  return limit + static_cast<std::uint64_t>(++counter->value);
}

// No TestApp manages a value of this type, so asking for it as state has to fail.
struct Missing {};

// Counts its run so that a case can prove the body was not reached when its state was absent.
base::Result<void> needs_missing(std::shared_ptr<Missing>, std::string) {
  ++body_runs;
  return {};
}

// An error with two nested causes; the answer joins the message and its causes from the outermost
// inwards with ": ".
base::Result<void> fails() { return base::fail(base::Error("读取失败").caused_by("磁盘已满").caused_by("errno 28")); }

// The body itself succeeds. The failure arises afterwards, when the path with its invalid byte
// \xfe has to be turned into JSON for the answer.
base::Result<protocol::FsPath> bad_path() { return protocol::FsPath{"/tmp/\xfe"}; }

// The text is taken by value, so it lives in the coroutine's frame and remains valid if the body
// resumes after the caller has returned.
asio::awaitable<base::Result<std::string>> echo_async(std::string text) { co_return text + "!"; }

base::Result<std::string> borrowed(dispatch::BorrowedText url) { return url.value; }

// One description per parameter, in the order in which they are read: Key and OptionalKey look
// into the payload, while CallingWindow and State do not. state_first puts its state before its
// key on purpose, so a call lacking both shows which is read first.
std::vector<Command> machinery() {
  return {
      dispatch::sync_command("typed", typed_body, Key<std::uint64_t>{"limit"}, OptionalKey<bool>{"flag"},
                             CallingWindow{}, State<Counter>{"counter"}),
      dispatch::sync_command("state_first", needs_missing, State<Missing>{"missing"}, Key<std::string>{"text"}),
      dispatch::sync_command("fails", fails),
      dispatch::sync_command("bad_path", bad_path),
      dispatch::async_command("echo", echo_async, Key<std::string>{"text"}),
      dispatch::sync_command("borrowed", borrowed, Key<dispatch::BorrowedText>{"url"}),
  };
}

struct MachineryCase {
  const char* title;
  std::string command;
  std::string payload;
  bool resolved;
  std::string answer;
  int runs;  // how often a body ran
};

class Machinery : public ::testing::TestWithParam<MachineryCase> {};

// A new application per case also means a new counter, so the expected sums do not depend on the
// order in which the cases run.
TEST_P(Machinery, ReadsInOrderAndAnswersOnce) {
  const auto& c = GetParam();
  TestApp t(machinery());
  // Reset before the call, as the count is global and earlier cases have raised it.
  body_runs = 0;
  InvokeResult r = t.invoke(c.command, c.payload);
  EXPECT_EQ(r.resolved, c.resolved) << r.json;
  EXPECT_EQ(c.resolved ? r.json : text_of(r.json), c.answer);
  EXPECT_EQ(body_runs.load(), c.runs);
}

// In first_failure_wins both arguments are bad, a missing limit and a flag of the wrong type, yet
// only limit is named: reading stops at the first failure and the body does not run. An optional
// key that is absent and one that is null are treated alike, both giving 1 + 1 = 2, but a wrong
// type is still refused. For u64, -1 is an invalid value, while 1.5 is already the wrong type. A
// count of 0 beside a resolved answer belongs to a body that does not count itself.
INSTANTIATE_TEST_SUITE_P(
    Dispatcher, Machinery,
    ::testing::Values(
        MachineryCase{"typed_values", "typed", R"({"limit":40,"flag":true})", true, "41", 1},
        MachineryCase{"optional_absent", "typed", R"({"limit":1})", true, "2", 1},
        MachineryCase{"optional_null", "typed", R"({"limit":1,"flag":null})", true, "2", 1},
        MachineryCase{"first_failure_wins", "typed", R"({"flag":"yes"})", false,
                      "invalid args `limit` for command `typed`: command typed missing required key limit", 0},
        MachineryCase{"optional_wrong_type", "typed", R"({"limit":1,"flag":"yes"})", false,
                      "invalid args `flag` for command `typed`: invalid type: string \"yes\", expected a boolean", 0},
        MachineryCase{"negative_unsigned", "typed", R"({"limit":-1})", false,
                      "invalid args `limit` for command `typed`: invalid value: integer `-1`, expected u64", 0},
        MachineryCase{"float_unsigned", "typed", R"({"limit":1.5})", false,
                      "invalid args `limit` for command `typed`: invalid type: floating point `1.5`, expected u64", 0},
        MachineryCase{"state_before_key", "state_first", "{}", false,
                      "state not managed for field `missing` on command `state_first`. You must call `.manage()` "
                      "before using this command",
                      0},
        MachineryCase{"error_with_causes", "fails", "{}", false, "读取失败: 磁盘已满: errno 28", 0},
        MachineryCase{"json_error", "bad_path", "{}", false, "JSON error: path contains invalid UTF-8 characters", 0},
        MachineryCase{"async_answer", "echo", R"({"text":"hi"})", true, "\"hi!\"", 0},
        MachineryCase{"borrowed_text", "borrowed", R"({"url":"https://a"})", true, "\"https://a\"", 0},
        MachineryCase{"borrowed_text_null", "borrowed", R"({"url":null})", false,
                      "invalid args `url` for command `borrowed`: invalid type: unit value, expected a borrowed string",
                      0},
        MachineryCase{"async_bad_args", "echo", R"({"text":[]})", false,
                      "invalid args `text` for command `echo`: invalid type: sequence, expected a string", 0}),
    [](const auto& info) { return std::string(info.param.title); });

// Calls from the window that is not the default, so a body given a fixed label would be noticed.
// The answer has arrived before last_seen is read, and the lock pairs with the one in typed_body.
TEST(Machinery, BodiesSeeTheCallingWindow) {
  TestApp t(machinery());
  EXPECT_TRUE(t.invoke("typed", R"({"limit":1})", "quick-search").resolved);
  std::lock_guard lock(seen_mutex);
  EXPECT_EQ(last_seen.window, "quick-search");
}

// With a bytes payload an optional key is an error and not an absent value; otherwise the command
// would run without an argument the caller meant to send. The unary plus turns the lambda into a
// plain function pointer.
TEST(Machinery, OptionalKeysRefuseBytesToo) {
  TestApp t({dispatch::sync_command(
      "opt", +[](std::optional<std::string>) -> base::Result<void> { return {}; }, OptionalKey<std::string>{"x"})});
  auto r = t.app->invoke_and_wait("main", "opt", shell::Payload::bytes({1, 2}));
  EXPECT_FALSE(r.resolved);
  EXPECT_EQ(text_of(r.json),
            "invalid args `x` for command `opt`: command opt expected a value for key x but the IPC call used a bytes "
            "payload");
}

// The first of two asynchronous commands waits for the second: the answers
// come in the opposite order, and the synchronous loop is never held up.
std::promise<void> second_done;

// The wait takes place on a blocking-pool thread, and the coroutine is suspended meanwhile, so the
// loop stays free to run the other command. Waiting directly in the body would hold up the very
// command that has to end the wait. The future is shared because the lambda keeps a copy of it,
// which a plain std::future does not allow.
asio::awaitable<base::Result<std::string>> slow() {
  auto f = second_done.get_future().share();
  auto job = base::run_blocking([f] { f.wait(); });
  co_await std::move(job);
  co_return std::string("slow");
}
// Releases the slow command before giving its own answer. A promise accepts a value once, so this
// body can run only once per promise.
asio::awaitable<base::Result<std::string>> quick() {
  second_done.set_value();
  co_return std::string("quick");
}

TEST(Machinery, AsynchronousAnswersMayComeInAnotherOrder) {
  // A promise hands out its future once and takes one value, so a fresh one is needed when the
  // test is repeated in the same process. It is replaced before any command that uses it can run.
  second_done = std::promise<void>();
  TestApp t({dispatch::async_command("slow", slow), dispatch::async_command("quick", quick)});
  auto first = t.app->invoke("main", "slow", shell::Payload::json("{}"));
  // The timeout is the expected outcome: slow cannot answer until quick has run, and quick is
  // invoked only below. The short wait therefore cannot fail merely because the machine is slow.
  EXPECT_EQ(first.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  auto second = t.app->invoke("main", "quick", shell::Payload::json("{}"));
  // The second answer is collected while the first is still owed. If slow held up the loop, this
  // get would not return, so a fault here shows as a hanging test and not as a failed comparison.
  EXPECT_EQ(second.get().json, "\"quick\"");
  EXPECT_EQ(first.get().json, "\"slow\"");
}

// The duplicate is noticed while the dispatcher is being constructed, before any command is
// called. The death test runs that construction in a child process, so the stop does not end the
// test program, and the message is matched against what the child writes to standard error. The
// commas of the list stand inside the constructor's parentheses, so the macro still sees one
// statement.
TEST(MachineryDeathTest, ATableNamingACommandTwiceStopsTheProgram) {
  EXPECT_DEATH(dispatch::Dispatcher({dispatch::sync_command("fails", fails), dispatch::sync_command("fails", fails)}),
               "the command fails is in the command table twice");
}

}  // namespace
}  // namespace raz::app
