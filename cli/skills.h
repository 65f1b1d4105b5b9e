// The RAZ agent skill: four Markdown files, carried in the program, that
// teach an AI coding agent ("harness") to use the `raz` tool. Installed with
// a receipt per file into the skill folder of three harnesses, removed on
// request, and exported as a plain copy to a folder the user picks.
#pragma once

#include <array>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace raz::cli {

inline constexpr std::string_view kUnknownHarness = "未知 Harness：{}";
inline constexpr std::string_view kReferencesIsLink = "参考文档目录是符号链接，未修改：{}";
inline constexpr std::string_view kReceiptNotRegular = "安装记录不是普通文件，未修改：{}";
inline constexpr std::string_view kCannotUpdateSkill = "无法更新 Skill：{}";
inline constexpr std::string_view kCannotCreateSkillFolder = "无法创建 Skill 文件夹：{}";

inline constexpr std::array<std::string_view, 3> kHarnesses = {"claude-code", "codex", "opencode"};

struct SkillFile {
  std::string_view name;  // relative to the skill folder
  std::string_view text;
};
// In the order of installation, removal, checking and export.
const std::array<SkillFile, 4>& skill_files();

// home/.claude/skills/raz/SKILL.md and the others; "未知 Harness：{}" for
// any other (case-sensitive) name.
base::Result<std::filesystem::path> skill_file_path(const std::filesystem::path& home, std::string_view harness);

// Refuses, before anything is written, a folder whose files are not all
// ours, unchanged and writable; for an install creates the folders.
base::Result<void> prepare_skill_folder(const std::filesystem::path& folder, bool install);

// Installs (or removes) the skill of one harness; gives its SKILL.md path.
base::Result<std::filesystem::path> install_skill(const std::filesystem::path& home, std::string_view harness,
                                                  bool remove);

// Asks for a folder (none: cancelled) through `pick_folder(title)`, then
// writes a plain copy of the skill in a new folder "raz" there.
using FolderPicker = std::function<base::Result<std::optional<std::filesystem::path>>(const std::string& title)>;
base::Result<std::optional<std::string>> export_skill_folder(const std::string& title, const FolderPicker& pick_folder);

}  // namespace raz::cli
