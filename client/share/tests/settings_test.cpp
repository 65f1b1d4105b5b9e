// Share settings in their file, and share codes as users type or paste them.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>

#include "client/share/settings.h"
#include "client/share/tests/fixtures.h"

namespace raz::client::share {
namespace {

RAZ_PRINT_CASES_BY_TITLE

using testing::read_file;
using testing::Scratch;
using testing::write_file;

class Settings : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* home = std::getenv("HOME");
    saved_home_ = home ? home : "";
    ::setenv("HOME", "/home/tester", 1);
  }
  void TearDown() override { ::setenv("HOME", saved_home_.c_str(), 1); }
  Scratch data;
  std::string saved_home_;
};

TEST_F(Settings, WithoutAFileTheDefaults) {
  auto s = load_share_settings(data.path());
  ASSERT_TRUE(s) << s.error().to_string();
  EXPECT_EQ(*s, (ShareSettings{"/home/tester/Documents/raz-zodu/share", true}));
}

TEST_F(Settings, AnEmptyDirectoryTakesTheDefaultAndKeepsTheClipboard) {
  write_file(data / "share-settings.json", R"({"directory":"","clipboard":false})");
  auto s = load_share_settings(data.path());
  ASSERT_TRUE(s);
  EXPECT_EQ(*s, (ShareSettings{"/home/tester/Documents/raz-zodu/share", false}));
}

TEST_F(Settings, AMissingMemberIsDamage) {
  write_file(data / "share-settings.json", R"({"directory":"/x"})");
  auto s = load_share_settings(data.path());
  ASSERT_FALSE(s);
  EXPECT_TRUE(s.error().to_string().starts_with("分享设置文件损坏: ")) << s.error().to_string();
  EXPECT_NE(s.error().to_string().find("clipboard"), std::string::npos);
}

TEST_F(Settings, SavedCompactAndPrivate) {
  ASSERT_TRUE(save_share_settings_file(data / "sub", {"/srv/in", false}));
  EXPECT_EQ(read_file(data / "sub/share-settings.json"), R"({"directory":"/srv/in","clipboard":false})");
  struct stat st {};
  ::stat((data / "sub/share-settings.json").c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  auto back = load_share_settings(data / "sub");
  EXPECT_EQ(*back, (ShareSettings{"/srv/in", false}));
}

TEST_F(Settings, RelativeOrEmptyFoldersAreRefused) {
  write_file(data / "share-settings.json", R"({"directory":"/old","clipboard":true})");
  for (std::string dir : {"share", ""}) {
    auto r = save_share_settings_file(data.path(), {dir, true});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), "请选择完整的接收目录");
  }
  EXPECT_EQ(read_file(data / "share-settings.json"), R"({"directory":"/old","clipboard":true})");
}

struct CodeCase {
  const char* title;
  std::string text;
  std::string code;  // "" when refused
};
class Codes : public ::testing::TestWithParam<CodeCase> {};
TEST_P(Codes, Parsed) {
  auto r = parse_share_code(GetParam().text);
  if (GetParam().code.empty()) {
    ASSERT_FALSE(r) << *r;
    EXPECT_EQ(r.error().to_string(), "请输入有效的 8 位分享码");
  } else {
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(*r, GetParam().code);
  }
}
INSTANTIATE_TEST_SUITE_P(
    Settings, Codes,
    ::testing::Values(CodeCase{"lower_case", "abcd2345", "ABCD2345"}, CodeCase{"prefix", "RAZ-ABCD2345", "ABCD2345"},
                      CodeCase{"full_width_label", "分享码：ABCD2345", "ABCD2345"},
                      CodeCase{"ascii_colon_label", "分享码: ABCD2345", "ABCD2345"},
                      CodeCase{"english_label_and_words", "Share Code: raz-abcd2345 please", "ABCD2345"},
                      CodeCase{"full_stop_after", "ABCD2345。", "ABCD2345"},
                      CodeCase{"unicode_spaces_around", "\u3000 ABCD2345\u00A0\n", "ABCD2345"},
                      CodeCase{"first_word_only", "ABCD2345 EFGH6789", "ABCD2345"}, CodeCase{"seven", "ABCD234", ""},
                      CodeCase{"nine", "ABCD23456", ""}, CodeCase{"hyphen_ends_run", "ABCD-2345", ""},
                      CodeCase{"zero", "ABCD2340", ""}, CodeCase{"letter_i", "ABCDI234", ""}, CodeCase{"empty", "", ""},
                      CodeCase{"spaces_only", "  \t ", ""}, CodeCase{"label_alone", "SHARE CODE:", ""},
                      CodeCase{"prefix_alone", "RAZ-", ""}, CodeCase{"word_before", "hello ABCD2345", ""}),
    [](const auto& info) { return std::string(info.param.title); });

TEST_F(Settings, TheClipboardOnlyWithTheSettingAndALabel) {
  int reads = 0;
  std::optional<std::string> board;
  ClipboardReader reader = [&]() -> base::Result<std::optional<std::string>> {
    ++reads;
    return board;
  };
  board = "ABCD2345";
  EXPECT_EQ(*clipboard_share_code(data.path(), reader), std::nullopt);
  board = "raz-abcd2345";
  EXPECT_EQ(*clipboard_share_code(data.path(), reader), "ABCD2345");
  board = "分享码: ABCD2345";  // the ASCII colon label does not qualify here
  EXPECT_EQ(*clipboard_share_code(data.path(), reader), std::nullopt);
  board = std::nullopt;
  EXPECT_EQ(*clipboard_share_code(data.path(), reader), std::nullopt);
  EXPECT_EQ(reads, 4);
  ASSERT_TRUE(save_share_settings_file(data.path(), {"/in", false}));
  board = "RAZ-ABCD2345";
  EXPECT_EQ(*clipboard_share_code(data.path(), reader), std::nullopt);
  EXPECT_EQ(reads, 4);
}

}  // namespace
}  // namespace raz::client::share
