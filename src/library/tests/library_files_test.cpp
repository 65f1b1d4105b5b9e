// Revealing and opening indexed files: only the path the service
// authorises is handed over, only as an absolute path, an opened path must
// be a regular file, and each failure has its message. The programs that
// would run are recorded instead of started.
#include <gtest/gtest.h>

#include <fstream>

#include "src/library/desktop_open.h"
#include "src/library/file_commands.h"
#include "src/testing/service_suite.h"

namespace raz::app {
namespace {

namespace fs = std::filesystem;
using shell::file_uri;

std::vector<std::string> show_items(const std::string& path) {
  return {"gdbus",
          "call",
          "--session",
          "--timeout",
          "10",
          "--dest",
          "org.freedesktop.FileManager1",
          "--object-path",
          "/org/freedesktop/FileManager1",
          "--method",
          "org.freedesktop.FileManager1.ShowItems",
          "['" + file_uri(path) + "']",
          ""};
}
std::vector<std::string> xdg_open(const std::string& path) { return {"xdg-open", path}; }

class FileCommands : public testing::ServiceSuite {
 public:
  static void SetUpTestSuite() {
    start();
    root() = dir() / "files-root";
    fs::create_directories(root() / "sub");
    std::ofstream(root() / "a.md") << "# A\n";
    std::ofstream(root() / "it's here.md") << "quoted\n";
    std::ofstream(root() / "gone.md") << "soon gone\n";
    fs::create_symlink(root() / "a.md", root() / "link.md");
    harness()->invoke("add_root", R"({"path":")" + root().string() + R"("})");
  }
  static fs::path& root() {
    static fs::path r;
    return r;
  }
  static std::string at(const std::string& name) { return (root() / name).string(); }
  static std::string path_arg(const std::string& path) { return R"({"path":")" + path + R"("})"; }

  // The programs handed to the desktop are recorded, each ending as the
  // case says (by default with success).
  void SetUp() override {
    ServiceSuite::SetUp();
    auto& desktop = programs();
    desktop.set_exit_code("gdbus", 0);
    desktop.set_exit_code("xdg-open", 0);
    desktop.refuse_programs(std::nullopt);
    desktop.take_programs();
  }
  static shell::headless::HeadlessDesktop& programs() { return harness()->app().headless_desktop(); }
};

TEST_F(FileCommands, RevealShowsAFileSelectedAndOpensAFolder) {
  struct Case {
    std::string sent;
    std::vector<std::string> ran;
  };
  for (const Case& c : {
           Case{at("a.md"), show_items(at("a.md"))},
           // The service's normal form is what is revealed.
           Case{(root() / "." / "sub" / ".." / "a.md").string(), show_items(at("a.md"))},
           Case{at("link.md"), show_items(at("link.md"))},
           Case{at("sub"), xdg_open(at("sub"))},
       }) {
    auto o = invoke("reveal_path", path_arg(c.sent));
    EXPECT_TRUE(o.result.resolved) << c.sent << ": " << o.result.json;
    EXPECT_EQ(o.result.json, "null");
    ASSERT_EQ(o.operations.size(), 1u);
    EXPECT_EQ(o.operations[0], R"({"operation":"authorize_path","args":{"path":")" + c.sent + R"("}})");
    auto ran = programs().take_programs();
    ASSERT_EQ(ran.size(), 1u) << c.sent;
    EXPECT_EQ(ran[0], c.ran);
  }
}

TEST_F(FileCommands, TheFileUriCannotCloseItsQuotes) {
  EXPECT_EQ(file_uri("/r/it's here.md"), "file:///r/it%27s%20here.md");
  EXPECT_TRUE(invoke("reveal_path", path_arg(at("it's here.md"))).result.resolved);
  auto ran = programs().take_programs();
  ASSERT_EQ(ran.size(), 1u);
  EXPECT_EQ(ran[0][11].find('\'', 2), ran[0][11].size() - 2) << ran[0][11];
}

TEST_F(FileCommands, WithoutAFileManagerTheFolderOpens) {
  programs().set_exit_code("gdbus", 1);
  auto o = invoke("reveal_path", path_arg(at("a.md")));
  EXPECT_TRUE(o.result.resolved) << o.result.json;
  auto ran = programs().take_programs();
  ASSERT_EQ(ran.size(), 2u);
  EXPECT_EQ(ran[1], xdg_open(root().string()));

  programs().set_exit_code("xdg-open", 4);
  o = invoke("reveal_path", path_arg(at("a.md")));
  EXPECT_FALSE(o.result.resolved);
  EXPECT_EQ(testing::text_of(o.result.json), library::kRevealFailed);
}

TEST_F(FileCommands, OpenHandsOnlyRegularFilesToTheDefaultApplication) {
  auto o = invoke("open_source_file", path_arg(at("link.md")));
  EXPECT_TRUE(o.result.resolved) << o.result.json;
  EXPECT_EQ(programs().take_programs(), std::vector<std::vector<std::string>>{xdg_open(at("link.md"))});

  fs::remove(root() / "gone.md");
  for (const auto& name : {"sub", "gone.md"}) {
    o = invoke("open_source_file", path_arg(at(name)));
    EXPECT_FALSE(o.result.resolved) << name;
    EXPECT_EQ(testing::text_of(o.result.json), "原文件不可用") << name;
    EXPECT_EQ(o.operations.size(), 1u) << "authorised first";
    EXPECT_TRUE(programs().take_programs().empty()) << name << ": nothing started";
  }
}

TEST_F(FileCommands, OpenReportsTheProgramsFailure) {
  programs().set_exit_code("xdg-open", 2);
  auto o = invoke("open_source_file", path_arg(at("a.md")));
  EXPECT_EQ(testing::text_of(o.result.json), "无法用系统默认应用打开原文件");
  programs().refuse_programs("No such file or directory");
  o = invoke("open_source_file", path_arg(at("a.md")));
  EXPECT_FALSE(o.result.resolved);
  EXPECT_EQ(testing::text_of(o.result.json), "No such file or directory");
}

TEST_F(FileCommands, RefusalsStartNothing) {
  struct Case {
    std::string command, payload, message;
    bool relayed;
  };
  for (const Case& c : {
           Case{"reveal_path", "{}",
                "invalid args `path` for command `reveal_path`: command reveal_path missing required key path", false},
           Case{"open_source_file", R"({"path":7})",
                "invalid args `path` for command `open_source_file`: invalid type: integer `7`, expected a string",
                false},
           Case{"reveal_path", path_arg("/etc/passwd"), "路径不在知识库中：/etc/passwd", true},
           Case{"open_source_file", path_arg("a.md"), "路径不在知识库中：a.md", true},
           Case{"open_index_history_file", R"({"id":3,"path":"/etc/passwd"})", "路径不在知识库中：/etc/passwd", true},
           Case{"open_index_history_file", R"({"id":3})",
                "invalid args `path` for command `open_index_history_file`: command open_index_history_file missing "
                "required key path",
                false},
       }) {
    auto o = invoke(c.command, c.payload);
    EXPECT_FALSE(o.result.resolved) << c.command << " " << c.payload;
    EXPECT_EQ(testing::text_of(o.result.json), c.message);
    EXPECT_EQ(o.operations.size(), c.relayed ? 1u : 0u) << c.command << " " << c.payload;
    EXPECT_TRUE(programs().take_programs().empty()) << c.command << " " << c.payload;
  }
}

TEST_F(FileCommands, HistoryFilesOpenOnceAuthorised) {
  auto o = invoke("open_index_history_file", R"({"path":")" + at("a.md") + R"(","id":-2})");
  EXPECT_TRUE(o.result.resolved) << o.result.json;
  ASSERT_EQ(o.operations.size(), 1u);
  EXPECT_EQ(o.operations[0],
            R"({"operation":"authorize_index_history_file","args":{"id":-2,"path":")" + at("a.md") + R"("}})");
  EXPECT_EQ(programs().take_programs(), std::vector<std::vector<std::string>>{xdg_open(at("a.md"))});

  // A folder or a vanished file is what the default application would
  // refuse: nothing is started.
  o = invoke("open_index_history_file", R"({"id":1,"path":")" + at("sub") + R"("})");
  EXPECT_EQ(testing::text_of(o.result.json), "无法用系统默认应用打开原文件");
  EXPECT_TRUE(programs().take_programs().empty());
}

// A service may answer the authorisations with a success of another kind
// than text (other services of the protocol answer `api`): its payload, a
// JSON string, is the authorised path all the same. A service of its own,
// started with the knob, answers here.
TEST_F(FileCommands, AnAuthorisedPathUnderAnotherKindIsTaken) {
  struct OtherService {
    std::shared_ptr<AppState> state;
    ~OtherService() {
      if (!state) return;
      (void)runtime().block_on(relay(state, protocol::op::Shutdown{}));
      for (int i = 0; i < 200 && fs::exists(state->data_directory() / "raz-service.json"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  } other;
  {
    testing::ScopedEnv api("RAZ_STANDIN_API_REPLY", "authorize_path,authorize_index_history_file");
    other.state =
        std::make_shared<AppState>(harness()->app(), dir() / "another-kind", state()->cli_path(), std::nullopt);
    // Its first request starts the service, with the knob.
    ASSERT_TRUE(runtime().block_on(tell(other.state, protocol::op::AddRoot{root().string()})));
  }
  using Run = asio::awaitable<base::Result<void>> (*)(std::shared_ptr<AppState>, std::string);
  struct Case {
    const char* command;
    Run run;
    std::vector<std::string> ran;
  };
  const Case cases[] = {
      {"reveal_path", [](auto s, auto p) { return library::reveal_path(std::move(p), std::move(s)); },
       show_items(at("a.md"))},
      {"open_source_file", [](auto s, auto p) { return library::open_source_file(std::move(p), std::move(s)); },
       xdg_open(at("a.md"))},
      {"open_index_history_file",
       [](auto s, auto p) { return library::open_index_history_file(4, std::move(p), std::move(s)); },
       xdg_open(at("a.md"))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    auto r = runtime().block_on(c.run(other.state, at("a.md")));
    EXPECT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(programs().take_programs(), std::vector<std::vector<std::string>>{c.ran});
  }
}

TEST_F(FileCommands, TheInstallLogIsRevealedOnceItExists) {
  auto log = data() / "docling" / "install-diagnostics.log";
  fs::remove_all(data() / "docling");
  auto o = invoke("reveal_docling_log", "{}");
  EXPECT_EQ(testing::text_of(o.result.json), "尚未生成安装日志");
  EXPECT_TRUE(o.operations.empty()) << "no service request";

  fs::create_directories(log);
  o = invoke("reveal_docling_log", "{}");
  EXPECT_EQ(testing::text_of(o.result.json), "尚未生成安装日志");
  fs::remove(log);

  std::ofstream(log) << "installed\n";
  o = invoke("reveal_docling_log", R"({"anything":1})");
  EXPECT_TRUE(o.result.resolved) << o.result.json;
  EXPECT_TRUE(o.operations.empty());
  EXPECT_EQ(programs().take_programs(), std::vector<std::vector<std::string>>{show_items(fs::absolute(log).string())});
  EXPECT_TRUE(programs().take_programs().empty());
}

TEST_F(FileCommands, RelativePathsAreNeverHandedOver) {
  auto& desktop = harness()->app().desktop();
  EXPECT_EQ(library::open_with_default_app(desktop, "-h").error().to_string(), library::kOpenFailed);
  EXPECT_EQ(library::reveal_in_file_manager(desktop, "--help").error().to_string(), library::kRevealFailed);
  EXPECT_EQ(library::open_with_default_app(desktop, "").error().to_string(), library::kOpenFailed);
  EXPECT_EQ(library::reveal_in_file_manager(desktop, "a.md").error().to_string(), library::kRevealFailed);
  EXPECT_TRUE(programs().take_programs().empty()) << "nothing may start";
}

}  // namespace
}  // namespace raz::app
