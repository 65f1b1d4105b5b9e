// The command-line tool commands through the real dispatcher on the
// headless shell against the real stand-in service, each in a home, shell
// and data directory of its own; and the start-up upkeep as setup runs it.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>
#include <sstream>

#include "cli/install.h"
#include "cli/skills.h"
#include "client/endpoint.h"
#include "protocol/json/document.h"
#include "src/app_state.h"
#include "src/dispatcher/relay.h"
#include "src/runtime.h"
#include "src/testing/harness.h"

namespace raz::app {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;
using testing::text_of;

// Gives an empty text for a file that cannot be opened, so a comparison with "" holds both for an
// emptied file and for one that is gone.
std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Replaces what was there and creates the folders above it. The stream is a temporary, closed at
// the end of its statement, so the text is written out before the caller goes on.
void write_text(const fs::path& p, std::string_view text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
}

// Everything below the home and the data directory, with contents.
std::map<std::string, std::string> snapshot(const std::vector<fs::path>& roots) {
  // Keyed by full path, so two snapshots compare equal whatever order the directories were walked
  // in.
  std::map<std::string, std::string> all;
  for (const auto& root : roots) {
    std::error_code ec;
    // A root that does not exist sets ec and gives the end iterator, so it adds nothing instead of
    // throwing.
    for (auto it = fs::recursive_directory_iterator(root, ec); it != fs::recursive_directory_iterator(); ++it) {
      // Lock files and the service's own state come and go with the
      // start-up's background work, whatever the command under test does.
      if (it->path().filename() == "raz-service.json" || it->path().filename() == "cli-instance.lock" ||
          it->path().filename() == "share-history.lock" || it->path().extension() == ".sqlite" ||
          it->path().string().find("raz.sqlite") != std::string::npos)
        continue;
      // Folders are recorded too, so a command that leaves just an empty folder behind still
      // changes the snapshot. Permissions and times are not part of it.
      all[it->path().string()] = it->is_regular_file() ? read_text(it->path()) : "<dir>";
    }
  }
  return all;
}

// One plain HTTP GET on the loopback port; gives the whole response.
std::string http_get(uint16_t port, const std::string& target) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // Bounds each read to five seconds, so a service that keeps the connection open after its answer
  // cannot hang the test.
  timeval limit{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string out;
  // When the connection or the write fails the result stays empty, which the callers' checks of
  // the status line then report.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    if (::write(fd, request.data(), request.size()) == static_cast<ssize_t>(request.size())) {
      char buf[4096];
      // Ends when the peer closes (0) or on an error or the time limit (-1); what arrived before
      // that is kept.
      for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
    }
  }
  ::close(fd);
  return out;
}

// Gives each test a home of its own and points the environment at it before the application
// exists. A test calls start() once its files are in place, then talks to the commands through
// invoke() or install(). The environment members outlive the destructor's body, so the shutdown
// still runs against the test's own directories.
class CliCommands : public ::testing::Test {
 protected:
  // Declared first because the data directory and the environment values below are computed from
  // it.
  fs::path home = testing::make_temp_dir("cli-home");
  fs::path data = home / "data";
  ScopedEnv home_env{"HOME", home.string()};
  ScopedEnv shell_env{"SHELL", std::string("/bin/bash")};
  ScopedEnv zdotdir_env{"ZDOTDIR", std::nullopt};
  ScopedEnv config_env{"XDG_CONFIG_HOME", (home / ".config").string()};
  ScopedEnv data_env{"RAZ_DATA_DIR", data.string()};
  ScopedEnv desktop_env{"RAZ_DESKTOP_DATA_DIR", std::nullopt};
  ScopedEnv log_env{"RAZ_STANDIN_LOG", std::nullopt};
  std::unique_ptr<testing::Harness> harness;
  std::shared_ptr<AppState> state;

  // Starts the application; by default as after a removal by the user
  // (marker present), so that start-up installs nothing by itself.
  void start(bool marked = true) {
    // Has to be on disk before the harness is built, because building it runs the setup whose
    // upkeep looks for the marker.
    if (marked) write_text(data / "cli-initialized", "1");
    harness = std::make_unique<testing::Harness>(/*keep_cli_state=*/true);
    state = harness->app().state<AppState>();
    ASSERT_TRUE(state) << "setup did not create the application state";
  }

  ~CliCommands() override {
    // Empty when a test never got as far as a created state; then there is no service to ask.
    if (state) {
      // The service is asked to stop over the same relay the commands use. Its reply is dropped,
      // since the wait for the endpoint file to vanish is what shows that it has ended.
      protocol::Operation shutdown = protocol::op::Shutdown{};
      (void)runtime().block_on(relay(state, std::move(shutdown)));
      testing::eventually([&] { return !fs::exists(data / "raz-service.json"); }, 5);
      testing::stop_standin(data);
    }
    // The test's own reference is released before the harness goes, and the home is deleted last,
    // when the application that uses it is gone.
    state.reset();
    harness.reset();
    std::error_code ec;
    fs::remove_all(home, ec);
  }

  fs::path installed() const { return home / ".local/bin/raz"; }
  // Needs a started application: it asks the harness for the resource directory.
  fs::path bundled() { return harness->app().resource_dir().value() / "bin" / "raz"; }

  shell::headless::InvokeResult invoke(const std::string& command, const std::string& payload = "{}") {
    return harness->invoke(command, payload);
  }
  // Folds both outcomes into one text, with "error: " in front of a refusal, so that one
  // comparison checks the outcome and the message. The target is pasted into the JSON unescaped,
  // so it must hold no quotes or backslashes.
  std::string install(const std::string& target, bool uninstall = false) {
    auto r = invoke("install_cli_integration",
                    R"({"target":")" + target + R"(","uninstall":)" + (uninstall ? "true" : "false") + "}");
    return (r.resolved ? "" : "error: ") + text_of(r.json);
  }
};

TEST_F(CliCommands, NothingInstalled) {
  start();
  auto r = invoke("get_cli_settings");
  ASSERT_TRUE(r.resolved) << r.json;
  // Read after the command has resolved, because the unwrapping demands an endpoint file that is
  // there and well formed.
  auto endpoint = client::read_endpoint(client::read_endpoint_file(data).value().value()).value();
  // Quotes and escapes the path as the reply does, so the expected text matches whatever
  // characters the temporary directory has.
  auto path = [&](const fs::path& p) { return protocol::write_json(p.string()).value(); };
  // The whole reply is compared as text, which also fixes the order of the integrations, the order
  // of the fields and the explicit nulls for a missing version and a missing error.
  EXPECT_EQ(r.json, R"({"access":{"enabled":false},"installations":[)"
                    R"({"name":"cli","path":)" +
                        path(installed()) +
                        R"(,"installed":false,"version":null},)"
                        R"({"name":"claude-code","path":)" +
                        path(home / ".claude/skills/raz/SKILL.md") +
                        R"(,"installed":false,"version":null},)"
                        R"({"name":"codex","path":)" +
                        path(home / ".agents/skills/raz/SKILL.md") +
                        R"(,"installed":false,"version":null},)"
                        R"({"name":"opencode","path":)" +
                        path(home / ".config/opencode/skills/raz/SKILL.md") +
                        R"(,"installed":false,"version":null}],"install_error":null,"skill_url":"http://127.0.0.1:)" +
                        std::to_string(endpoint.port) + R"(/raz-zodu.md"})");
  // The marker kept the upkeep from installing, so there is no copy of ours to choose and the
  // bundled tool runs the service.
  EXPECT_EQ(state->cli_path(), bundled());

  // The skill address can be followed: the service serves the entry and
  // its references.
  auto entry = http_get(endpoint.port, "/raz-zodu.md");
  // rfind with position 0 looks only at the start of the text, so this is a prefix test; the other
  // tests use it the same way.
  ASSERT_EQ(entry.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << entry;
  // The body begins four characters after the start of the blank line that ends the headers.
  EXPECT_EQ(entry.substr(entry.find("\r\n\r\n") + 4), cli::skill_files()[0].text);
  auto reference = http_get(endpoint.port, "/references/ignores.md");
  EXPECT_EQ(reference.substr(reference.find("\r\n\r\n") + 4), cli::skill_files()[2].text);
  EXPECT_EQ(http_get(endpoint.port, "/etc/passwd").rfind("HTTP/1.1 404", 0), 0u);
  // The service still speaks its own protocol afterwards.
  EXPECT_TRUE(invoke("get_cli_settings").resolved);
}

TEST_F(CliCommands, InstallTheToolTwiceThenRemoveIt) {
  start();
  const std::string done = "已安装：" + installed().string() + "。终端路径已自动配置，请新开终端运行 raz。";
  EXPECT_EQ(install("cli"), done);
  EXPECT_EQ(read_text(installed()), read_text(bundled()));
  struct stat st;
  ASSERT_EQ(::stat(installed().c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions: readable and executable for
  // everyone, writable for the owner.
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  EXPECT_TRUE(cli::installation_state("cli", installed()).value().installed);
  EXPECT_EQ(read_text(data / "cli-initialized"), "1");
  EXPECT_NE(read_text(home / ".bashrc").find("# >>> RAZ CLI PATH >>>"), std::string::npos);
  EXPECT_TRUE(fs::exists(home / ".local/bin/qpdf"));
  EXPECT_TRUE(fs::exists(home / ".local/bin/pdfium"));

  // Installing over an unchanged copy must succeed with the same message and leave the files as
  // they were, so the snapshots on both sides of the second call have to match.
  auto before = snapshot({home / ".local", home / ".bashrc", home / ".profile", data});
  EXPECT_EQ(install("cli"), done);
  EXPECT_EQ(snapshot({home / ".local", home / ".bashrc", home / ".profile", data}), before);

  auto settings = invoke("get_cli_settings");
  EXPECT_NE(settings.json.find(R"({"name":"cli","path":")" + installed().string() +
                               R"(","installed":true,"version":"1.0.1"})"),
            std::string::npos)
      << settings.json;

  EXPECT_EQ(install("cli", true), "已卸载：" + installed().string());
  EXPECT_FALSE(fs::exists(installed()));
  // The new home had no .bashrc, so once the installer's block is taken out nothing may remain.
  EXPECT_EQ(read_text(home / ".bashrc"), "");
}

// Each case prepares a home, asks for an install and expects both the exact message and an
// untouched disk. Harness names are matched by case: "Codex" is unknown here, while "codex"
// installs in HarnessSkills.
TEST_F(CliCommands, Refusals) {
  start();
  struct Case {
    const char* title;
    std::function<void()> prepare;
    std::string target;
    std::string message;
  };
  const std::string build_id = std::string(cli::running_build_id());
  // Writes a receipt whose hash matches the given content, so the file counts as an unchanged
  // installation and the version alone decides the case.
  auto receipt = [&](std::string_view content, std::string version) {
    cli::Receipt r = cli::current_receipt(cli::sha256_hex(content));
    r.version = std::move(version);
    write_text(cli::install_receipt_path(installed()), cli::write_install_receipt(r));
  };
  std::vector<Case> cases = {
      {"foreign_file", [&] { write_text(installed(), "mine\n"); }, "cli", "发现同名文件，缺少 RAZ 安装记录，未修改"},
      {"changed_after_installing",
       [&] {
         ASSERT_EQ(install("cli").rfind("已安装", 0), 0u);
         // One added byte is enough: the file's hash no longer matches the one its receipt
         // recorded.
         write_text(installed(), read_text(installed()) + "x");
       },
       "cli", "文件来源不同或已经修改，未覆盖或删除：" + installed().string()},
      {"newer_installed",
       [&] {
         // The content need not be a real program. With a matching receipt for 1.0.2 against the
         // running 1.0.1, the install is refused as a downgrade.
         write_text(installed(), "newer\n");
         receipt("newer\n", "1.0.2");
       },
       "cli", "已安装较新的 RAZ 1.0.2，当前版本 1.0.1 不会覆盖它"},
      {"unknown_harness", nullptr, "Codex", "未知 Harness：Codex"},
      {"not_a_harness", nullptr, "vscode", "未知 Harness：vscode"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    std::error_code ec;
    // The cases share one home and one running application, so what an earlier case installed or
    // recorded is cleared first; otherwise its receipt or path records would change the next
    // refusal.
    fs::remove_all(home / ".local", ec);
    fs::remove(home / ".bashrc", ec);
    fs::remove(home / ".profile", ec);
    fs::remove(data / "cli-terminal-path.json", ec);
    fs::remove(data / "cli-install-path.json", ec);
    if (c.prepare) c.prepare();
    // Taken after the preparation, so that only what the refused command itself writes could make
    // a difference.
    auto before = snapshot({home, data});
    EXPECT_EQ(install(c.target), "error: " + c.message);
    EXPECT_EQ(snapshot({home, data}), before);
  }
}

TEST_F(CliCommands, AnUnsupportedShell) {
  start();
  // Set after start(), so the application came up under bash and only the command sees this shell.
  // It is restored at the end of the test, before the fixture shuts down.
  ScopedEnv nu("SHELL", std::string("/opt/bin/nu"));
  EXPECT_EQ(install("cli"), "error: 暂不支持自动配置此终端：/opt/bin/nu");
  // The refusal must leave no tool behind, not merely skip the path set-up.
  EXPECT_FALSE(fs::exists(installed()));
}

TEST_F(CliCommands, HarnessSkills) {
  start();
  const fs::path skill = home / ".agents/skills/raz/SKILL.md";
  EXPECT_EQ(install("codex"), "已安装：" + skill.string() + "。请重新启动对应 Harness。");
  EXPECT_EQ(read_text(skill), cli::skill_files()[0].text);
  auto settings = invoke("get_cli_settings");
  EXPECT_NE(
      settings.json.find(R"({"name":"codex","path":")" + skill.string() + R"(","installed":true,"version":"1.0.1"})"),
      std::string::npos)
      << settings.json;
  EXPECT_EQ(install("codex", true), "已卸载：" + skill.string() + "。请重新启动对应 Harness。");
  EXPECT_FALSE(fs::exists(skill));

  const fs::path opencode = home / ".config/opencode/skills/raz/SKILL.md";
  // Removing a skill that was never installed succeeds with the usual message, and must not create
  // the harness's folders on the way.
  EXPECT_EQ(install("opencode", true), "已卸载：" + opencode.string() + "。请重新启动对应 Harness。");
  EXPECT_FALSE(fs::exists(home / ".config/opencode"));
}

// Without the marker the upkeep installs the tool by itself. It leaves no message and the copy is
// ours and unchanged, so the installed path is chosen over the bundled one.
TEST_F(CliCommands, StartUpInstallsIntoAFreshHome) {
  start(false);
  EXPECT_EQ(state->install_error(), std::nullopt);
  EXPECT_EQ(read_text(installed()), read_text(bundled()));
  EXPECT_EQ(state->cli_path(), installed());
  // The service runs from the installed copy.
  auto settings = invoke("get_cli_settings");
  ASSERT_TRUE(settings.resolved) << settings.json;
  EXPECT_NE(settings.json.find(R"("installed":true,"version":"1.0.1")"), std::string::npos);
}

TEST_F(CliCommands, TheFirstSettingsOfAFreshHomeShowWhatTheUpkeepInstalled) {
  // The upkeep is held while the command is asked, then let go: the answer
  // is the home as the upkeep left it, not as the command found it.
  const fs::path hold = home / "upkeep-hold";
  // The file and the variable naming it must both exist before start(), or the upkeep could finish
  // before the command is asked.
  write_text(hold, "");
  ScopedEnv hold_env{"RAZ_TEST_UPKEEP_HOLD", hold.string()};
  start(false);
  // Asked from another thread, because the call blocks until the answer comes and this thread has
  // to release the upkeep meanwhile.
  auto asked = std::async(std::launch::async, [this] { return invoke("get_cli_settings"); });
  // Time for a command that does not wait for the upkeep to read the home
  // first; one that waits answers the same whenever the hold ends.
  EXPECT_EQ(asked.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
  // Deleting the file lets the upkeep go on. It has to come before get(), which would otherwise
  // wait for an answer that is itself waiting for the upkeep.
  fs::remove(hold);
  auto settings = asked.get();
  ASSERT_TRUE(settings.resolved) << settings.json;
  EXPECT_NE(settings.json.find(R"("name":"cli","path":)" + protocol::write_json(installed().string()).value() +
                               R"(,"installed":true,"version":"1.0.1")"),
            std::string::npos)
      << settings.json;
  EXPECT_NE(settings.json.find(R"("install_error":null)"), std::string::npos) << settings.json;
  EXPECT_EQ(read_text(installed()), read_text(bundled()));
}

TEST_F(CliCommands, TheStartUpErrorIsReportedUntilAnInstallSucceeds) {
  // A file without a receipt in the tool's place, put there before start-up so that the upkeep
  // meets it.
  write_text(installed(), "someone else's raz\n");
  start(false);
  EXPECT_EQ(state->install_error(), "发现同名文件，缺少 RAZ 安装记录，未修改");
  // The upkeep left a message, so the service runs from the bundled tool.
  EXPECT_EQ(state->cli_path(), bundled());
  auto settings = invoke("get_cli_settings");
  EXPECT_NE(settings.json.find(R"("install_error":"发现同名文件，缺少 RAZ 安装记录，未修改")"), std::string::npos)
      << settings.json;

  // A harness install leaves it; a failed install leaves it.
  EXPECT_EQ(install("claude-code").rfind("已安装", 0), 0u);
  // Still refused, because the foreign file is still in place; the start-up message must survive
  // this failure.
  EXPECT_EQ(install("cli").rfind("error: ", 0), 0u);
  EXPECT_EQ(state->install_error(), "发现同名文件，缺少 RAZ 安装记录，未修改");

  // Taking the file away removes the cause, but the message is cleared only by the tool's install
  // that then succeeds.
  fs::remove(installed());
  EXPECT_EQ(install("cli").rfind("已安装", 0), 0u);
  EXPECT_EQ(state->install_error(), std::nullopt);
  settings = invoke("get_cli_settings");
  EXPECT_NE(settings.json.find(R"("install_error":null)"), std::string::npos) << settings.json;
}

TEST_F(CliCommands, AccessSwitch) {
  start();
  auto saved = invoke("save_cli_settings", R"({"access":{"enabled":true}})");
  ASSERT_TRUE(saved.resolved) << saved.json;
  // The reply is the saved access record alone, without the wrapping "access" key of the request.
  EXPECT_EQ(saved.json, R"({"enabled":true})");
  EXPECT_NE(invoke("get_cli_settings").json.find(R"("access":{"enabled":true})"), std::string::npos);
  EXPECT_EQ(invoke("save_cli_settings", R"({"access":{"enabled":false}})").json, R"({"enabled":false})");

  // A missing key is refused with a message that names both the key and the command.
  auto missing = invoke("save_cli_settings", "{}");
  EXPECT_FALSE(missing.resolved);
  EXPECT_EQ(text_of(missing.json),
            "invalid args `access` for command `save_cli_settings`: command save_cli_settings missing required key "
            "access");
  // The target is given, so the message has to name the second key: a flag left out is an error
  // and is not taken as false.
  auto wrong = invoke("install_cli_integration", R"({"target":"cli"})");
  EXPECT_FALSE(wrong.resolved);
  EXPECT_EQ(text_of(wrong.json),
            "invalid args `uninstall` for command `install_cli_integration`: command install_cli_integration "
            "missing required key uninstall");
}

TEST_F(CliCommands, ConnectionTest) {
  start();
  auto r = invoke("test_cli_connection");
  ASSERT_TRUE(r.resolved) << r.json;
  std::string text = text_of(r.json);
  // The answer is a headline, a line break and then JSON indented by two spaces, which is why the
  // prefix runs on to the first quoted key.
  ASSERT_EQ(text.rfind("RAZ 服务已连接\n{\n  \"", 0), 0u) << text;
  EXPECT_NE(text.back(), '\n');
  protocol::json::Document doc;
  // Cuts off the headline at the first line break, so that what is parsed is the JSON alone.
  std::string rest = text.substr(text.find('\n') + 1);
  auto root = doc.parse(rest);
  ASSERT_TRUE(root) << rest;
  EXPECT_NE(rest.find("\"version\": \"1.0.1\""), std::string::npos) << rest;
}

TEST_F(CliCommands, SkillCopyThroughTheFolderDialog) {
  start();
  const fs::path chosen = home / "chosen";
  fs::create_directories(chosen);
  // The answer is queued before the command runs, since the command waits for the dialog and
  // nothing could answer it afterwards.
  harness->app().answer_next_dialog({false, {chosen}});
  auto r = invoke("download_cli_skill", R"({"title":"保存 RAZ Skill"})");
  ASSERT_TRUE(r.resolved) << r.json;
  // The skill goes into a new folder "raz" inside the chosen one, and the command gives that
  // folder's path, not the chosen one.
  EXPECT_EQ(text_of(r.json), (chosen / "raz").string());
  EXPECT_EQ(read_text(chosen / "raz/references/setup.md"), cli::skill_files()[3].text);
  auto dialogs = harness->app().dialogs();
  ASSERT_FALSE(dialogs.empty());
  EXPECT_EQ(dialogs.back().file.title, "保存 RAZ Skill");
  EXPECT_EQ(dialogs.back().kind, shell::headless::DialogRecord::Kind::Folder);

  // The same folder again: the "raz" made by the first call is neither merged into nor replaced,
  // and the system's reason ends the message.
  harness->app().answer_next_dialog({false, {chosen}});
  auto again = invoke("download_cli_skill", R"({"title":"t"})");
  EXPECT_FALSE(again.resolved);
  EXPECT_EQ(text_of(again.json), "无法创建 Skill 文件夹：" + (chosen / "raz").string() + ": File exists");

  // No path stands for a closed dialog, which is no failure: the command resolves with null.
  harness->app().answer_next_dialog({false, {}});
  auto cancelled = invoke("download_cli_skill", R"({"title":"t"})");
  ASSERT_TRUE(cancelled.resolved);
  EXPECT_EQ(cancelled.json, "null");
}

}  // namespace
}  // namespace raz::app
