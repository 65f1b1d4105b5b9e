// The backup commands against two installations, each with its own data
// directory and stand-in service: the export's refusals and its file, the
// import's three calls and their refusals, and a whole round trip with the
// folders pointed at new places.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <random>
#include <set>
#include <thread>

#include "base/atomic_file.h"
#include "src/config/backup_commands.h"
#include "src/config/backup_file.h"
#include "src/config/import_journal.h"
#include "src/config/sites.h"
#include "src/shell/quick_search/preferences.h"
#include "src/testing/service_suite.h"

namespace raz::app {
namespace {

namespace fs = std::filesystem;
using shell::headless::DialogAnswer;
using testing::text_of;

constexpr const char* kPassword = "correct horse";

std::string quoted(const std::string& s) { return protocol::write_json(s).value(); }

class Backups : public testing::ServiceSuite {
 public:
  static void SetUpTestSuite() {
    start();
    top() = fs::canonical(dir());
    fs::create_directories(top() / "a" / "notes" / "inner");
    fs::create_directories(top() / "a" / "work");
    fs::create_directories(top() / "elsewhere" / "notes");
    fs::create_directories(top() / "elsewhere" / "work");
    fs::create_directories(top() / "files");
    fs::create_directories(top() / "second");
    second() = std::make_shared<AppState>(harness()->app(), top() / "second", state()->cli_path(), std::nullopt);
    // The second service starts with its first request.
    (void)runtime().block_on(relay(second(), protocol::op::ListRoots{}));
  }
  static void TearDownTestSuite() {
    if (second()) (void)runtime().block_on(relay(second(), protocol::op::Shutdown{}));
    for (int i = 0; i < 200 && fs::exists(top() / "second" / "raz-service.json"); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    second().reset();
  }
  static fs::path& top() {
    static fs::path p;
    return p;
  }
  static std::shared_ptr<AppState>& second() {
    static std::shared_ptr<AppState> s;
    return s;
  }

  static void answer(std::vector<fs::path> paths) { harness()->app().answer_next_dialog(DialogAnswer{false, paths}); }

  static shell::headless::InvokeResult export_to(const fs::path& file, const std::string& password,
                                                 const std::string& window = "main") {
    answer({file});
    return harness()->invoke(
        "export_config",
        R"({"password":)" + quoted(password) + R"(,"gallery":true,"discover":false,"discoverFirst":true})", window);
  }

  static base::Result<protocol::RawJson> import_into(const std::shared_ptr<AppState>& target, const fs::path& file,
                                                     const std::string& password,
                                                     std::optional<config::Selection> selection = std::nullopt) {
    return runtime().block_on(
        config::import_config(file.string(), password, std::move(selection), dispatch::Caller{"main"}, target));
  }

  static config::Backup read_back(const fs::path& file, const std::string& password) {
    auto read = config::read_backup_worker(file.string(), password);
    EXPECT_TRUE(read) << read.error().to_string();
    if (!read || !std::holds_alternative<config::Loaded>(*read)) return {};
    return std::get<config::Loaded>(*read).backup;
  }

  static protocol::Settings settings_of(const std::shared_ptr<AppState>& s) {
    return runtime().block_on(config::fetch_current_settings(s)).value();
  }
  static std::vector<protocol::Root> roots_of(const std::shared_ptr<AppState>& s) {
    return runtime().block_on(config::fetch_current_roots(s)).value();
  }
  static std::vector<config::SiteRecord> sites_of(const std::shared_ptr<AppState>& s) {
    auto store = config::open_site_store("main", *s).value();
    return store->load().value();
  }
  static std::map<std::string, std::string> keys_of(const fs::path& data) {
    auto text = base::read_file(data / "credentials.json");
    if (!text) return {};
    return protocol::read_json<std::map<std::string, std::string>>(*text, protocol::ReadPath::text).value();
  }
};

// The first installation's configuration.
protocol::Settings first_settings() {
  protocol::Settings s = protocol::default_settings();
  s.theme = "dark";
  s.start_page = "notes";
  s.mineru.provider = protocol::MineruProvider::official;
  s.mineru.local_command = "mineru-first";
  s.model_proxy.mode = protocol::ProxyMode::custom;
  s.model_proxy.url = "http://proxy-first:8080";
  s.updates.website_url = "https://first.example";
  s.notes.folder = "/first/notes";
  s.chat_import_folder = "/first/chats";
  s.conversion_storage = protocol::conversion_storage::Custom{"/first/converted"};
  protocol::McpServer files;
  files.id = "files";
  files.transport = "stdio";
  files.command = "file-server";
  protocol::McpServer web;
  web.id = "web";
  web.url = "https://tools.example/mcp";
  s.mcp_servers = {files, web};
  return s;
}

// The second installation's own values of the members it keeps.
protocol::Settings second_settings() {
  protocol::Settings s = protocol::default_settings();
  s.theme = "light";
  s.mineru.local_command = "mineru-second";
  s.model_proxy.url = "http://proxy-second:1";
  s.updates.website_url = "https://second.example";
  s.notes.folder = "/second/notes";
  s.chat_import_folder = "/second/chats";
  return s;
}

TEST_F(Backups, ExportRefusesBeforeWritingAnything) {
  auto other = harness()->invoke(
      "export_config", R"({"password":"","gallery":false,"discover":false,"discoverFirst":false})", "quick-search");
  EXPECT_FALSE(other.resolved);
  EXPECT_EQ(text_of(other.json), "无权访问网站记录");

  fs::path file = top() / "files" / "short.razconfig";
  auto r = export_to(file, "short");
  EXPECT_FALSE(r.resolved);
  EXPECT_EQ(text_of(r.json), "备份密码至少需要 8 个字符");
  EXPECT_FALSE(fs::exists(file));

  fs::path json = top() / "files" / "backup.razconfig.json";
  auto wrong = export_to(json, "");
  EXPECT_EQ(text_of(wrong.json), "请选择 .razconfig 文件");
  EXPECT_FALSE(fs::exists(json));

  answer({});
  auto closed =
      harness()->invoke("export_config", R"({"password":"","gallery":false,"discover":false,"discoverFirst":false})");
  EXPECT_TRUE(closed.resolved);
  EXPECT_EQ(closed.json, "false");
  auto dialogs = harness()->app().dialogs();
  ASSERT_FALSE(dialogs.empty());
  EXPECT_EQ(dialogs.back().file.file_name, "RAZ Zodu.razconfig");
  ASSERT_EQ(dialogs.back().file.filters.size(), 1u);
  EXPECT_EQ(dialogs.back().file.filters[0].name, "RAZ Zodu");
  EXPECT_EQ(dialogs.back().file.filters[0].extensions, std::vector<std::string>{"razconfig"});
}

TEST_F(Backups, BothFormsReadBackToTheSameRecord) {
  fs::path sealed = top() / "files" / "sealed.razconfig";
  fs::path plain = top() / "files" / "plain.RAZCONFIG";
  auto a = export_to(sealed, kPassword);
  ASSERT_TRUE(a.resolved) << a.json;
  EXPECT_EQ(a.json, "true");
  auto b = export_to(plain, "");
  ASSERT_TRUE(b.resolved) << b.json;
  struct stat st {};
  ASSERT_EQ(::stat(sealed.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  config::Backup from_sealed = read_back(sealed, kPassword);
  EXPECT_EQ(from_sealed, read_back(plain, ""));
  EXPECT_TRUE(from_sealed.gallery);
  EXPECT_TRUE(from_sealed.discover_first);
  EXPECT_EQ(base::read_file(sealed)->substr(0, 10), std::string("RAZCONFIG\x01", 10));

  auto required = import_into(state(), sealed, "");
  ASSERT_TRUE(required) << required.error().to_string();
  EXPECT_EQ(required->text, R"({"passwordRequired":true})");
  auto wrong = import_into(state(), sealed, "correct horsE");
  EXPECT_EQ(wrong.error().to_string(), "密码错误或配置文件已损坏");
  std::string bytes = *base::read_file(sealed);
  bytes[3] = 'x';
  fs::path changed = top() / "files" / "changed.razconfig";
  ASSERT_TRUE(base::write_file_atomically(changed, bytes));
  EXPECT_EQ(import_into(state(), changed, kPassword).error().to_string(), "配置文件格式或版本不受支持");
  EXPECT_EQ(import_into(state(), top() / "files" / "plain.json", "").error().to_string(), "请选择 .razconfig 文件");

  auto preview = import_into(state(), plain, "");
  ASSERT_TRUE(preview) << preview.error().to_string();
  std::string digest = config::hex_digest(*base::read_file(plain));
  EXPECT_EQ(preview->text.rfind(R"({"digest":")" + digest + R"(","folders":[)", 0), 0u) << preview->text;

  auto stale = import_into(state(), plain, "", config::Selection{std::string(64, '0'), {}});
  EXPECT_EQ(stale.error().to_string(), "配置文件已更改，请重新选择");
  auto relative = import_into(state(), plain, "", config::Selection{digest, {{"/nowhere", "rel"}}});
  EXPECT_EQ(relative.error().to_string(), "路径不可用：rel");
  fs::path plain_file = top() / "files" / "plain-file";
  std::ofstream(plain_file) << "x";
  auto not_folder = import_into(state(), plain, "", config::Selection{digest, {{"/x", plain_file.string()}}});
  EXPECT_EQ(not_folder.error().to_string(), "路径不可用：" + plain_file.string());
  auto from_quick = runtime().block_on(
      config::import_config(plain.string(), "", std::nullopt, dispatch::Caller{"quick-search"}, state()));
  EXPECT_EQ(from_quick.error().to_string(), "无权访问网站记录");
}

TEST_F(Backups, ARoundTripRestoresEverythingButWhatThisInstallationKeeps) {
  const fs::path notes = top() / "a" / "notes";
  const fs::path work = top() / "a" / "work";
  protocol::McpCredentials files_credentials{{{"TOKEN", "secret-token"}}, {}};
  ASSERT_TRUE(runtime().block_on(relay(
      state(),
      protocol::op::SaveSettings{first_settings(), "sk-first", "vux-first", "mineru-first-key",
                                 std::map<std::string, protocol::McpCredentials>{{"files", files_credentials}}})));
  ASSERT_TRUE(runtime().block_on(relay(second(), protocol::op::SaveSettings{second_settings(), "", "", "", {}})));
  protocol::FolderIndexOptions options;
  options.extensions = std::vector<std::string>{"md", "txt"};
  options.file_types = protocol::FileTypes{true, true, true, false};
  options.convert_other_formats = true;
  ASSERT_TRUE(runtime().block_on(relay(state(), protocol::op::AddRootWithOptions{notes.string(), options})));
  ASSERT_TRUE(runtime().block_on(relay(state(), protocol::op::AddRoot{work.string()})));
  // A root whose folder is gone by the time the backup is read elsewhere:
  // the service accepts only folders that exist, so it goes after adding.
  std::filesystem::create_directories(top() / "gone");
  ASSERT_TRUE(runtime().block_on(relay(state(), protocol::op::AddRoot{(top() / "gone").string()})));
  std::filesystem::remove_all(top() / "gone");
  ASSERT_TRUE(apply_quick_search_preferences(harness()->app(), Preferences{false, "Alt+Shift+K"}));
  {
    auto store = config::open_site_store("main", *state()).value();
    ASSERT_TRUE(store->load());  // creates the tables
    config::SiteRecord pub{"p1", "PUB000000001", channel::Published{notes.string(), "owner-key"},
                           protocol::RawJson{R"({"title":"Blog"})"}, protocol::RawJson{R"({"n":1})"}};
    config::SiteRecord sub{"s1", "SUB000000001", channel::Subscribed{"/old/Feed", "https://feed.example/rss", "read"},
                           protocol::RawJson{R"({"folder":"Feed","revision":7})"}, protocol::RawJson{"0"}};
    ASSERT_TRUE(store->upsert(pub));
    ASSERT_TRUE(store->upsert(sub));
  }

  fs::path file = top() / "files" / "round.razconfig";
  answer({file});
  auto exported = invoke("export_config", R"({"password":)" + quoted(kPassword) +
                                              R"(,"gallery":true,"discover":false,"discoverFirst":true})");
  ASSERT_EQ(exported.result.json, "true");
  // Settings, roots, then one options request per existing root folder;
  // the missing one costs none.
  ASSERT_GE(exported.operations.size(), 4u);
  EXPECT_EQ(exported.operations[0], R"({"operation":"get_settings"})");
  EXPECT_EQ(exported.operations[1], R"({"operation":"list_roots"})");
  for (size_t i = 2; i < exported.operations.size(); ++i) {
    EXPECT_EQ(exported.operations[i].rfind(R"({"operation":"get_folder_index_options")", 0), 0u);
    EXPECT_EQ(exported.operations[i].find("gone"), std::string::npos) << exported.operations[i];
  }

  // The quick-search preferences in force now differ from the backup's.
  ASSERT_TRUE(apply_quick_search_preferences(harness()->app(), Preferences{true, "Alt+Shift+J"}));

  auto required = import_into(second(), file, "");
  ASSERT_EQ(required->text, R"({"passwordRequired":true})");
  auto preview = import_into(second(), file, kPassword);
  ASSERT_TRUE(preview) << preview.error().to_string();
  std::string digest = config::hex_digest(*base::read_file(file));
  EXPECT_NE(preview->text.find(R"({"path":)" + quoted(notes.string()) + R"(,"available":true,"title":"Blog"})"),
            std::string::npos)
      << preview->text;
  EXPECT_NE(preview->text.find(R"({"path":)" + quoted(work.string()) + R"(,"available":true})"), std::string::npos);
  EXPECT_NE(preview->text.find(R"({"path":)" + quoted((top() / "gone").string()) + R"(,"available":false})"),
            std::string::npos);
  EXPECT_NE(preview->text.find(R"("published":1,"subscriptions":1,"mcp":2,"servers":[{"id":"files",)"),
            std::string::npos)
      << preview->text;
  EXPECT_NE(preview->text.find(R"("command":"file-server")"), std::string::npos);
  EXPECT_NE(preview->text.find(R"("url":"https://tools.example/mcp")"), std::string::npos);

  const fs::path new_notes = top() / "elsewhere" / "notes";
  const fs::path new_work = top() / "elsewhere" / "work";
  config::Selection selection{digest,
                              {{notes.string(), new_notes.string()},
                               {work.string(), new_work.string()},
                               {(top() / "gone").string(), std::nullopt}}};
  auto done = import_into(second(), file, kPassword, selection);
  ASSERT_TRUE(done) << done.error().to_string();
  EXPECT_EQ(done->text, R"({"gallery":true,"discover":false,"discoverFirst":true})");

  // Settings: the first's, but for the members the second keeps.
  protocol::Settings expected = settings_of(state());
  protocol::Settings kept = second_settings();
  expected.model_proxy = settings_of(second()).model_proxy;
  expected.mineru.local_command = kept.mineru.local_command;
  expected.updates = kept.updates;
  expected.notes.folder = kept.notes.folder;
  expected.chat_import_folder = kept.chat_import_folder;
  expected.conversion_storage = kept.conversion_storage;
  EXPECT_EQ(settings_of(second()), expected);
  EXPECT_EQ(settings_of(second()).model_proxy.url, "http://proxy-second:1");

  auto keys = keys_of(top() / "second");
  EXPECT_EQ(keys["answer"], "sk-first");
  EXPECT_EQ(keys["vux"], "vux-first");
  EXPECT_EQ(keys["mineru:official"], "mineru-first-key");
  EXPECT_EQ(protocol::read_json<protocol::McpCredentials>(keys["mcp:files"], protocol::ReadPath::text).value(),
            files_credentials);

  auto quick = read_quick_search_settings(harness()->app());
  ASSERT_TRUE(quick);
  EXPECT_EQ(quick->preferences, (Preferences{false, "Alt+Shift+K"}));

  // Roots in component order, with their options; the subscriptions'
  // folder as markdown only.
  auto sites = sites_of(second());
  ASSERT_EQ(sites.size(), 2u);
  config::SiteFacts pub = config::facts_of(sites[0]);
  config::SiteFacts sub = config::facts_of(sites[1]);
  ASSERT_TRUE(pub.published);
  EXPECT_EQ(pub.folder, new_notes.string());
  EXPECT_EQ(pub.settings.text, R"({"title":"Blog","awaitingSync":true})");
  ASSERT_FALSE(sub.published);
  fs::path claimed(sub.folder);
  EXPECT_EQ(claimed.filename(), "Feed");
  EXPECT_TRUE(fs::exists(claimed / ".raz-SUB000000001"));
  EXPECT_EQ(sub.settings.text, R"({"folder":"Feed","revision":0,"manifest":{},"checked":0})");

  std::vector<std::string> paths;
  for (const auto& r : roots_of(second())) paths.push_back(r.path);
  std::vector<std::string> added(paths.end() - 3, paths.end());
  std::vector<std::string> want = {new_notes.string(), new_work.string(), claimed.parent_path().parent_path().string()};
  std::sort(want.begin(), want.end(),
            [](const std::string& a, const std::string& b) { return fs::path(a) < fs::path(b); });
  EXPECT_EQ(added, want);
  auto restored = runtime().block_on(relay(second(), protocol::op::GetFolderIndexOptions{new_notes.string()}));
  EXPECT_EQ(protocol::read_json<protocol::FolderIndexOptions>(restored->text).value(), options);
  auto markdown = runtime().block_on(
      relay(second(), protocol::op::GetFolderIndexOptions{claimed.parent_path().parent_path().string()}));
  EXPECT_EQ(protocol::read_json<protocol::FolderIndexOptions>(markdown->text).value().extensions,
            (std::vector<std::string>{"md"}));

  // Again: nothing new to add.
  auto again_preview = import_into(second(), file, kPassword);
  EXPECT_NE(again_preview->text.find(R"("published":0,"subscriptions":0)"), std::string::npos);
  auto again = import_into(second(), file, kPassword, selection);
  ASSERT_TRUE(again) << again.error().to_string();
  EXPECT_EQ(sites_of(second()).size(), 2u);
  EXPECT_EQ(roots_of(second()).size(), paths.size());
}

// A backup written by hand, in the plain form.
fs::path write_backup(const fs::path& file, const config::Backup& backup) {
  auto bytes = config::encode_backup_file(config::serialize_backup(backup).value(), "").value();
  EXPECT_TRUE(base::write_file_atomically(file, bytes));
  return file;
}

TEST_F(Backups, ASiteWithANullMemberRollsTheSiteInsertsBack) {
  // The database refuses a null settings or progress (NOT NULL); the sites
  // of the backup are inserted all together or not at all.
  const fs::path folder = top() / "elsewhere" / "work";
  config::Backup backup;
  backup.settings = settings_of(second());
  backup.quick = Preferences{false, "Alt+Shift+K"};
  backup.sites.push_back({"ok-site", "NUL000000001", channel::Published{"/from/ok", "k1"}, protocol::RawJson{"{}"},
                          protocol::RawJson{"1"}});
  backup.sites.push_back({"null-progress", "NUL000000002", channel::Published{"/from/null", "k2"},
                          protocol::RawJson{"{}"}, protocol::RawJson{"null"}});
  fs::path file = write_backup(top() / "files" / "null.razconfig", backup);
  std::string digest = config::hex_digest(*base::read_file(file));
  auto before = sites_of(second()).size();
  auto done = import_into(second(), file, "",
                          config::Selection{digest, {{"/from/ok", folder.string()}, {"/from/null", folder.string()}}});
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().to_string(), "NOT NULL constraint failed: published_sites.sync_progress");
  EXPECT_EQ(sites_of(second()).size(), before);
}

// --- An import that does not end ------------------------------------------------

// One installation of its own (data directory and stand-in service) for
// each round, and a child process that runs the import in the real
// application and may end itself at one of the import's steps.
class InterruptedImports : public Backups {
 protected:
  struct Installation {
    fs::path data;
    std::shared_ptr<AppState> state;
  };
  static Installation fresh(const std::string& name) {
    Installation i{top() / "rounds" / name, nullptr};
    fs::remove_all(i.data);
    fs::create_directories(i.data);
    i.state = std::make_shared<AppState>(harness()->app(), i.data, state()->cli_path(), std::nullopt);
    EXPECT_TRUE(runtime().block_on(relay(i.state, protocol::op::ListRoots{})));
    return i;
  }
  static void end(Installation& i) {
    (void)runtime().block_on(relay(i.state, protocol::op::Shutdown{}));
    for (int n = 0; n < 200 && fs::exists(i.data / "raz-service.json"); ++n)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    i.state.reset();
  }

  // A backup with settings, keys, quick-search preferences, two roots moved
  // elsewhere, a published and a subscribed site.
  static fs::path backup_file() {
    config::Backup b;
    b.settings = protocol::default_settings();
    b.settings.theme = "dark";
    b.answer = "sk-restored";
    b.quick = Preferences{false, "Alt+Shift+K"};
    b.roots["/old/notes"] = std::nullopt;
    b.roots["/old/work"] = std::nullopt;
    b.sites.push_back(
        {"kp", "KIL000000001", channel::Published{"/old/notes", "k"}, protocol::RawJson{"{}"}, protocol::RawJson{"0"}});
    b.sites.push_back({"ks", "KIL000000002", channel::Subscribed{"/x/Kill", "https://feed.example/k", std::nullopt},
                       protocol::RawJson{R"({"folder":"Kill"})"}, protocol::RawJson{"0"}});
    return write_backup(top() / "files" / "kill.razconfig", b);
  }
  static std::string import_arguments(const fs::path& file) {
    std::string digest = config::hex_digest(*base::read_file(file));
    return R"({"path":)" + quoted(file.string()) + R"(,"password":"","selection":{"digest":")" + digest +
           R"(","paths":{"/old/notes":)" + quoted((top() / "elsewhere" / "notes").string()) + R"(,"/old/work":)" +
           quoted((top() / "elsewhere" / "work").string()) + "}}}";
  }

  // Starts raz-invoke with one command and its arguments, its standard
  // output on /dev/null. `set` (NAME=VALUE) replaces those variables, and
  // `drop` (names) removes these, of this program's environment.
  static pid_t invoke_child(const std::string& command, const std::string& arguments,
                            const std::vector<std::string>& set, const std::vector<std::string>& drop = {}) {
    fs::path program = fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "bin" / "raz-invoke";
    std::vector<std::string> env;
    auto replaced = [&](std::string_view v) {
      for (const auto& s : set)
        if (v.starts_with(s.substr(0, s.find('=') + 1))) return true;
      for (const auto& d : drop)
        if (v.starts_with(d + "=")) return true;
      return false;
    };
    for (char** e = environ; *e; ++e)
      if (!replaced(*e)) env.emplace_back(*e);
    env.insert(env.end(), set.begin(), set.end());
    std::vector<std::string> args = {program.string(), command, arguments};
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = ::fork();
    if (pid == 0) {
      int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, 1);
      ::execve(argv[0], argv.data(), envp.data());
      ::_exit(127);
    }
    return pid;
  }

  // Starts raz-invoke's import on the installation's data directory.
  static pid_t start_child(const Installation& i, const std::string& kill_after, const std::string& arguments) {
    std::vector<std::string> set = {"RAZ_DATA_DIR=" + i.data.string()};
    if (!kill_after.empty()) set.push_back("RAZ_TEST_IMPORT_KILL_AFTER=" + kill_after);
    return invoke_child("import_config", arguments, set, {"RAZ_TEST_IMPORT_KILL_AFTER"});
  }
  static int wait_child(pid_t pid) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    return status;
  }

  // How much of the import an installation holds: old (nothing), new
  // (everything) or partial.
  enum class Held { old_state, new_state, partial };
  static Held held(const Installation& i) {
    int parts = 0;
    if (settings_of(i.state).theme == "dark") ++parts;
    if (keys_of(i.data)["answer"] == "sk-restored") ++parts;
    std::set<std::string> roots;
    for (const auto& r : roots_of(i.state)) roots.insert(r.path);
    if (roots.contains((top() / "elsewhere" / "notes").string())) ++parts;
    if (roots.contains((top() / "elsewhere" / "work").string())) ++parts;
    if (sites_of(i.state).size() == 2) ++parts;
    return parts == 0 ? Held::old_state : parts == 5 ? Held::new_state : Held::partial;
  }
  static size_t leftovers(const Installation& i) {
    size_t n = 0;
    for (const auto& e : fs::directory_iterator(i.data))
      if (e.path().filename().string().find("config-import") != std::string::npos) ++n;
    return n;
  }
};

TEST_F(InterruptedImports, AKillAtEachStepIsFinishedByTheNextStart) {
  fs::path file = backup_file();
  for (const std::string step : {"plan", "settings", "quick", "root", "roots", "sites"}) {
    SCOPED_TRACE(step);
    Installation i = fresh("step-" + step);
    int status = wait_child(start_child(i, step, import_arguments(file)));
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    // The record of the import is there, for this installation's eyes only.
    struct stat st {};
    ASSERT_EQ(::stat(config::journal_path(i.data).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Before the first change nothing is applied; after the sites'
    // commit everything is, and only the record is left to remove.
    if (step == "plan") EXPECT_EQ(held(i), Held::old_state);
    else if (step == "sites") EXPECT_EQ(held(i), Held::new_state);
    else EXPECT_EQ(held(i), Held::partial);

    auto resumed = runtime().block_on(config::resume_interrupted_import(i.state)).value();
    EXPECT_TRUE(resumed.found);
    EXPECT_EQ(resumed.failure, std::nullopt) << resumed.failure.value_or("");
    EXPECT_EQ(held(i), Held::new_state);
    EXPECT_EQ(leftovers(i), 0u);
    // A second start finds nothing to do.
    EXPECT_FALSE(runtime().block_on(config::resume_interrupted_import(i.state)).value().found);
    end(i);
  }
}

TEST_F(InterruptedImports, AStartThatCannotFinishSaysWhatWasApplied) {
  fs::path file = backup_file();
  Installation i = fresh("unfinished");
  int status = wait_child(start_child(i, "quick", import_arguments(file)));
  ASSERT_TRUE(WIFSIGNALED(status));
  // The sites tables are gone from under the import: the last step fails.
  {
    auto store = config::open_site_store("main", *i.state).value();
    ASSERT_TRUE(
        store->execute("DROP TABLE IF EXISTS published_sites; DROP TABLE IF EXISTS subscribed_sites;"
                       "CREATE TABLE published_sites (id TEXT)"));
  }
  auto resumed = runtime().block_on(config::resume_interrupted_import(i.state)).value();
  ASSERT_TRUE(resumed.failure);
  EXPECT_EQ(resumed.failure->rfind("上次的配置导入未能完成：", 0), 0u) << *resumed.failure;
  EXPECT_TRUE(resumed.failure->ends_with("。已应用：设置与密钥、快捷搜索设置、文件夹")) << *resumed.failure;
  // Told once.
  EXPECT_FALSE(fs::exists(config::journal_path(i.data)));
  end(i);
}

// A kill while the first record was written leaves no record, only the
// temporary file of its write, which holds the backup's keys.
TEST_F(InterruptedImports, AStartRemovesTheTemporaryFileOfAFirstRecordCutShort) {
  Installation i = fresh("first-record");
  ASSERT_TRUE(base::write_file_atomically(i.data / ".config-import.json.0123456789abcdef.tmp", "{\"backup\":", 0600));
  auto resumed = runtime().block_on(config::resume_interrupted_import(i.state)).value();
  EXPECT_FALSE(resumed.found);
  EXPECT_EQ(leftovers(i), 0u);
  end(i);
}

// A start whose service answers after the user has begun an import finds
// that import's record: it leaves it to the import, which goes on to its
// end, and an import begun while a start finishes one waits its turn.
TEST_F(InterruptedImports, AStartLeavesTheRecordOfAnImportRunningNow) {
  Installation i = fresh("running-now");
  ASSERT_TRUE(config::write_journal(i.data, config::ImportJournal{}));
  {
    auto running = config::ImportTurn::try_take();
    ASSERT_TRUE(running);
    EXPECT_FALSE(config::ImportTurn::try_take());
    auto resumed = runtime().block_on(config::resume_interrupted_import(i.state)).value();
    EXPECT_FALSE(resumed.found);
    EXPECT_TRUE(fs::exists(config::journal_path(i.data)));
  }
  // The turn is free again once the import has ended.
  auto turn = runtime().block_on([]() -> asio::awaitable<bool> {
    auto waiting = config::ImportTurn::take();
    auto taken = co_await std::move(waiting);
    co_return !config::ImportTurn::try_take().has_value();
  }());
  EXPECT_TRUE(turn.value());
  end(i);
}

TEST_F(InterruptedImports, RandomKillsLeaveOldOrNew) {
  fs::path file = backup_file();
  std::string arguments = import_arguments(file);
  // One whole run gives the time a kill may fall in.
  Installation whole = fresh("random-whole");
  auto started = std::chrono::steady_clock::now();
  ASSERT_EQ(wait_child(start_child(whole, "", arguments)), 0);
  auto span = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started);
  EXPECT_EQ(held(whole), Held::new_state);
  end(whole);

  std::mt19937 random(std::random_device{}());
  int rounds = 0, old_count = 0, new_count = 0, partial = 0, left = 0;
  // A few rounds here; the longer loop under bench/kill_loops asks for more.
  const char* asked = std::getenv("RAZ_KILL_ROUNDS");
  const int wanted = asked ? std::atoi(asked) : 4;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(asked ? 600 : 20);
  for (int round = 0; round < wanted && std::chrono::steady_clock::now() < deadline; ++round) {
    Installation i = fresh("random-" + std::to_string(round));
    pid_t pid = start_child(i, "", arguments);
    // The kill falls while the import applies: once its record is there,
    // within the next few tens of milliseconds.
    auto until = std::chrono::steady_clock::now() + span;
    while (!fs::exists(config::journal_path(i.data)) && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 30000));
    ::kill(pid, SIGKILL);
    wait_child(pid);
    (void)runtime().block_on(config::resume_interrupted_import(i.state)).value();
    ++rounds;
    Held h = held(i);
    old_count += h == Held::old_state;
    new_count += h == Held::new_state;
    partial += h == Held::partial;
    left += static_cast<int>(leftovers(i));
    end(i);
  }
  std::printf("random kills: rounds %d, old %d, new %d, partial %d, leftovers %d\n", rounds, old_count, new_count,
              partial, left);
  EXPECT_GT(rounds, 0);
  EXPECT_EQ(partial, 0);
  EXPECT_EQ(left, 0);
}

// --- An export before the service ever ran, and exports that do not end -----

// The site tables live in the service's database: an export from an
// installation whose service never ran starts the service first, as every
// relayed command does, instead of failing on the missing database.
// The site tables live in the service's database: an export, or a backup
// read for its preview, before the service ever ran starts it first.
TEST_F(InterruptedImports, AnExportOrAReadBeforeTheServiceEverRanStartsIt) {
  const fs::path plain = write_backup(top() / "files" / "never-ran-plain.razconfig", config::Backup{});
  const std::vector<std::pair<std::string, std::function<void(const std::shared_ptr<AppState>&)>>> cases = {
      {"export",
       [&](const std::shared_ptr<AppState>& never) {
         fs::path file = top() / "files" / "never-ran.razconfig";
         answer({file});
         auto written =
             runtime().block_on(config::export_config("", false, false, false, dispatch::Caller{"main"}, never));
         ASSERT_TRUE(written) << written.error().to_string();
         EXPECT_TRUE(*written);
         EXPECT_TRUE(read_back(file, "").sites.empty());
       }},
      {"read",
       [&](const std::shared_ptr<AppState>& never) {
         auto preview = import_into(never, plain, "");
         ASSERT_TRUE(preview) << preview.error().to_string();
       }},
  };
  for (const auto& [name, run] : cases) {
    SCOPED_TRACE(name);
    fs::path data = top() / "rounds" / ("never-ran-" + name);
    fs::remove_all(data);
    fs::create_directories(data);
    auto never = std::make_shared<AppState>(harness()->app(), data, state()->cli_path(), std::nullopt);
    ASSERT_FALSE(fs::exists(data / "raz.sqlite"));
    run(never);
    EXPECT_TRUE(fs::exists(data / "raz-service.json"));
    Installation i{data, never};
    end(i);
  }
}

// The key store read by the export: a FIFO or a link to a device in its
// place is refused at once, naming the file, and a damaged one is named
// with the reader's error.
TEST_F(InterruptedImports, AnExportRefusesAKeyStoreItCannotReadAtOnce) {
  Installation i = fresh("special-keys");
  const fs::path keys = i.data / "credentials.json";
  const std::vector<std::pair<const char*, std::function<void()>>> cases = {
      {"fifo", [&] { ASSERT_EQ(::mkfifo(keys.c_str(), 0600), 0); }},
      {"device", [&] { fs::create_symlink("/dev/zero", keys); }},
      {"damaged", [&] { ASSERT_TRUE(base::write_file_atomically(keys, "not json", 0600)); }},
  };
  for (const auto& [name, plant] : cases) {
    SCOPED_TRACE(name);
    fs::remove(keys);
    plant();
    auto answer = std::async(std::launch::async, [&] {
      return runtime().block_on(config::export_config("", false, false, false, dispatch::Caller{"main"}, i.state));
    });
    if (answer.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
      ADD_FAILURE() << "the export did not answer";
      std::_Exit(1);
    }
    auto written = answer.get();
    ASSERT_FALSE(written);
    const std::string error = written.error().to_string();
    EXPECT_NE(error.find("credentials.json"), std::string::npos) << error;
    if (std::string_view(name) != "damaged") EXPECT_NE(error.find("不是普通文件"), std::string::npos) << error;
  }
  fs::remove(keys);
  end(i);
}

// A backup the import would refuse is never written: an export whose keys
// are past the backup's bounds is refused before its save dialog, naming
// what is too large (never its text), and the file at the chosen path
// stays as it was, with nothing beside it.
TEST_F(InterruptedImports, AnExportPastTheBackupsBoundsIsRefusedBeforeItWrites) {
  struct Case {
    const char* title;
    std::string answer_key;
    std::map<std::string, protocol::McpCredentials> credentials;
    std::string refusal;
  };
  protocol::McpServer server;
  server.id = "files";
  server.transport = "stdio";
  server.command = "file-server";
  const Case cases[] = {
      {"answer_key", std::string(70'000, 'k'), {}, "配置文件中的密钥或凭据超过 64 KiB: answer: 70000 B"},
      {"credential_value",
       "sk",
       {{"files", protocol::McpCredentials{{}, {{"Authorization", std::string(65'537, 'v')}}}}},
       "配置文件中的密钥或凭据超过 64 KiB: mcp.files.headers.Authorization: 65537 B"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    Installation i = fresh(std::string("over-bounds-") + c.title);
    protocol::Settings settings = protocol::default_settings();
    settings.mcp_servers = {server};
    // The key file takes these keys: only the backup's bounds refuse them.
    ASSERT_TRUE(
        runtime().block_on(relay(i.state, protocol::op::SaveSettings{settings, c.answer_key, "", "", c.credentials})));
    const fs::path folder = top() / "files" / (std::string("over-bounds-") + c.title);
    fs::remove_all(folder);
    fs::create_directories(folder);
    const fs::path file = folder / "RAZ Zodu.razconfig";
    ASSERT_TRUE(base::write_file_atomically(file, "old", 0600));
    const size_t dialogs = harness()->app().dialogs().size();
    auto exporting = std::async(std::launch::async, [&] {
      return runtime().block_on(config::export_config("", false, false, false, dispatch::Caller{"main"}, i.state));
    });
    // The file is chosen first, as every export does; the refusal comes
    // before a byte of it is written.
    while (exporting.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) {
      if (harness()->app().dialogs().size() > dialogs) {
        answer({file});
        break;
      }
    }
    auto written = exporting.get();
    ASSERT_FALSE(written) << "written: " << *written;
    EXPECT_EQ(written.error().to_string(), c.refusal);
    EXPECT_EQ(harness()->app().dialogs().size(), dialogs + 1);
    EXPECT_EQ(base::read_file(file).value_or(""), "old");
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
    end(i);
  }
}

// A refused or failed import is over: it removes its record before it
// answers, whichever step failed (a later start would replay it, and the
// record holds the backup's keys). What was applied stays applied.
TEST_F(InterruptedImports, ARefusedOrFailedImportLeavesNoRecord) {
  struct Case {
    const char* title;
    std::optional<std::pair<std::string, std::string>> service_env;  // for the installation's service
    std::function<void(config::Backup&)> fill;
    std::string failure;  // the beginning of the import's error
    bool settings_saved;
  };
  const Case cases[] = {
      // Keys that would make the service's key file larger than it allows:
      // about 48 MB of tool-server credentials, within the backup's bounds.
      // The record is large, and none of its copies may hold a worker.
      {"refused_by_the_service", std::nullopt,
       [](config::Backup& b) {
         for (int s = 0; s < 1000; ++s) {
           auto& headers = b.mcp["server-" + std::to_string(s)].headers;
           for (int h = 0; h < 200; ++h) headers["X-Header-Name-" + std::to_string(h)] = std::string(220, 'v');
         }
       },
       "密钥过大，未保存", false},
      {"connection_dropped", std::make_pair(std::string("RAZ_STANDIN_DROP_OPERATION"), std::string("save_settings")),
       [](config::Backup&) {}, "", false},
      {"second_step_fails", std::nullopt,
       [](config::Backup& b) {
         b.quick = Preferences{true, "Ctrl+Nope"};
       },
       "快捷键格式不正确：", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    std::optional<testing::ScopedEnv> env;
    if (c.service_env) env.emplace(c.service_env->first, c.service_env->second);
    Installation i = fresh(std::string("refused-") + c.title);
    env.reset();
    config::Backup b;
    b.settings = protocol::default_settings();
    b.settings.theme = "dark";
    b.answer = "sk-refused";
    b.quick = Preferences{false, "Alt+Shift+K"};
    c.fill(b);
    fs::path file = write_backup(top() / "files" / (std::string("refused-") + c.title + ".razconfig"), b);
    std::string digest = config::hex_digest(*base::read_file(file));
    b = {};
    auto done = import_into(i.state, file, "", config::Selection{digest, {}});
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().to_string().rfind(c.failure, 0), 0u) << done.error().to_string();
    EXPECT_EQ(leftovers(i), 0u);
    EXPECT_EQ(settings_of(i.state).theme == "dark", c.settings_saved);
    // Nothing for a start to replay.
    EXPECT_FALSE(runtime().block_on(config::resume_interrupted_import(i.state)).value().found);
    fs::remove(file);
    end(i);
  }
}

// A child process that runs the export in the real application, with the
// save dialog answered by `target`, and may end itself at one of its steps.
class InterruptedExports : public InterruptedImports {
 protected:
  static pid_t start_export(const Installation& i, const std::string& kill_after, const fs::path& target,
                            bool named = false) {
    std::vector<std::string> set = {"RAZ_DATA_DIR=" + i.data.string(), "RAZ_TEST_BACKUP_SAVE_PATH=" + target.string()};
    if (named) set.push_back("RAZ_TEST_EXPORT_NO_TMPFILE=1");
    if (!kill_after.empty()) set.push_back("RAZ_TEST_EXPORT_KILL_AFTER=" + kill_after);
    return invoke_child("export_config", R"({"password":"","gallery":false,"discover":false,"discoverFirst":false})",
                        set, {"RAZ_TEST_EXPORT_KILL_AFTER", "RAZ_TEST_EXPORT_NO_TMPFILE"});
  }
  // A folder of its own for the chosen file, holding `old` when not empty.
  static fs::path chosen_file(const std::string& name, const std::string& old) {
    fs::path folder = top() / "exports" / name;
    fs::remove_all(folder);
    fs::create_directories(folder);
    fs::path file = folder / "RAZ Zodu.razconfig";
    if (!old.empty()) EXPECT_TRUE(base::write_file_atomically(file, old, 0600));
    return file;
  }
  // "old", "new" (a whole backup that reads), "none" or "partial".
  static std::string held(const fs::path& file, const std::string& old) {
    auto bytes = base::read_file(file);
    if (!bytes) return "none";
    if (!old.empty() && *bytes == old) return "old";
    auto read = config::read_backup_bytes(*bytes, "");
    return read && std::holds_alternative<config::Loaded>(*read) ? "new" : "partial";
  }
  // Everything beside the chosen file in its folder, and every export
  // record in the data folder.
  static size_t leftovers(const fs::path& file, const fs::path& data) {
    size_t n = 0;
    for (const auto& e : fs::directory_iterator(file.parent_path()))
      if (e.path() != file) ++n;
    for (const auto& e : fs::directory_iterator(data))
      if (e.path().filename().string().starts_with(config::kExportRecordPrefix)) ++n;
    return n;
  }
};

TEST_F(InterruptedExports, AKillAtEachStepLeavesOldOrNewAndTheNextStartNothingElse) {
  const std::string old = "an older backup";
  struct Case {
    const char* step;
    bool named;             // a file system without unnamed files
    bool replaces;          // a file is there already
    const char* after;      // what the chosen path holds after the kill
    bool leaves_something;  // beside it, until the next start
  } cases[] = {
      {"written", false, false, "none", false}, {"linked", false, false, "new", false},
      {"written", false, true, "old", false},   {"recorded", false, true, "old", true},
      {"linked", false, true, "old", true},     {"renamed", false, true, "new", true},
      {"recorded", true, false, "none", true},  {"written", true, false, "none", true},
      {"renamed", true, false, "new", true},    {"written", true, true, "old", true},
      {"renamed", true, true, "new", true},
  };
  Installation i = fresh("export-steps");
  int n = 0;
  for (const auto& c : cases) {
    const std::string title =
        std::string(c.step) + (c.named ? " named" : " unnamed") + (c.replaces ? " replacing" : " new file");
    SCOPED_TRACE(title);
    fs::path file = chosen_file("step-" + std::to_string(++n), c.replaces ? old : "");
    int status = wait_child(start_export(i, c.step, file, c.named));
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    EXPECT_EQ(held(file, old), c.after);
    EXPECT_EQ(leftovers(file, i.data) > 0, c.leaves_something);
    // The next start removes the temporary file and its record.
    (void)runtime().block_on(config::resume_interrupted_import(i.state));
    EXPECT_EQ(held(file, old), c.after);
    EXPECT_EQ(leftovers(file, i.data), 0u);
  }
  end(i);
}

TEST_F(InterruptedExports, RandomKillsLeaveOldOrNew) {
  const std::string old = "an older backup";
  Installation i = fresh("export-random");
  // One whole run gives the time a kill may fall in.
  fs::path whole = chosen_file("whole", old);
  auto started = std::chrono::steady_clock::now();
  ASSERT_EQ(wait_child(start_export(i, "", whole)), 0);
  auto span = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started);
  ASSERT_EQ(held(whole, old), "new");

  std::mt19937 random(std::random_device{}());
  int rounds = 0, old_count = 0, new_count = 0, partial = 0, left = 0;
  // A few rounds here; the longer loop under bench/kill_loops asks for more.
  const char* asked = std::getenv("RAZ_KILL_ROUNDS");
  const int wanted = asked ? std::atoi(asked) : 4;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(asked ? 600 : 20);
  for (int round = 0; round < wanted && std::chrono::steady_clock::now() < deadline; ++round) {
    fs::path file = chosen_file("random-" + std::to_string(round), old);
    pid_t pid = start_export(i, "", file);
    // Most of a run is the start of the program: the kill falls in its
    // last part, where the file is written.
    const int64_t whole_run = std::max<int64_t>(10, span.count());
    std::this_thread::sleep_for(std::chrono::microseconds(whole_run / 2 + random() % (whole_run * 3 / 4)));
    ::kill(pid, SIGKILL);
    wait_child(pid);
    (void)runtime().block_on(config::resume_interrupted_import(i.state));
    ++rounds;
    std::string h = held(file, old);
    old_count += h == "old";
    new_count += h == "new";
    partial += h != "old" && h != "new";
    left += static_cast<int>(leftovers(file, i.data));
  }
  std::printf("random kills: rounds %d, old %d, new %d, partial %d, leftovers %d\n", rounds, old_count, new_count,
              partial, left);
  EXPECT_GT(rounds, 0);
  EXPECT_EQ(partial, 0);
  EXPECT_EQ(left, 0);
  end(i);
}

}  // namespace
}  // namespace raz::app
