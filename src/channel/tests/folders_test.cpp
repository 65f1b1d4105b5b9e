// Subscription folders: the code and name rules, claiming a folder with
// its marker, reusing and skipping taken names, the checks of the levels
// above, and the command from the main window and from another one.
#include <gtest/gtest.h>

#include <fstream>

#include "src/channel/folders.h"
#include "src/testing/harness.h"
#include "src/testing/shell_sandbox.h"

namespace raz::app::channel {
namespace {

namespace fs = std::filesystem;
using testing::ShellHarness;
using testing::text_of;

// One row of the check: the three values as the caller gives them, and the message expected. The
// title becomes part of the test's name, so it may hold letters, digits and underscores only.
struct Target {
  const char* title;
  std::string window, code, folder;
  std::string message;  // empty: accepted
};

class SubscriptionTargets : public ::testing::TestWithParam<Target> {};

// The order shows in the row that has all three values wrong: it expects the message about the
// window. A bad code and a bad folder name have messages of their own.
TEST_P(SubscriptionTargets, AreCheckedInOrder) {
  const auto& t = GetParam();
  auto r = check_subscription_target(t.window, t.code, t.folder);
  if (t.message.empty()) {
    EXPECT_TRUE(r) << r.error().to_string();
  } else {
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), t.message);
  }
}

// The name limit counts bytes: 220 pass and 221 do not. In the last row, C2 85 is the UTF-8 form
// of the control character U+0085, and the literal is split there because the "b" would otherwise
// be read as a further hex digit.
INSTANTIATE_TEST_SUITE_P(
    Folders, SubscriptionTargets,
    ::testing::Values(Target{"fine", "main", "ABCDEF123456", "博客", ""},
                      Target{"name_of_220_bytes", "main", "ABCDEF123456", std::string(220, 'n'), ""},
                      Target{"other_window_first", "quick-search", "bad", ".x", "无权访问订阅目录"},
                      Target{"lower_case_code", "main", "ABCDEf123456", "n", "网站无效"},
                      Target{"code_of_11", "main", "ABCDEF12345", "n", "网站无效"},
                      Target{"code_of_13", "main", "ABCDEF1234567", "n", "网站无效"},
                      Target{"code_with_dash", "main", "ABCDEF-23456", "n", "网站无效"},
                      Target{"name_of_221_bytes", "main", "ABCDEF123456", std::string(221, 'n'), "无效订阅目录"},
                      Target{"empty_name", "main", "ABCDEF123456", "", "无效订阅目录"},
                      Target{"hidden_name", "main", "ABCDEF123456", ".n", "无效订阅目录"},
                      Target{"slash", "main", "ABCDEF123456", "a/b", "无效订阅目录"},
                      Target{"colon", "main", "ABCDEF123456", "a:b", "无效订阅目录"},
                      Target{"backslash", "main", "ABCDEF123456", "a\\b", "无效订阅目录"},
                      Target{"tab", "main", "ABCDEF123456", "a\tb", "无效订阅目录"},
                      Target{"c1_control", "main", "ABCDEF123456",
                             "a\xC2\x85"
                             "b",
                             "无效订阅目录"}),
    [](const auto& info) { return std::string(info.param.title); });

// Three subscriptions that compete for the same folder name.
constexpr const char* kC = "CCCCCCCCCCCC";
constexpr const char* kD = "DDDDDDDDDDDD";
constexpr const char* kE = "EEEEEEEEEEEE";

class SubscriptionFolders : public testing::ShellSandbox {
 protected:
  fs::path root() const { return home / "Documents/raz-zodu/subscriptions"; }
  // Claims as the main window and folds path or error into one string, as the expectations compare
  // them.
  std::string claim(const char* code, const std::string& name) {
    auto r = allocate_subscription_folder("main", code, name);
    return r ? *r : "error: " + r.error().to_string();
  }
};

// The steps build on each other: each claim meets the folders and markers left by the ones before,
// so they cannot be reordered.
TEST_F(SubscriptionFolders, ClaimReuseSecondCandidateAndTaken) {
  std::string first = claim(kC, "N");
  EXPECT_EQ(first, (root() / "N").string());
  EXPECT_TRUE(fs::is_regular_file(root() / "N/.raz-CCCCCCCCCCCC"));
  // The marker is empty; its name alone says which subscription owns the folder.
  EXPECT_EQ(fs::file_size(root() / "N/.raz-CCCCCCCCCCCC"), 0u);
  // The same code finds its own marker and gets the same folder back, while another code moves on
  // to the name with its code in brackets.
  EXPECT_EQ(claim(kC, "N"), first);
  EXPECT_EQ(claim(kD, "N"), (root() / "N (DDDDDDDDDDDD)").string());
  // Both candidates taken by others.
  fs::create_directories(root() / "N (EEEEEEEEEEEE)");
  // "N" carries the marker of another code and the second candidate has no marker at all. There is
  // no third name to try, so the claim fails.
  EXPECT_EQ(claim(kE, "N"), "error: 订阅文件夹已被占用");
  // A plain file in the way is skipped; a folder whose marker is gone is
  // never claimed again.
  std::ofstream(root() / "F") << "x";
  EXPECT_EQ(claim(kC, "F"), (root() / "F (CCCCCCCCCCCC)").string());
  fs::remove(root() / "N/.raz-CCCCCCCCCCCC");
  // Without the marker "N" is just a folder somebody else may own, even though it is empty. It
  // must also stay empty, so no marker may be tried in it.
  EXPECT_EQ(claim(kC, "N"), (root() / "N (CCCCCCCCCCCC)").string());
  EXPECT_TRUE(fs::is_empty(root() / "N"));
}

TEST_F(SubscriptionFolders, TheLevelsAboveMustBePlainFolders) {
  fs::create_directories(home / "Documents");
  fs::create_directories(home / "elsewhere");
  // The link stands two levels above the folder to be claimed. Following it would create the
  // subscriptions elsewhere, which the last check looks for.
  fs::create_directory_symlink(home / "elsewhere", home / "Documents/raz-zodu");
  EXPECT_EQ(claim(kC, "N"), "error: 订阅目录异常");
  EXPECT_FALSE(fs::exists(home / "elsewhere/subscriptions"));
}

TEST_F(SubscriptionFolders, TheCommandAnswersTheMainWindowOnly) {
  ShellHarness h;
  // The command takes the same path as a direct claim and answers with the folder as a JSON
  // string, which text_of unpacks.
  auto r = h.invoke("channel_folder", R"({"channel":"CCCCCCCCCCCC","folder":"站点"})");
  ASSERT_TRUE(r.resolved) << r.json;
  EXPECT_EQ(text_of(r.json), (root() / "站点").string());
  // The arguments are the ones that just succeeded, so the window is the sole reason left for the
  // refusal.
  auto other = h.invoke("channel_folder", R"({"channel":"CCCCCCCCCCCC","folder":"站点"})", "quick-search");
  EXPECT_FALSE(other.resolved);
  EXPECT_EQ(text_of(other.json), "无权访问订阅目录");
}

}  // namespace
}  // namespace raz::app::channel
