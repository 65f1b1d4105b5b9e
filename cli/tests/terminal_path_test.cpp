// PATH blocks in the start-up files of each shell, their record, removal,
// and the refusals that protect what the user wrote, over prepared homes.
#include <gtest/gtest.h>

#include "cli/terminal_path.h"
#include "cli/tests/sandbox.h"

namespace raz::cli {
namespace {

using namespace testing;

// Runs configure_terminal_path over prepared homes and compares start-up files and the JSON record
// byte for byte with text rebuilt here. The record holds the exact block written to each file;
// later runs use it to find, replace or remove their own text and to refuse a block that was
// edited. A table covers which files each shell gets, and the single tests cover tampering,
// damaged input, permissions and links. SHELL, ZDOTDIR and XDG_CONFIG_HOME steer the choice of
// files, so tests set them through EnvVar, which restores them.
std::string posix_block(const std::string& bin) {
  // The colons around $PATH let the folder match only as a whole entry: "/usr/bin:/h/bin" becomes
  // ":/usr/bin:/h/bin:", which contains ":/h/bin:", and the export is skipped. The folder goes
  // into plain single quotes, so this helper suits only folders without a quote in them.
  return "\n# >>> RAZ CLI PATH >>>\ncase \":$PATH:\" in *:'" + bin + "':*) ;; *) export PATH='" + bin +
         "':\"$PATH\" ;; esac\n# <<< RAZ CLI PATH <<<\n";
}

class TerminalPath : public Sandbox {
 protected:
  fs::path bin = home / ".local/bin";
  base::Result<void> install() { return configure_terminal_path(home, data, bin, false); }
  base::Result<void> remove() { return configure_terminal_path(home, data, bin, true); }
  // Kept in the data directory and not in the home folder, so it is not one of the files being
  // edited.
  fs::path record() const { return data / "cli-terminal-path.json"; }
};

struct ShellCase {
  const char* title;
  // An empty optional unsets SHELL, which is a different case from setting it to an empty string.
  std::optional<std::string> shell;
  std::optional<std::string> zdotdir;  // relative to home
  std::optional<std::string> xdg_config;
  std::vector<std::string> present;   // start-up files there before
  // In the order the blocks are written, since the record is compared as text with its entries in
  // this order.
  std::vector<std::string> expected;  // files that get the block
  bool fish = false;
};

// TerminalPath already derives from a gtest fixture, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class ShellFilesTable : public TerminalPath, public ::testing::WithParamInterface<ShellCase> {};

TEST_P(ShellFilesTable, BlocksGoToTheShellsFiles) {
  const auto& c = GetParam();
  // Overrides the sandbox's value for this test. It is destroyed before the fixture, so the two
  // restores nest correctly.
  EnvVar shell("SHELL", c.shell);
  EnvVar zdot("ZDOTDIR", c.zdotdir ? std::optional<std::string>((home / *c.zdotdir).string()) : std::nullopt);
  EnvVar xdg("XDG_CONFIG_HOME", c.xdg_config);
  for (const auto& f : c.present) write_text(home / f, "# mine\n");
  ASSERT_TRUE(install()) << install().error().to_string();

  std::string expected_record = R"({"blocks":[)";
  for (size_t i = 0; i < c.expected.size(); ++i) {
    const fs::path file = home / c.expected[i];
    const std::string before = std::count(c.present.begin(), c.present.end(), c.expected[i]) ? "# mine\n" : "";
    // In fish PATH is a list, so its block asks "contains" and needs no colons around the entries.
    std::string block = c.fish ? "\n# >>> RAZ CLI PATH >>>\nif not contains -- '" + bin.string() +
                                     "' $PATH\n    set -gx PATH '" + bin.string() +
                                     "' $PATH\nend\n# <<< RAZ CLI PATH <<<\n"
                               : posix_block(bin.string());
    // The block begins with its own newline, so after "# mine\n" a blank line separates it from
    // the user's text.
    EXPECT_EQ(read_text(file), before + block) << file;
    if (i) expected_record += ",";
    // The file and the block go through write_json because the block's newlines and double quotes
    // must be escaped in the record.
    expected_record += R"({"file":)" + protocol::write_json(file.string()).value() + R"(,"text":)" +
                       protocol::write_json(block).value() + "}";
  }
  expected_record += R"(],"windows_path":null})";
  EXPECT_EQ(read_text(record()), expected_record);

  // A second installation finds its own blocks and leaves one per file.
  std::vector<std::string> first;
  for (const auto& f : c.expected) first.push_back(read_text(home / f));
  ASSERT_TRUE(install());
  // Equal to the first result, so the old block was replaced and not appended to.
  for (size_t i = 0; i < c.expected.size(); ++i) EXPECT_EQ(read_text(home / c.expected[i]), first[i]);

  // Removal takes out exactly the blocks and the record.
  ASSERT_TRUE(remove());
  for (const auto& f : c.expected) {
    const std::string before = std::count(c.present.begin(), c.present.end(), f) ? "# mine\n" : "";
    // A file that only the installation created must read as empty afterwards.
    EXPECT_EQ(read_text(home / f), before) << f;
  }
  EXPECT_FALSE(fs::exists(record()));
}

// Bash gets its login file and .bashrc. The login file is the first that exists of .bash_profile,
// .bash_login and .profile, and .profile is created when there is none. An empty XDG_CONFIG_HOME
// counts as unset, so fish falls back to .config.
INSTANTIATE_TEST_SUITE_P(
    Shells, ShellFilesTable,
    ::testing::Values(
        ShellCase{"unset_is_zsh", std::nullopt, std::nullopt, std::nullopt, {}, {".zprofile", ".zshrc"}},
        ShellCase{"zsh_in_zdotdir", "/usr/bin/zsh", "zdot", std::nullopt, {}, {"zdot/.zprofile", "zdot/.zshrc"}},
        ShellCase{
            "zsh_empty_zdotdir_is_home", "/bin/zsh", std::nullopt, std::nullopt, {".zshrc"}, {".zprofile", ".zshrc"}},
        ShellCase{
            "bash_with_only_profile", "/bin/bash", std::nullopt, std::nullopt, {".profile"}, {".profile", ".bashrc"}},
        ShellCase{"bash_prefers_bash_profile",
                  "/bin/bash",
                  std::nullopt,
                  std::nullopt,
                  {".bash_login", ".bash_profile"},
                  {".bash_profile", ".bashrc"}},
        ShellCase{"bash_login_before_profile",
                  "/bin/bash",
                  std::nullopt,
                  std::nullopt,
                  {".bash_login", ".profile"},
                  {".bash_login", ".bashrc"}},
        ShellCase{"bash_with_nothing", "/bin/bash", std::nullopt, std::nullopt, {}, {".profile", ".bashrc"}},
        ShellCase{"dash", "/usr/bin/dash", std::nullopt, std::nullopt, {}, {".profile"}},
        ShellCase{"ksh", "/bin/ksh", std::nullopt, std::nullopt, {}, {".profile"}},
        ShellCase{"sh", "/bin/sh", std::nullopt, std::nullopt, {}, {".profile"}},
        ShellCase{"fish_empty_xdg_config",
                  "/usr/local/bin/fish",
                  std::nullopt,
                  std::string(),
                  {},
                  {".config/fish/config.fish"},
                  true}),
    [](const auto& info) { return std::string(info.param.title); });

TEST_F(TerminalPath, UnsupportedShellAfterRemovingRecordedBlocks) {
  ASSERT_TRUE(install());
  EXPECT_NE(read_text(home / ".bashrc").find("RAZ CLI PATH"), std::string::npos);
  EnvVar nu("SHELL", std::string("/opt/bin/nu"));
  EXPECT_EQ(install().error().to_string(), "暂不支持自动配置此终端：/opt/bin/nu");
  // The recorded blocks are taken out before the shell is judged, so the failed call still cleans
  // up what the earlier shell received.
  EXPECT_EQ(read_text(home / ".bashrc"), "");
  // The record stays with an empty list, whereas a removal deletes it.
  EXPECT_EQ(read_text(record()), R"({"blocks":[],"windows_path":null})");
}

TEST_F(TerminalPath, AnEditedBlockStopsEverythingBeforeAnyWrite) {
  write_text(home / ".profile", "# mine\n");
  ASSERT_TRUE(install());
  std::string profile = read_text(home / ".profile");
  std::string rc = read_text(home / ".bashrc");
  std::string edited = rc;
  // 6 is the length of "export". The marker lines stay intact, so the block is still found but no
  // longer equals the recorded text.
  edited.replace(edited.find("export"), 6, "EXPORT");
  write_text(home / ".bashrc", edited);
  // The first recorded file is intact, the second edited: neither changes.
  EXPECT_EQ(remove().error().to_string(), "RAZ 终端配置已被修改，未覆盖：" + (home / ".bashrc").string());
  EXPECT_EQ(install().error().to_string(), "RAZ 终端配置已被修改，未覆盖：" + (home / ".bashrc").string());
  // .profile would be handled first; finding it unchanged shows that every recorded block is
  // checked before the first write.
  EXPECT_EQ(read_text(home / ".profile"), profile);
  EXPECT_EQ(read_text(home / ".bashrc"), edited);
}

TEST_F(TerminalPath, ABlockRemovedByTheUserCountsAsGone) {
  ASSERT_TRUE(install());
  write_text(home / ".bashrc", "# cleaned by hand\n");
  ASSERT_TRUE(install());
  // With no marker left there is nothing to protect, so a new block is appended after the user's
  // text.
  EXPECT_EQ(read_text(home / ".bashrc"), "# cleaned by hand\n" + posix_block(bin.string()));
}

TEST_F(TerminalPath, AnUnrecordedMarkerIsNotOverwritten) {
  write_text(home / ".bashrc", "# >>> RAZ CLI PATH >>>\nexport PATH=x\n");
  // The opening marker alone is enough to refuse, even without a closing one.
  EXPECT_EQ(install().error().to_string(), "终端中已存在未登记的 RAZ 配置，未覆盖：" + (home / ".bashrc").string());
  EXPECT_EQ(read_text(home / ".bashrc"), "# >>> RAZ CLI PATH >>>\nexport PATH=x\n");
  // The file before it got its block, recorded.
  EXPECT_EQ(read_text(home / ".profile"), posix_block(bin.string()));
}

TEST_F(TerminalPath, DamagedOrUnreadableFiles) {
  fs::create_directories(data);
  // Blank text is damage and is not treated as a missing record.
  write_text(record(), "   ");
  auto damaged = install();
  ASSERT_FALSE(damaged);
  EXPECT_EQ(damaged.error().message(), "CLI 终端配置记录损坏");
  EXPECT_EQ(damaged.error().causes().size(), 1u);

  // In turn: a repeated key, a block without its text, characters after the value, and a value
  // that is not an object.
  for (const char* bad : {R"({"blocks":[],"blocks":[]})", R"({"blocks":[{"file":"/x"}]})", "[]x", "42"}) {
    write_text(record(), bad);
    auto refused = install();
    ASSERT_FALSE(refused) << bad;
    EXPECT_EQ(refused.error().message(), "CLI 终端配置记录损坏") << bad;
  }

  // The record has to go first, or its damage would be reported before any start-up file is read.
  fs::remove(record());
  // The byte 0xff never occurs in valid UTF-8. The space after it also ends the escape, which
  // would otherwise take in further hex digits.
  write_text(home / ".bashrc", "bad \xff byte\n");
  auto invalid = install();
  ASSERT_FALSE(invalid);
  EXPECT_EQ(invalid.error().message(), "无法读取终端配置：" + (home / ".bashrc").string());

  fs::remove(home / ".bashrc");
  fs::create_directories(home / ".bashrc");
  auto folder = install();
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().message(), "无法读取终端配置：" + (home / ".bashrc").string());
}

// A start-up file without write permission keeps its block, on removal and
// on reinstallation alike, with the refusal a write of it meets; no other
// file is changed first.
TEST_F(TerminalPath, AReadOnlyStartUpFileIsNotRewritten) {
  write_text(home / ".profile", "# mine\n");
  ASSERT_TRUE(install());
  const std::string profile = read_text(home / ".profile"), rc = read_text(home / ".bashrc");
  ::chmod((home / ".bashrc").c_str(), 0444);
  // Removal can run first because its refusal leaves the blocks and the record in place for the
  // second pass.
  for (bool removing : {true, false}) {
    SCOPED_TRACE(removing ? "removal" : "reinstallation");
    auto refused = removing ? remove() : install();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().to_string(), (home / ".bashrc").string() + ": Permission denied");
    EXPECT_EQ(read_text(home / ".bashrc"), rc);
    EXPECT_EQ(mode_of(home / ".bashrc"), 0444u);
    EXPECT_EQ(read_text(home / ".profile"), profile);
    EXPECT_TRUE(fs::exists(record()));
  }
}

TEST_F(TerminalPath, AQuoteInTheFolderIsWrittenForTheShell) {
  // A quote cannot be escaped inside single quotes, so the string is closed, the quote is written
  // in double quotes and the string is reopened: '/home/o' "'" 'neil/...' without the spaces.
  EXPECT_EQ(quote_folder("/home/o'neil/.local/bin"), "'/home/o'\"'\"'neil/.local/bin'");
  EXPECT_EQ(quote_folder("/Users/ann/.local/bin"), "'/Users/ann/.local/bin'");
}

TEST_F(TerminalPath, ALinkedStartUpFileIsRewrittenThroughItsTarget) {
  const fs::path real = home / "dotfiles" / "bashrc";
  write_text(real, "# shared\n");
  ::chmod(real.c_str(), 0640);
  fs::create_symlink(real, home / ".bashrc");
  ASSERT_TRUE(install());
  EXPECT_EQ(read_text(real), "# shared\n" + posix_block(bin.string()));
  ASSERT_TRUE(remove());
  EXPECT_TRUE(fs::is_symlink(home / ".bashrc"));
  EXPECT_EQ(read_text(real), "# shared\n");
  // 0640 was set by hand before the install, so a rewrite that made a new file with default
  // permissions would show here.
  EXPECT_EQ(mode_of(real), 0640u);
  // A temporary file left beside the link's target would appear in this listing.
  EXPECT_EQ(listing(home / "dotfiles"), (std::vector<std::string>{"bashrc"}));
}

TEST_F(TerminalPath, WindowsPathIsKeptAsRead) {
  fs::create_directories(data);
  // The keys stand in the opposite order to the one the program writes, so reading must not depend
  // on it. In the raw string, the two backslashes are JSON's escape for one.
  write_text(record(), R"({"windows_path":"C:\\bin","blocks":[]})");
  ASSERT_TRUE(install());
  EXPECT_NE(read_text(record()).find(R"("windows_path":"C:\\bin")"), std::string::npos) << read_text(record());
}

}  // namespace
}  // namespace raz::cli
