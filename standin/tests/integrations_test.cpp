// What the stand-in answers to the converter, chat-history, online-import
// and artefact operations: the refusals a real service would give, session
// files read only inside their history folder, imports written 0600, an
// install that advances, finishes and can be cancelled.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <thread>

#include "standin/integrations.h"
#include "standin/store.h"

namespace raz::standin {
namespace {

namespace fs = std::filesystem;
namespace op = protocol::op;

// Sends converter, chat-history, online-import and artefact operations to answer_integrations and
// compares the exact refusal text or the typed output. Each test gets a scratch tree whose data
// folder holds the store, with a histories folder to read from and an elsewhere folder that must
// stay out of reach. Operations go through ask, or through failure when a message is expected. The
// install test also depends on real time, with its duration set through an environment variable.
class StandinIntegrations : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running side by side apart. Tests within one process
    // reuse the same path, so whatever an earlier run left there is removed first.
    dir = fs::temp_directory_path() / ("raz-standin-integrations-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "data");
    fs::create_directories(dir / "histories" / "garden");
    fs::create_directories(dir / "elsewhere");
    // The two records carry their content in different shapes, a plain string and an array of
    // typed parts. The listing test takes its title from the first and finds the text of the
    // second in the imported file.
    std::ofstream(dir / "histories" / "garden" / "tomato.jsonl")
        << R"({"message":{"role":"user","content":"How to grow tomatoes"}})"
           "\n"
        << R"({"message":{"role":"assistant","content":[{"type":"text","text":"Plenty of sun."}]}})"
           "\n";
    std::ofstream(dir / "elsewhere" / "secret.jsonl") << R"({"role":"user","content":"not yours"})"
                                                         "\n";
    std::ofstream(dir / "histories" / "empty.jsonl") << "not json\n";
    store = std::move(*Store::open(dir / "data"));
  }
  void TearDown() override {
    // The store is destroyed while its folder still exists; deleting the tree first would pull the
    // files from under an open store.
    store.reset();
    fs::remove_all(dir);
  }
  std::string at(const std::string& p) { return (dir / p).string(); }
  // The dereference takes off an outer wrapper that must hold a value; the Result inside still
  // tells success from refusal.
  base::Result<Answer> ask(protocol::Operation o) { return *answer_integrations(o, *store); }
  // An unexpected success turns into "(answered)", so a comparison fails with readable text
  // instead of asking a successful result for its error.
  std::string failure(protocol::Operation o) {
    auto r = ask(std::move(o));
    return r ? std::string("(answered)") : r.error().to_string();
  }

  fs::path dir;
  std::unique_ptr<Store> store;
};

TEST_F(StandinIntegrations, RefusesWhatARealServiceWouldRefuse) {
  protocol::online_import::Source rss;
  rss.name = "Weekly";
  rss.connection.platform = protocol::online_import::Platform::rss;
  rss.connection.address = "https://example.com/feed.xml";
  rss.directory = at("feeds");
  // Copies the valid source and changes one field, so a refusal can be put down to that field
  // alone.
  auto with = [&](auto change) {
    auto s = rss;
    change(s);
    return op::OnlineImport{protocol::online_import::action::Save{s, std::nullopt, std::nullopt}};
  };
  protocol::agent_artifacts::Options inside;
  inside.sources = {{protocol::agent_artifacts::ArtifactAgent::codex, true, protocol::FsPath{at("histories")}}};
  inside.formats = {protocol::agent_artifacts::ArtifactFormat::markdown};
  // The destination lies below the scanned histories folder, which is what the Scan row expects to
  // be refused.
  inside.destination = protocol::FsPath{at("histories/taken")};
  struct Case {
    protocol::Operation operation;
    std::string message;
  };
  // Messages repeat the path as it was given. The row with histories/../elsewhere begins with the
  // history folder's own text, so a plain prefix comparison would let it through.
  for (const auto& c : std::vector<Case>{
           {op::ListChatSessions{protocol::ChatSource::claude, at("missing"), {}},
            "找不到聊天记录文件夹：" + at("missing")},
           // A session file is read only inside the folder it was listed from.
           {op::PreviewChatImport{protocol::ChatSource::claude, at("histories"), {at("elsewhere/secret.jsonl")}, false},
            "会话文件不在聊天记录文件夹内：" + at("elsewhere/secret.jsonl")},
           {op::PreviewChatImport{
                protocol::ChatSource::claude, at("histories"), {at("histories/../elsewhere/secret.jsonl")}, false},
            "会话文件不在聊天记录文件夹内：" + at("histories/../elsewhere/secret.jsonl")},
           {op::PreviewChatImport{protocol::ChatSource::claude, at("histories"), {at("histories/empty.jsonl")}, false},
            "文件中没有可读的消息"},
           {op::ImportDoclingComponent{at("missing.whl")}, "找不到组件文件：" + at("missing.whl")},
           {op::ImportDoclingComponent{at("histories")}, "所选路径不是普通文件"},
           {op::ImportDoclingComponent{at("histories/garden/tomato.jsonl")}, "组件文件须为 .whl、.zip 或 .tar.gz 文件"},
           {op::InstallDoclingProfiles{{}}, "请至少选择一个转换配置"},
           {with([](auto& s) { s.name = "  "; }), "来源名称不能为空"},
           {with([](auto& s) { s.connection.address = "ftp://x"; }), "地址无效：ftp://x"},
           {with([](auto& s) { s.directory = ""; }), "请填写保存的文件夹"},
           {op::OnlineImport{protocol::online_import::action::Run{"source-none", false}},
            "找不到导入来源：source-none"},
           {op::AgentArtifacts{protocol::agent_artifacts::action::Scan{inside}}, "保存的文件夹不能在被扫描的文件夹内"},
           {op::AgentArtifacts{protocol::agent_artifacts::action::Page{"scan-none", 0}}, "扫描结果已失效，请重新扫描"},
       }) {
    EXPECT_EQ(failure(c.operation), c.message);
  }
}

TEST_F(StandinIntegrations, SessionsAreListedPreviewedAndImportedPrivately) {
  auto listed = ask(op::ListChatSessions{protocol::ChatSource::claude, at("histories"), {}});
  ASSERT_TRUE(listed) << listed.error().to_string();
  const auto& catalog = std::get<protocol::output::ChatCatalog>(listed->output).value;
  // Both garden/tomato.jsonl and empty.jsonl count, although the latter holds no readable message;
  // its preview is what gets refused.
  ASSERT_EQ(catalog.total, 2u);
  // empty.jsonl lies directly in the history folder and so adds no project name.
  EXPECT_EQ(catalog.projects, std::vector<std::string>{"garden"});
  auto tomato = std::find_if(catalog.sessions.begin(), catalog.sessions.end(),
                             [](const auto& s) { return s.id == "garden/tomato.jsonl"; });
  ASSERT_NE(tomato, catalog.sessions.end());
  EXPECT_EQ(tomato->title, "How to grow tomatoes");
  // The title has "tomatoes" in lower case, so this search also shows that case is ignored.
  auto searched = ask(op::ListChatSessions{protocol::ChatSource::claude, at("histories"), {0, "TOMATO", ""}});
  EXPECT_EQ(std::get<protocol::output::ChatCatalog>(searched->output).value.total, 1u);

  auto imported = ask(op::ImportChatSessions{protocol::ChatSource::claude, catalog.source_root, {*tomato}, false});
  ASSERT_TRUE(imported);
  const auto& items = std::get<protocol::output::ChatImports>(imported->output).value;
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].status, "imported");
  // The session id garden/tomato.jsonl becomes one flat file name: the slash turns into an
  // underscore and the extension into .md.
  fs::path written = dir / "data" / "chat-imports" / "claude" / "garden_tomato.md";
  std::ifstream in(written);
  std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_NE(text.find("Plenty of sun."), std::string::npos);
  struct stat st {};
  ASSERT_EQ(::stat(written.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(StandinIntegrations, AnInstallAdvancesFinishesAndCanBeCancelled) {
  ::setenv("RAZ_STANDIN_DOCLING_INSTALL_MS", "300", 1);
  auto status = [&] { return std::get<protocol::output::Docling>(ask(op::DoclingStatus{})->output).value; };
  EXPECT_FALSE(status().installed);
  ASSERT_TRUE(ask(op::InstallDocling{}));
  EXPECT_TRUE(status().running);
  // This request and the cancel below have to arrive within the 300 ms of the first install, or
  // there would be nothing running to refuse or cancel.
  EXPECT_EQ(failure(op::InstallDocling{}), "转换器正在安装，请等待完成或取消");
  ASSERT_TRUE(ask(op::CancelDoclingInstall{}));
  auto cancelled = status();
  EXPECT_FALSE(cancelled.running);
  EXPECT_FALSE(cancelled.installed);
  EXPECT_EQ(cancelled.error, std::optional<std::string>("安装已取消"));

  ASSERT_TRUE(ask(op::InstallDoclingProfiles{{protocol::DoclingProfile::media}}));
  // 350 ms outlasts the 300 ms install by 50 ms, so the next status must report it finished.
  std::this_thread::sleep_for(std::chrono::milliseconds(350));
  auto done = status();
  EXPECT_FALSE(done.running);
  EXPECT_TRUE(done.installed);
  // The cancelled attempt left an error text behind; a completed install must clear it.
  EXPECT_FALSE(done.error);
  // Both profiles are listed whichever was asked for. Media is the second, so the first must
  // remain uninstalled.
  ASSERT_EQ(done.profiles.size(), 2u);
  EXPECT_FALSE(done.profiles[0].installed);
  EXPECT_TRUE(done.profiles[1].installed);
  ::unsetenv("RAZ_STANDIN_DOCLING_INSTALL_MS");
}

}  // namespace
}  // namespace raz::standin
