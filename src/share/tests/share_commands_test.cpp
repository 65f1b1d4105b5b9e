// The share commands through the real dispatcher on the headless shell:
// preparing and closing packages, settings, clipboard codes, the history
// and its pruning task started by setup.
#include <gtest/gtest.h>

#include <fstream>

#include "src/share/shares.h"
#include "src/testing/harness.h"

namespace raz::app {
namespace {

namespace fs = std::filesystem;
using testing::eventually;
using testing::Harness;
using testing::make_temp_dir;
using testing::ScopedEnv;

// Makes missing parent folders first. Binary mode keeps the PNG bytes as given.
void write(const fs::path& p, const std::string& s) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << s;
}
// A file that can't be opened reads as an empty string.
std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Members are built in the order they are declared: root first, because both variables are derived
// from it. Each test creates its Harness in its own body, so the application starts with the
// variables set and is gone before the destructor here runs.
class ShareCommands : public ::testing::Test {
 protected:
  // The application starts a stand-in service and installs the tool into
  // the home folder: both go with the test.
  ~ShareCommands() override {
    // The start-up task brings a service up shortly after the start.
    testing::eventually([&] { return fs::exists(root / "data/raz-service.json"); }, 5);
    // The service is stopped before its data folder is removed. The wait above matters because a
    // service that came up later would miss the stop.
    testing::stop_standin(root / "data");
    std::error_code ec;
    // The error code form does not throw on a failed removal, which in a destructor would end the
    // test program.
    fs::remove_all(root, ec);
  }
  fs::path root = make_temp_dir("share-commands");
  ScopedEnv data{"RAZ_DATA_DIR", (root / "data").string()};
  ScopedEnv home{"HOME", (root / "home").string()};
};

TEST_F(ShareCommands, PrepareKeepsThePackageUntilClosed) {
  write(root / "notes/Trip/a.md", "# A\n![](img/p.png)\n");
  // The eight signature bytes with filler after them are enough for the file to be counted as an
  // image.
  write(root / "notes/Trip/img/p.png", std::string("\x89PNG\r\n\x1A\n", 8) + "body");
  Harness h;
  auto r = h.invoke("prepare_share", R"({"path":")" + (root / "notes/Trip").string() + R"("})");
  ASSERT_TRUE(r.resolved) << r.json;
  EXPECT_NE(r.json.find(R"("name":"Trip","markdown_count":1,"image_count":1,"removed_nul_count":0,"size":)"),
            std::string::npos)
      << r.json;
  auto shares = h.app().state<Shares>();
  std::string id;
  fs::path folder;
  {
    // The block ends the snapshot before close_share is called. A package's folder goes only with
    // its last reference, so one still held here could keep it in place.
    auto packages = shares->snapshot();
    ASSERT_EQ(packages.size(), 1u);
    id = packages.begin()->first;
    folder = packages.begin()->second->folder.path();
  }
  // The 7 is the length of the text before the id: brace, quoted key, colon and opening quote.
  EXPECT_EQ(r.json.substr(0, 7 + id.size()), R"({"id":")" + id);
  EXPECT_TRUE(fs::exists(folder / "package.enc"));
  EXPECT_EQ(h.invoke("close_share", R"({"id":")" + id + R"("})").json, "null");
  EXPECT_FALSE(fs::exists(folder));
  // Closing the same id again succeeds as well, although its entry is gone.
  EXPECT_EQ(h.invoke("close_share", R"({"id":")" + id + R"("})").json, "null");
}

TEST_F(ShareCommands, PrepareFailuresAreTheBuildersText) {
  write(root / "notes/x.txt", "x");
  Harness h;
  auto r = h.invoke("prepare_share", R"({"path":")" + (root / "notes").string() + R"("})");
  EXPECT_FALSE(r.resolved);
  EXPECT_EQ(r.json, R"("没有可分享的 Markdown 文件")");
  // A failed build returns before the insert, so no entry is left behind.
  EXPECT_EQ(h.app().state<Shares>()->size(), 0u);
}

TEST_F(ShareCommands, SettingsReadAndSaved) {
  Harness h;
  auto defaults = h.invoke("get_share_settings");
  // With no settings file yet, the default folder lies under the HOME that the fixture set.
  EXPECT_EQ(defaults.json,
            R"({"directory":")" + (root / "home/Documents/raz-zodu/share").string() + R"(","clipboard":true})");
  auto relative = h.invoke("save_share_settings", R"({"settings":{"directory":"share","clipboard":true}})");
  EXPECT_EQ(relative.json, R"("请选择完整的接收目录")");
  // This is refused while the arguments are decoded, before the command runs, so the message names
  // the argument and the command. The relative folder above was refused by the command itself.
  auto missing = h.invoke("save_share_settings", R"({"settings":{"directory":"/in"}})");
  EXPECT_FALSE(missing.resolved);
  EXPECT_EQ(missing.json, R"("invalid args `settings` for command `save_share_settings`: missing field `clipboard`")");
  EXPECT_EQ(h.invoke("save_share_settings", R"({"settings":{"directory":"/in","clipboard":false}})").json, "null");
  EXPECT_EQ(h.invoke("get_share_settings").json, R"({"directory":"/in","clipboard":false})");
  EXPECT_EQ(read(root / "data/share-settings.json"), R"({"directory":"/in","clipboard":false})");
}

TEST_F(ShareCommands, ClipboardCodesFollowTheSetting) {
  Harness h;
  ASSERT_TRUE(h.app().write_clipboard_text("分享码：abcd2345"));
  EXPECT_EQ(h.invoke("share_clipboard").json, R"("ABCD2345")");
  // The same code again, without its label: it was already answered once, so now the answer is
  // null.
  ASSERT_TRUE(h.app().write_clipboard_text("ABCD2345"));
  EXPECT_EQ(h.invoke("share_clipboard").json, "null");
  h.invoke("save_share_settings", R"({"settings":{"directory":"/in","clipboard":false}})");
  ASSERT_TRUE(h.app().write_clipboard_text("RAZ-ABCD2345"));
  EXPECT_EQ(h.invoke("share_clipboard").json, "null");
}

TEST_F(ShareCommands, HistoryWithoutAFileIsEmpty) {
  Harness h;
  EXPECT_EQ(h.invoke("get_share_history").json, "[]");
}

TEST_F(ShareCommands, SetupStartsThePruningTask) {
  auto entry = [](std::string code, std::string expires) {
    return R"({"code":")" + code + R"(","name":"n","shared_at":1,"expires_at":")" + expires + R"(","request_id":"r-)" +
           code + R"(","request_key":"k"})";
  };
  // Written before the application starts, so that the pruning task's first round already finds
  // it. One entry expired in 2001, the other lasts until 2999.
  write(root / "data/share-history.json",
        "[" + entry("GONE2222", "2001-01-01T00:00:00Z") + "," + entry("KEPT2222", "2999-01-01T00:00:00Z") + "]");
  Harness h;
  // The file is watched directly. Asking for the history here would prune it too, and would hide
  // whether the task ran.
  EXPECT_TRUE(
      eventually([&] { return read(root / "data/share-history.json").find("GONE2222") == std::string::npos; }, 5));
  // The request id and key are in the file but not in the answer.
  EXPECT_EQ(h.invoke("get_share_history").json,
            R"([{"code":"KEPT2222","name":"n","shared_at":1,"expires_at":"2999-01-01T00:00:00Z"}])");
}

}  // namespace
}  // namespace raz::app
