// The folder dialogs of the settings area, answered through the headless
// shell's dialog seam: what the dialog is shown with, what the command
// answers and what the service receives.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "protocol/wire/operation.h"
#include "src/runtime.h"
#include "src/settings/folder_choice.h"
#include "src/testing/service_suite.h"

namespace raz::app {
namespace {

namespace fs = std::filesystem;
using shell::headless::DialogAnswer;
using shell::headless::DialogRecord;

// Each test starts with an empty folder of its own and notes how many dialogs the application has
// already recorded, so that shown() returns just the ones the test itself caused. Tests first fix
// the stored folder with keep_folder, then queue a dialog answer, and only then invoke the
// command.
class FolderDialogs : public testing::ServiceSuite {
 public:
  void SetUp() override {
    ServiceSuite::SetUp();
    // The test's name is part of the folder's name, as in dialogs-ArtifactDirectoryOutcomes, so
    // two tests of this suite don't share one. What an earlier run left there is removed before
    // the folder is made anew.
    base_ = dir() / ("dialogs-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(base_);
    fs::create_directories(base_);
    seen_ = harness()->app().dialogs().size();
  }

  // Makes the service's chat import folder `folder`.
  static void keep_folder(const std::string& folder) {
    // This goes through the relay and not through invoke, so the request is not among the
    // operations a later invoke reports. A failed ASSERT leaves only this helper; the calling test
    // goes on.
    auto done = runtime().block_on(relay(state(), protocol::op::SetChatImportFolder{folder}));
    ASSERT_TRUE(done) << done.error().to_string();
  }

  // The dialogs shown since the test began.
  std::vector<DialogRecord> shown() {
    auto all = harness()->app().dialogs();
    // The start is clamped to the list's size, so the range stays valid even if the list is
    // shorter than it was in SetUp. With seen_ at 3 and four records, only the fourth is returned.
    return {all.begin() + static_cast<std::ptrdiff_t>(std::min(seen_, all.size())), all.end()};
  }

  // The tests compare the remaining operations exactly, so settings reads are dropped first and
  // their number does not matter.
  static std::vector<std::string> without_settings_reads(std::vector<std::string> ops) {
    std::erase(ops, R"({"operation":"get_settings"})");
    return ops;
  }

  fs::path base_;
  size_t seen_ = 0;
};

TEST_F(FolderDialogs, ChatImportFolderCancelledSendsNothingMore) {
  keep_folder(base_.string());
  // The answer is queued before the command runs, since invoke returns only with the finished
  // outcome. A default DialogAnswer is a cancelled dialog.
  harness()->app().answer_next_dialog(DialogAnswer{});
  auto o = invoke("choose_chat_import_folder", "{}");
  ASSERT_TRUE(o.result.resolved) << o.result.json;
  EXPECT_EQ(o.result.json, "null");
  EXPECT_EQ(without_settings_reads(o.operations),
            std::vector<std::string>{R"({"operation":"get_chat_import_folder"})"});
  auto dialogs = shown();
  ASSERT_EQ(dialogs.size(), 1u);
  EXPECT_EQ(dialogs[0].kind, DialogRecord::Kind::Folder);
  EXPECT_EQ(dialogs[0].file.title, "");
  // The stored folder exists, so the dialog opens in it and not in its parent.
  EXPECT_EQ(dialogs[0].file.directory, base_);
  EXPECT_FALSE(dialogs[0].file.multiple);
  EXPECT_TRUE(dialogs[0].file.filters.empty());
}

TEST_F(FolderDialogs, ChatImportFolderChosenIsStoredAndAnsweredAsStored) {
  keep_folder(base_.string());
  fs::create_directories(base_ / "聊天");
  // The service keeps the folder without its trailing separator.
  harness()->app().answer_next_dialog(DialogAnswer{false, {base_ / "聊天/"}});
  auto o = invoke("choose_chat_import_folder", "{}");
  ASSERT_TRUE(o.result.resolved) << o.result.json;
  auto chosen = (base_ / "聊天").string();
  // The name stands in the JSON as plain UTF-8, not as escapes.
  EXPECT_EQ(o.result.json, "\"" + chosen + "\"");
  // The service is sent the path just as the dialog gave it, with the trailing slash, while the
  // answer above has none. The command therefore answers with the stored form and not with the
  // dialog's text.
  EXPECT_EQ(
      without_settings_reads(o.operations),
      (std::vector<std::string>{R"({"operation":"get_chat_import_folder"})",
                                R"({"operation":"set_chat_import_folder","args":{"path":")" + chosen + R"(/"}})"}));
  auto now = invoke("get_chat_import_folder", "{}");
  EXPECT_EQ(now.result.json, "\"" + chosen + "\"");
}

TEST_F(FolderDialogs, ChatImportFolderGoneStartsInItsParent) {
  // SetUp makes only base_, so neither "gone" nor "away" exists. The dialog starts one level up,
  // at base_/gone.
  keep_folder((base_ / "gone" / "away").string());
  harness()->app().answer_next_dialog(DialogAnswer{});
  auto o = invoke("choose_chat_import_folder", "{}");
  EXPECT_EQ(o.result.json, "null");
  auto dialogs = shown();
  ASSERT_EQ(dialogs.size(), 1u);
  // The parent is not checked either.
  EXPECT_EQ(dialogs[0].file.directory, base_ / "gone");
}

TEST_F(FolderDialogs, ChatImportFolderNotAPathIsRefused) {
  keep_folder(base_.string());
  // The answer is neither an absolute path nor a file URL with one. It is refused after the stored
  // folder was read and before a set operation is sent, so the stored folder stays.
  harness()->app().answer_next_dialog(DialogAnswer{false, {"file:relative/place"}});
  auto o = invoke("choose_chat_import_folder", "{}");
  EXPECT_FALSE(o.result.resolved);
  EXPECT_EQ(testing::text_of(o.result.json), "URL is not a valid path");
  EXPECT_EQ(without_settings_reads(o.operations),
            std::vector<std::string>{R"({"operation":"get_chat_import_folder"})"});
}

TEST_F(FolderDialogs, ChatImportFolderBytesThatAreNotTextBecomeReplacementCharacters) {
  keep_folder(base_.string());
  // The byte E9 starts a multi-byte sequence in UTF-8 but nothing follows it. JSON text can't
  // carry it, so it becomes U+FFFD, the three bytes EF BF BD.
  harness()->app().answer_next_dialog(DialogAnswer{false, {base_ / "caf\xE9"}});
  auto o = invoke("choose_chat_import_folder", "{}");
  ASSERT_TRUE(o.result.resolved) << o.result.json;
  EXPECT_EQ(testing::text_of(o.result.json), base_.string() + "/caf\xEF\xBF\xBD");
}

TEST_F(FolderDialogs, ArtifactDirectoryIsCanonicalAndSendsNothing) {
  fs::create_directories(base_ / "real");
  fs::create_directory_symlink(base_ / "real", base_ / "link");
  // The path goes through the symlink twice, with "." and ".." between, and still ends at
  // base_/real. The expected value is canonical too, because the temporary folder may itself lie
  // behind a symlink.
  harness()->app().answer_next_dialog(DialogAnswer{false, {base_ / "link" / "." / ".." / "link"}});
  auto o = invoke("choose_artifact_directory", R"({"title":"选择产物文件夹"})");
  ASSERT_TRUE(o.result.resolved) << o.result.json;
  EXPECT_EQ(testing::text_of(o.result.json), fs::canonical(base_ / "real").string());
  EXPECT_TRUE(without_settings_reads(o.operations).empty());
  auto dialogs = shown();
  ASSERT_EQ(dialogs.size(), 1u);
  EXPECT_EQ(dialogs[0].file.title, "选择产物文件夹");
  // Unlike the chat import dialog, this one gets no start folder.
  EXPECT_FALSE(dialogs[0].file.directory.has_value());
}

TEST_F(FolderDialogs, ArtifactDirectoryOutcomes) {
  struct Case {
    const char* title;
    DialogAnswer answer;
    bool resolved;
    std::string json;  // resolved: the answer; else the message
  };
  // "never-made" is an absolute path but does not exist, so it fails when it is made canonical.
  // "relative" is refused earlier, as no path at all.
  const std::vector<Case> cases = {
      {"cancelled", DialogAnswer{}, true, "null"},
      {"vanished", DialogAnswer{false, {base_ / "never-made"}}, false, "No such file or directory"},
      {"not_a_path", DialogAnswer{false, {"relative"}}, false, "URL is not a valid path"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    harness()->app().answer_next_dialog(c.answer);
    auto o = invoke("choose_artifact_directory", R"({"title":""})");
    EXPECT_EQ(o.result.resolved, c.resolved);
    // A success is compared as raw JSON, where null has no quotes; a failure is compared as the
    // text inside the JSON string.
    EXPECT_EQ(c.resolved ? o.result.json : testing::text_of(o.result.json), c.json);
    EXPECT_TRUE(without_settings_reads(o.operations).empty());
  }
}

TEST_F(FolderDialogs, ArtifactDirectoryNeedsItsTitle) {
  // No answer is queued: the missing key is refused before a dialog opens.
  auto o = invoke("choose_artifact_directory", "{}");
  EXPECT_EQ(testing::text_of(o.result.json),
            "invalid args `title` for command `choose_artifact_directory`: command choose_artifact_directory "
            "missing required key title");
  EXPECT_EQ(shown().size(), 0u);
}

TEST(DialogStartFolder, FromTheCurrentFolderText) {
  auto existing = fs::temp_directory_path();
  struct Case {
    std::string current;
    std::optional<fs::path> start;
  };
  // A folder that exists is used itself; otherwise the start is one level up, even if that is
  // missing too. Trailing slashes are not a level: "/no/such/place//" gives "/no/such". The parent
  // of "relative" is an empty path, which differs from the nullopt that an empty text gives.
  const std::vector<Case> cases = {
      {existing.string(), existing},
      {"/no/such/place", fs::path("/no/such")},
      {"/no/such/place//", fs::path("/no/such")},
      {"/nowhere", fs::path("/")},
      {"relative", fs::path()},
      {"/", fs::path("/")},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.current);
    EXPECT_EQ(settings::dialog_start_folder(c.current), c.start);
  }
}

}  // namespace
}  // namespace raz::app
