// The agent skill: its four carried texts, installation with receipts into
// each harness's folder, the pre-checks that refuse before anything is
// written, removal and the plain export.
#include <gtest/gtest.h>

#include "cli/skills.h"
#include "cli/tests/sandbox.h"

namespace raz::cli {
namespace {

using namespace testing;

// Installs, removes and exports the agent skill inside the sandbox and compares the resulting
// folders entry by entry. install_skill takes the home, a harness name and a removal flag, and
// both directions pass the same ownership checks. The refusal tests prepare one bad entry and then
// show that the other files stayed as they were. Export goes through a folder picker passed in as
// a callback, so no dialog is needed.
class Skills : public Sandbox {};

TEST_F(Skills, CarriedTextsFollowTheirOutline) {
  const auto& files = skill_files();
  // The order is part of the contract: the tests here index the carried files by position.
  EXPECT_EQ(files[0].name, "SKILL.md");
  EXPECT_EQ(files[1].name, "references/parameters.md");
  EXPECT_EQ(files[2].name, "references/ignores.md");
  EXPECT_EQ(files[3].name, "references/setup.md");
  for (const auto& f : files) {
    ASSERT_FALSE(f.text.empty());
    // f.text.back() needs a non-empty text, which is why the check before it is an ASSERT.
    EXPECT_EQ(f.text.back(), '\n') << f.name;
  }
  EXPECT_EQ(files[0].text.rfind("---\nname: raz\ndescription: Use the standalone RAZ CLI", 0), 0u);
  EXPECT_EQ(files[1].text.rfind("# Search parameters and results\n", 0), 0u);
  EXPECT_EQ(files[2].text.rfind("# Indexing exclusions\n", 0), 0u);
  EXPECT_EQ(files[3].text.rfind("# Knowledge base, configuration and installation\n", 0), 0u);
}

TEST_F(Skills, HarnessFolders) {
  EXPECT_EQ(skill_file_path(home, "claude-code").value(), home / ".claude/skills/raz/SKILL.md");
  EXPECT_EQ(skill_file_path(home, "codex").value(), home / ".agents/skills/raz/SKILL.md");
  EXPECT_EQ(skill_file_path(home, "opencode").value(), home / ".config/opencode/skills/raz/SKILL.md");
  // Harness names are matched exactly, including case; an unknown one is an error and not a
  // default folder.
  EXPECT_EQ(skill_file_path(home, "Codex").error().to_string(), "未知 Harness：Codex");
}

TEST_F(Skills, InstallIntoAFreshHomeThenRemove) {
  auto skill = install_skill(home, "codex", false);
  ASSERT_TRUE(skill) << skill.error().to_string();
  const fs::path folder = home / ".agents/skills/raz";
  EXPECT_EQ(*skill, folder / "SKILL.md");
  // Four texts, a receipt for each and the references folder make nine entries.
  EXPECT_EQ(listing(folder),
            (std::vector<std::string>{"SKILL.md", "SKILL.raz-install.json", "references", "references/ignores.md",
                                      "references/ignores.raz-install.json", "references/parameters.md",
                                      "references/parameters.raz-install.json", "references/setup.md",
                                      "references/setup.raz-install.json"}));
  for (const auto& f : skill_files()) {
    EXPECT_EQ(read_text(folder / f.name), f.text);
    EXPECT_EQ(mode_of(folder / f.name), 0600u);
  }
  ASSERT_TRUE(install_skill(home, "codex", false));  // again: the same files
  ASSERT_TRUE(install_skill(home, "codex", true));
  // Removal deletes the files and their receipts but leaves the emptied references folder in
  // place.
  EXPECT_EQ(listing(folder), (std::vector<std::string>{"references"}));
  // Removing what is not there succeeds and touches nothing.
  ASSERT_TRUE(install_skill(home, "opencode", true));
  // Opencode's folder lies below .config, so a removal that created its folders first would show
  // up here.
  EXPECT_FALSE(fs::exists(home / ".config"));
}

TEST_F(Skills, RefusalsComeBeforeAnyWrite) {
  ASSERT_TRUE(install_skill(home, "claude-code", false));
  const fs::path folder = home / ".claude/skills/raz";
  const std::string setup_before = read_text(folder / "references/setup.md");

  // An edited SKILL.md.
  write_text(folder / "SKILL.md", "mine\n");
  EXPECT_EQ(install_skill(home, "claude-code", false).error().to_string(),
            "文件来源不同或已经修改，未覆盖或删除：" + (folder / "SKILL.md").string());
  EXPECT_EQ(install_skill(home, "claude-code", true).error().to_string(),
            "文件来源不同或已经修改，未覆盖或删除：" + (folder / "SKILL.md").string());
  EXPECT_EQ(read_text(folder / "SKILL.md"), "mine\n");
  // This catches a partial removal: read_text() gives an empty string for a missing file, which
  // would differ from the saved text.
  EXPECT_EQ(read_text(folder / "references/setup.md"), setup_before);

  // A receipt that is a folder.
  fs::remove(folder / "SKILL.md");
  fs::remove(folder / "SKILL.raz-install.json");
  // SKILL.md itself is gone now, so the refusal must come from looking at the receipt's place even
  // when there is no file to check.
  fs::create_directories(folder / "SKILL.raz-install.json");
  EXPECT_EQ(install_skill(home, "claude-code", false).error().to_string(),
            "安装记录不是普通文件，未修改：" + (folder / "SKILL.raz-install.json").string());
  EXPECT_FALSE(fs::exists(folder / "SKILL.md"));
}

TEST_F(Skills, LinkedReferencesAreRefused) {
  const fs::path folder = home / ".agents/skills/raz";
  fs::create_directories(folder);
  fs::create_directories(home / "elsewhere");
  // Files written or removed through this link would land outside the skill folder, so both
  // directions must refuse it.
  fs::create_symlink(home / "elsewhere", folder / "references");
  const std::string message = "参考文档目录是符号链接，未修改：" + (folder / "references").string();
  EXPECT_EQ(install_skill(home, "codex", false).error().to_string(), message);
  EXPECT_EQ(install_skill(home, "codex", true).error().to_string(), message);
  EXPECT_TRUE(listing(home / "elsewhere").empty());
  EXPECT_TRUE(fs::is_symlink(folder / "references"));
  // Counts direct entries only: the link is the single one, so SKILL.md was not written before the
  // refusal.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
}

TEST_F(Skills, ExportWritesAPlainCopy) {
  const fs::path chosen = root / "chosen";
  fs::create_directories(chosen);
  std::string asked;
  // The picker has three outcomes: an error, an empty optional for a cancelled choice, or the
  // chosen folder.
  auto pick = [&](const std::string& title) -> base::Result<std::optional<fs::path>> {
    asked = title;
    return std::optional<fs::path>(chosen);
  };
  auto written = export_skill_folder("保存 Skill", pick);
  ASSERT_TRUE(written) << written.error().to_string();
  EXPECT_EQ(asked, "保存 Skill");
  EXPECT_EQ(*written, (chosen / "raz").string());
  // Five entries and no receipts: an exported copy is not tracked as an installation.
  EXPECT_EQ(listing(chosen / "raz"), (std::vector<std::string>{"SKILL.md", "references", "references/ignores.md",
                                                               "references/parameters.md", "references/setup.md"}));

  // The folder from the first export is still there; a second one refuses it and does not merge
  // into it.
  auto again = export_skill_folder("t", pick);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message(), "无法创建 Skill 文件夹：" + (chosen / "raz").string());
  EXPECT_EQ(again.error().causes(), std::vector<std::string>{"File exists"});

  auto cancel = [](const std::string&) -> base::Result<std::optional<fs::path>> { return std::nullopt; };
  // Cancelling is a success with an empty value, so a caller must look inside the result before
  // using a path.
  EXPECT_EQ(export_skill_folder("t", cancel).value(), std::nullopt);
}

}  // namespace
}  // namespace raz::cli
