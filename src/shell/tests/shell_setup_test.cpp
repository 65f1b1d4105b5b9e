// Start-up: where the data directory is found, what setup makes of it (the
// quick-search state, the tray, the application state, the first service
// request and the first-run clippings folder), the recovery dialog when
// the recorded folder is unusable, and moving the data directory.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <utility>
#include <vector>

#include "base/atomic_file.h"
#include "src/shell/data_directory/data_directory.h"
#include "src/testing/shell_sandbox.h"

namespace raz::app {
namespace {

using testing::make_temp_dir;
using testing::ScopedEnv;
using testing::ShellHarness;
using testing::text_of;

// The whole test program runs with a home folder of its own and a default
// data folder that cannot be created: a suite that assembles the
// application without choosing a data directory must not reach the user's
// files nor start a service in them. Only the folders are set here; each
// test of the shell sets up the rest for itself (ShellSandbox).
const bool kHomeSandboxed = [] {
  auto home = make_temp_dir("home");
  setenv("HOME", home.c_str(), 1);
  setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
  setenv("XDG_DATA_HOME", "/dev/null/no-data-home", 1);
  return true;
}();

// The service's tasks live as long as the application, as they do in the
// program: the harness is never destroyed, only its loop ended, after the
// stand-in has been stopped.
// Kept reachable from a global so that the leak checker does not count them.
ShellHarness& kept_harness() {
  static auto* kept = new std::vector<ShellHarness*>;
  kept->push_back(new ShellHarness);
  return *kept->back();
}

struct WithService {
  explicit WithService(std::filesystem::path dir) : data_directory(std::move(dir)), h(kept_harness()) {}
  ~WithService() {
    testing::stop_standin(data_directory);
    h.app().exit(0);
    h.app().wait();
  }
  ScopedEnv accepted{testing::kRefusedProtocolKnob, std::nullopt};
  std::filesystem::path data_directory;
  ShellHarness& h;
};

struct DataDirectory : testing::ShellSandbox {};
struct Recovery : testing::ShellSandbox {};
struct Setup : testing::ShellSandbox {};
struct Migration : testing::ShellSandbox {};

std::string read_text(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

struct ResolveCase {
  const char* title;
  std::optional<std::string> raz_data_dir;
  std::optional<std::string> desktop_data_dir;
  // The location record's content, or none for no record; "@" stands for
  // a folder holding raz.sqlite, "#" for one without.
  std::optional<std::string> record;
  bool resolved;
  std::string expected;  // the path ("@"/"#" substituted), or the message
};

class Resolution : public testing::ShellSandbox, public ::testing::WithParamInterface<ResolveCase> {};

TEST_P(Resolution, FollowsTheEnvironmentTheRecordAndTheDefault) {
  const auto& c = GetParam();
  auto root = make_temp_dir("resolve");
  auto with_db = root / "with-db", without_db = root / "without-db";
  std::filesystem::create_directories(with_db);
  std::filesystem::create_directories(without_db);
  std::ofstream(with_db / "raz.sqlite") << "";
  auto subst = [&](std::string s) {
    for (auto [mark, path] : {std::pair{'@', with_db}, std::pair{'#', without_db}}) {
      for (auto at = s.find(mark); at != std::string::npos; at = s.find(mark)) s.replace(at, 1, path.string());
    }
    return s;
  };
  ScopedEnv a("RAZ_DATA_DIR", c.raz_data_dir);
  ScopedEnv b("RAZ_DESKTOP_DATA_DIR", c.desktop_data_dir);
  ScopedEnv x("XDG_DATA_HOME", root.string());
  if (c.record) std::ofstream(root / "com.raz.desktop-location.json") << subst(*c.record);
  auto r = resolve_data_directory();
  ASSERT_EQ(r.has_value(), c.resolved) << (r ? r->string() : r.error().to_string());
  std::string expected = subst(c.expected);
  if (expected.find("$ROOT") != std::string::npos) expected.replace(expected.find("$ROOT"), 5, root.string());
  EXPECT_EQ(r ? r->string() : r.error().to_string().substr(0, expected.size()), expected);
}

INSTANTIATE_TEST_SUITE_P(
    DataDirectory, Resolution,
    ::testing::Values(
        ResolveCase{"raz_data_dir_first", "/a/raz", "/b/desktop", "\"@\"", true, "/a/raz"},
        ResolveCase{"desktop_second", std::nullopt, "/b/desktop", "\"@\"", true, "/b/desktop"},
        ResolveCase{"empty_variable_refused", "", std::nullopt, std::nullopt, false, "应用数据目录不可用："},
        ResolveCase{"relative_variable_refused", "data", std::nullopt, std::nullopt, false, "应用数据目录不可用：data"},
        ResolveCase{"no_record_default", std::nullopt, std::nullopt, std::nullopt, true, "$ROOT/com.raz.desktop"},
        ResolveCase{"recorded_folder", std::nullopt, std::nullopt, " \"@\"\n", true, "@"},
        ResolveCase{"recorded_without_database", std::nullopt, std::nullopt, "\"#\"", false, "应用数据目录不可用：#"},
        ResolveCase{"recorded_relative", std::nullopt, std::nullopt, "\"rel/dir\"", false,
                    "应用数据目录不可用：rel/dir"},
        ResolveCase{"recorded_empty_string", std::nullopt, std::nullopt, "\"\"", false, "应用数据目录不可用："},
        ResolveCase{"record_number", std::nullopt, std::nullopt, "42", false, "应用数据位置配置无效: "},
        ResolveCase{"record_object", std::nullopt, std::nullopt, "{}", false, "应用数据位置配置无效: "},
        ResolveCase{"record_two_strings", std::nullopt, std::nullopt, "\"@\" \"@\"", false, "应用数据位置配置无效: "},
        ResolveCase{"record_empty", std::nullopt, std::nullopt, "", false, "应用数据位置配置无效: "}),
    [](const auto& info) { return std::string(info.param.title); });

// The documents folder from the user-dirs file's XDG_DOCUMENTS_DIR line;
// anything the line does not name plainly falls back to home/Documents.
TEST_F(DataDirectory, TheDocumentsFolderFollowsTheUserDirsLine) {
  struct Case {
    const char* title;
    std::optional<std::string> file;  // the user-dirs file, none when absent
    std::string expected;             // "$HOME/..." or an absolute path
  };
  const std::vector<Case> cases = {
      {"home_relative", "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n", "$HOME/Dokumente"},
      {"home_relative_nested", "# a comment\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_DOCUMENTS_DIR=\"$HOME/a/b\"\n",
       "$HOME/a/b"},
      {"absolute", "XDG_DOCUMENTS_DIR=\"/srv/papers\"\n", "/srv/papers"},
      {"home_alone", "XDG_DOCUMENTS_DIR=\"$HOME\"\n", "$HOME/Documents"},
      {"home_slash_alone", "XDG_DOCUMENTS_DIR=\"$HOME/\"\n", "$HOME/Documents"},
      {"home_prefix_of_a_longer_name", "XDG_DOCUMENTS_DIR=\"$HOMEX/docs\"\n", "$HOME/Documents"},
      {"relative", "XDG_DOCUMENTS_DIR=\"papers\"\n", "$HOME/Documents"},
      {"unquoted", "XDG_DOCUMENTS_DIR=$HOME/Dokumente\n", "$HOME/Documents"},
      {"commented_out", "# XDG_DOCUMENTS_DIR=\"/srv/papers\"\n", "$HOME/Documents"},
      {"empty_value", "XDG_DOCUMENTS_DIR=\"\"\n", "$HOME/Documents"},
      {"no_file", std::nullopt, "$HOME/Documents"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    auto home = make_temp_dir("documents");
    ScopedEnv h("HOME", home.string()), x("XDG_CONFIG_HOME", std::nullopt);
    std::filesystem::create_directories(home / ".config");
    if (c.file) std::ofstream(home / ".config" / "user-dirs.dirs") << *c.file;
    std::string expected = c.expected;
    if (expected.starts_with("$HOME")) expected = home.string() + expected.substr(5);
    EXPECT_EQ(documents_folder().value_or("").string(), expected);
  }
}

TEST_F(DataDirectory, ADatabaseThatIsAFolderIsUnavailableAndASymlinkIsAccepted) {
  auto root = make_temp_dir("resolve-kinds");
  std::filesystem::create_directories(root / "folder-db" / "raz.sqlite");
  std::filesystem::create_directories(root / "link-db");
  std::ofstream(root / "real.sqlite") << "";
  std::filesystem::create_symlink(root / "real.sqlite", root / "link-db" / "raz.sqlite");
  ScopedEnv a("RAZ_DATA_DIR", std::nullopt), b("RAZ_DESKTOP_DATA_DIR", std::nullopt), x("XDG_DATA_HOME", root.string());
  std::ofstream(root / "com.raz.desktop-location.json") << "\"" << (root / "folder-db").string() << "\"";
  EXPECT_FALSE(resolve_data_directory());
  std::ofstream(root / "com.raz.desktop-location.json") << "\"" << (root / "link-db").string() << "\"";
  EXPECT_EQ(resolve_data_directory().value_or(""), root / "link-db");
}

TEST_F(DataDirectory, TheOverrideIsReportedWhateverItsValue) {
  auto dir = make_temp_dir("override");
  {
    ScopedEnv a("RAZ_DATA_DIR", dir.string());
    ShellHarness h;
    EXPECT_EQ(h.invoke("get_data_directory").json,
              R"({"directory":")" + dir.string() + R"(","environment_override":true})");
  }
  ScopedEnv a("RAZ_DATA_DIR", std::nullopt);
  ScopedEnv b("RAZ_DESKTOP_DATA_DIR", "");
  EXPECT_TRUE(data_directory_overridden());
}

// An unusable recorded folder: the main window hides, the dialog tells why
// and offers a folder; cancelling the picker ends with 0, a chosen folder
// is recovered by the tool and the application restarts.
TEST_F(Recovery, TheDialogThePickerAndTheToolsRecovery) {
  auto root = make_temp_dir("recovery");
  ScopedEnv a("RAZ_DATA_DIR", std::nullopt), b("RAZ_DESKTOP_DATA_DIR", std::nullopt), x("XDG_DATA_HOME", root.string());
  std::ofstream(root / "com.raz.desktop-location.json") << "\"relative/place\"";
  {
    ShellHarness h;
    h.settle();
    EXPECT_FALSE(h.app().window_state("main")->visible);
    auto dialogs = h.app().dialogs();
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(dialogs[0].message.title, "应用数据目录不可用");
    EXPECT_THAT(dialogs[0].message.message, ::testing::EndsWith("\n\n应用数据目录不可用：relative/place"));
    EXPECT_EQ(dialogs[0].message.ok_label, "选择数据目录");
    EXPECT_EQ(dialogs[0].message.cancel_label, "退出");
    EXPECT_EQ(text_of(h.invoke("get_data_directory").json),
              "state not managed for field `state` on command `get_data_directory`. You must call `.manage()` "
              "before using this command");
    EXPECT_FALSE(h.invoke("get_quick_search").resolved);
    h.app().answer_next_dialog({true, {}});
    h.app().answer_next_dialog({false, {}});  // the picker, cancelled
    EXPECT_EQ(h.app().wait(), 0);
  }
  {
    ShellHarness h;
    auto chosen = root / "chosen";
    h.app().answer_next_dialog({true, {}});
    h.app().answer_next_dialog({true, {chosen}});
    EXPECT_EQ(h.app().wait(), shell::restart_exit_code);
    EXPECT_TRUE(std::filesystem::is_regular_file(chosen / "raz.sqlite"));
    // The tool recorded the folder: the next start finds it.
    EXPECT_EQ(resolve_data_directory().value_or(""), chosen);
  }
}

// The stand-in's log: one operation a line.
std::vector<std::string> operations(const std::filesystem::path& log) {
  std::vector<std::string> out;
  std::ifstream in(log);
  // The snapshot of every new connection is not what these tests look at.
  for (std::string line; std::getline(in, line);)
    if (line != R"({"operation":"snapshot"})") out.push_back(line);
  return out;
}

// The default data folder holds the knowledge base and the settings: made
// 0700 at the first start (before the command-line tool's upkeep writes into
// it), and one that an earlier start left open to others is closed.
TEST_F(Setup, TheDataFolderIsTheUsersAlone) {
  struct Case {
    const char* title;
    std::optional<unsigned> existing;  // the folder's mode before the start
  };
  for (const Case& c : {Case{"first_start", std::nullopt}, Case{"left_open_by_an_earlier_start", 0755u}}) {
    SCOPED_TRACE(c.title);
    auto root = make_temp_dir("data-home");
    const auto folder = root / "com.raz.desktop";
    if (c.existing) {
      std::filesystem::create_directories(folder);
      ::chmod(folder.c_str(), *c.existing);
    }
    ScopedEnv x("XDG_DATA_HOME", root.string());
    {
      testing::Harness h(/*keep_cli_state=*/true);
      auto state = h.app().state<AppState>();
      ASSERT_TRUE(state);
      EXPECT_EQ(state->data_directory(), folder);
      (void)runtime().block_on(relay(state, protocol::op::GetSettings{}));
    }
    struct stat st {};
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }
}

TEST_F(Setup, AFirstRunBringsTheServiceUpAndAddsTheClippingsFolder) {
  auto dir = make_temp_dir("first-run");
  auto log = dir.parent_path() / (dir.filename().string() + ".log");
  ScopedEnv a("RAZ_DATA_DIR", dir.string()), l("RAZ_STANDIN_LOG", log.string());
  auto clippings = *documents_folder() / "raz-zodu" / "clippings";
  {
    WithService service(dir);
    ShellHarness& h = service.h;
    ASSERT_TRUE(testing::eventually([&] { return operations(log).size() >= 2; }));
    auto ops = operations(log);
    EXPECT_EQ(ops[0], R"({"operation":"get_settings"})");
    EXPECT_EQ(ops[1], R"({"operation":"add_root","args":{"path":")" + clippings.string() + R"("}})");
    EXPECT_TRUE(std::filesystem::is_directory(clippings));
    EXPECT_TRUE(h.app().tray("main"));
  }
  // Not a first run any more: no clippings folder is added again.
  std::filesystem::remove_all(clippings);
  std::filesystem::remove(log);
  {
    WithService service(dir);
    ShellHarness& h = service.h;
    ASSERT_TRUE(testing::eventually([&] { return !operations(log).empty(); }));
    h.invoke("list_roots");
    auto ops = operations(log);
    EXPECT_EQ(ops[0], R"({"operation":"get_settings"})");
    for (const auto& op : ops) EXPECT_THAT(op, ::testing::Not(::testing::HasSubstr("add_root")));
    EXPECT_FALSE(std::filesystem::exists(clippings));
  }
}

// A service may answer both start-up requests with another success than
// their own result (other services of the protocol answer `unit`): only
// their refusal counts, so the clippings folder is added and no error is
// shown; a refusal of `add_root` is shown with its text.
TEST_F(Setup, AFirstRunReadsOnlyTheRefusalOfItsRequests) {
  struct Case {
    const char* title;
    std::vector<std::pair<const char*, const char*>> knobs;
    std::vector<shell::headless::EmittedEvent> errors;
  };
  const Case cases[] = {
      {"answered_with_unit", {{"RAZ_STANDIN_UNIT_REPLY", "get_settings,add_root"}}, {}},
      {"add_root_refused",
       {{"RAZ_STANDIN_FAIL_OPERATION", "add_root"}, {"RAZ_STANDIN_FAIL_TEXT", "坏了"}},
       {shell::headless::EmittedEvent{"", "app-error", "\"坏了\""}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    auto dir = make_temp_dir("first-run-kinds");
    auto log = dir.parent_path() / (dir.filename().string() + ".log");
    ScopedEnv a("RAZ_DATA_DIR", dir.string()), l("RAZ_STANDIN_LOG", log.string());
    std::vector<std::unique_ptr<ScopedEnv>> knobs;
    for (auto [name, value] : c.knobs) knobs.push_back(std::make_unique<ScopedEnv>(name, value));
    auto clippings = *documents_folder() / "raz-zodu" / "clippings";
    {
      WithService service(dir);
      ShellHarness& h = service.h;
      ASSERT_TRUE(testing::eventually([&] { return operations(log).size() >= 2; }));
      EXPECT_EQ(operations(log)[1], R"({"operation":"add_root","args":{"path":")" + clippings.string() + R"("}})");
      // Answered in turn: once a later request is, the start-up task has
      // its reply too.
      h.invoke("list_roots");
      h.settle();
      std::vector<shell::headless::EmittedEvent> errors;
      auto app_errors = [&] {
        errors.clear();
        for (const auto& e : h.app().events())
          if (e.event == "app-error") errors.push_back(e);
        return !errors.empty();
      };
      if (!c.errors.empty()) testing::eventually(app_errors);
      app_errors();
      EXPECT_EQ(errors, c.errors);
    }
    std::filesystem::remove_all(clippings);
    std::filesystem::remove(log);
  }
}

TEST_F(Migration, RefusedWhileTheEnvironmentChoosesTheFolder) {
  auto dir = make_temp_dir("migrate-env");
  ScopedEnv a("RAZ_DATA_DIR", dir.string());
  ShellHarness h;
  EXPECT_EQ(text_of(h.invoke("migrate_data_directory", R"({"directory":"/elsewhere"})").json),
            "数据位置由环境变量指定，请移除 RAZ_DATA_DIR / RAZ_DESKTOP_DATA_DIR 后重启再调整");
}

TEST_F(Migration, StopsTheServiceMovesTheDataAndRestarts) {
  auto root = make_temp_dir("migrate");
  auto log = root / "standin.log";
  ScopedEnv a("RAZ_DATA_DIR", std::nullopt), b("RAZ_DESKTOP_DATA_DIR", std::nullopt), x("XDG_DATA_HOME", root.string());
  ScopedEnv l("RAZ_STANDIN_LOG", log.string());
  auto source = root / "com.raz.desktop";
  WithService service(source);
  ShellHarness& h = service.h;
  ASSERT_TRUE(testing::eventually([&] { return operations(log).size() >= 2; }));
  // A relative destination is refused before anything is stopped; the
  // application works on.
  auto relative = h.invoke("migrate_data_directory", R"({"directory":"moved"})");
  EXPECT_EQ(text_of(relative.json), "迁移目标必须是完整路径：moved");
  EXPECT_TRUE(h.invoke("list_roots").resolved);

  // A move that fails once the service is stopped (the destination is not
  // empty) is reported, and the application works on: the next command
  // brings the service back.
  auto occupied = root / "occupied";
  std::filesystem::create_directories(occupied);
  std::ofstream(occupied / "keep.txt") << "x";
  auto refused = h.invoke("migrate_data_directory", R"({"directory":")" + occupied.string() + R"("})");
  EXPECT_FALSE(refused.resolved);
  EXPECT_THAT(text_of(refused.json), ::testing::HasSubstr("目标目录不是空目录"));
  auto after = h.invoke("list_roots");
  EXPECT_TRUE(after.resolved) << after.json;
  EXPECT_TRUE(std::filesystem::exists(source / "raz-service.json"));

  auto destination = root / "moved";
  auto moved = h.invoke("migrate_data_directory", R"({"directory":")" + destination.string() + R"("})");
  EXPECT_TRUE(moved.resolved) << moved.json;
  EXPECT_EQ(h.app().wait(), shell::restart_exit_code);
  EXPECT_EQ(operations(log).back(), R"({"operation":"shutdown"})");
  EXPECT_FALSE(std::filesystem::exists(source / "raz-service.json"));
  EXPECT_EQ(resolve_data_directory().value_or(""), destination);
}

}  // namespace
}  // namespace raz::app
