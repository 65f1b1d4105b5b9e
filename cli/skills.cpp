/*
 * Finds, checks, installs and removes the skill files of one harness, and exports a plain copy of
 * them. install_skill turns the harness into a folder, lets prepare_skill_folder examine every
 * entry of skill_files(), and only then touches the files, so a foreign or changed file found
 * there stops an installation or a removal before its first change. Contents and receipts go
 * through the functions of cli/receipt.h. The export writes no receipts and needs a folder that
 * does not exist yet.
 */
#include "cli/skills.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>

#include <fmt/format.h>

#include "cli/receipt.h"

namespace raz::cli {

namespace fs = std::filesystem;

namespace {

// Opens an existing file for writing without creating or truncating it, as
// a probe that a later write will be allowed.
int probe_writable(const fs::path& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  ::close(fd);
  return 0;
}

base::Result<void> probe_folder(const fs::path& folder) {
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  for (int attempt = 0; attempt < 64; ++attempt) {
    // The mask keeps 48 bits, which fill exactly twelve digits: 0xff gives `.tmp0000000000ff`.
    fs::path probe = folder / fmt::format(".tmp{:012x}", rng() & 0xffffffffffff);
    // O_EXCL refuses a name that exists, even as a link, so the unlink below removes only the file
    // made here.
    int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
      ::close(fd);
      ::unlink(probe.c_str());
      return {};
    }
    // Only a name clash is worth another try; a failure such as a missing permission would repeat.
    if (errno != EEXIST) return base::fail(os_error_text(errno, probe));
  }
  return base::fail(fmt::format("无法在 {} 中创建临时文件", path_text(folder)));
}

}  // namespace

base::Result<fs::path> skill_file_path(const fs::path& home, std::string_view harness) {
  if (harness == "claude-code") return home / ".claude/skills" / "raz/SKILL.md";
  if (harness == "codex") return home / ".agents/skills" / "raz/SKILL.md";
  if (harness == "opencode") return home / ".config/opencode/skills" / "raz/SKILL.md";
  return base::fail(fmt::format(fmt::runtime(kUnknownHarness), harness));
}

base::Result<void> prepare_skill_folder(const fs::path& folder, bool install) {
  struct stat st;
  const fs::path references = folder / "references";
  // lstat looks at the link itself; stat would follow it and let files land elsewhere.
  if (::lstat(references.c_str(), &st) == 0) {
    if (S_ISLNK(st.st_mode)) return base::fail(fmt::format(fmt::runtime(kReferencesIsLink), path_text(references)));
  } else if (errno != ENOENT) {
    return base::fail(os_error_text(errno, references));
  }

  for (const auto& skill : skill_files()) {
    const fs::path file = folder / skill.name;
    const fs::path receipt = install_receipt_path(file);
    if (::lstat(receipt.c_str(), &st) == 0) {
      if (!S_ISREG(st.st_mode)) return base::fail(fmt::format(fmt::runtime(kReceiptNotRegular), path_text(receipt)));
      if (install)
        if (int err = probe_writable(receipt)) return base::fail(os_error_text(err, receipt));
    } else if (errno != ENOENT && errno != ENOTDIR) {
      // ENOTDIR counts as absent too: it arises when `references` is a plain file.
      return base::fail(os_error_text(errno, receipt));
    }
    if (::lstat(file.c_str(), &st) == 0) {
      // With `false` the content must still match the receipt, so a user's edits block removal as
      // well.
      RAZ_TRY_VOID(check_owned_file(file, false));
      if (install)
        if (int err = probe_writable(file))
          return base::fail(base::Error(fmt::format(fmt::runtime(kCannotUpdateSkill), path_text(file)))
                                .caused_by(std::strerror(err)));
    } else if (errno != ENOENT && errno != ENOTDIR) {
      return base::fail(os_error_text(errno, file));
    }
  }

  // Reached only after all files passed, so a refusal leaves no new folders behind.
  if (install) {
    RAZ_TRY_VOID(create_folders(references));
    RAZ_TRY_VOID(probe_folder(folder));
    RAZ_TRY_VOID(probe_folder(references));
  }
  return {};
}

base::Result<fs::path> install_skill(const fs::path& home, std::string_view harness, bool remove) {
  auto skill = RAZ_TRY(skill_file_path(home, harness));
  const fs::path folder = skill.parent_path();
  RAZ_TRY_VOID(prepare_skill_folder(folder, !remove));
  for (const auto& file : skill_files()) {
    if (remove) RAZ_TRY_VOID(remove_installed_file(folder / file.name));
    else RAZ_TRY_VOID(write_installed_file(folder / file.name, file.text, false));
  }
  return skill;
}

base::Result<std::optional<std::string>> export_skill_folder(const std::string& title,
                                                             const FolderPicker& pick_folder) {
  auto chosen = RAZ_TRY(pick_folder(title));
  // Cancelling is a success with no path, distinct from an error.
  if (!chosen) return std::optional<std::string>{};
  const fs::path folder = *chosen / "raz";
  // mkdir fails on an existing `raz`, which keeps the truncating writes below away from a user's
  // files.
  if (::mkdir(folder.c_str(), 0777) != 0) {
    return base::fail(base::Error(fmt::format(fmt::runtime(kCannotCreateSkillFolder), path_text(folder)))
                          .caused_by(std::strerror(errno)));
  }
  for (const auto& file : skill_files()) {
    const fs::path path = folder / file.name;
    RAZ_TRY_VOID(create_folders(path.parent_path()));
    RAZ_TRY_VOID(write_in_place(path, file.text, 0666));
  }
  return std::optional<std::string>(path_text(folder));
}

}  // namespace raz::cli
