#include "cli/install.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include <fmt/format.h>

#include "base/atomic_file.h"
#include "base/private_folder.h"
#include "cli/skills.h"
#include "cli/terminal_path.h"

namespace raz::cli {

namespace fs = std::filesystem;

namespace {

// Whether `path` lies strictly inside `home`, compared component by
// component after "." and ".." are resolved lexically, so that
// "/home/ann/../bob/raz" is not taken as inside /home/ann.
bool inside_home(const fs::path& path, const fs::path& home) {
  const fs::path p = path.lexically_normal();
  const fs::path h = home.lexically_normal();
  auto pi = p.begin(), hi = h.begin();
  for (; hi != h.end(); ++hi) {
    if (hi->empty()) continue;  // a trailing separator
    if (pi == p.end() || *pi != *hi) return false;
    ++pi;
  }
  for (; pi != p.end(); ++pi)
    if (!pi->empty()) return true;
  return false;
}

base::Result<bool> is_link(const fs::path& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return false;
    return base::fail(os_error_text(errno, path));
  }
  return S_ISLNK(st.st_mode);
}

constexpr int kMaxCompanionDepth = 64;

// A file opened for reading, closed when it goes.
struct OpenFile {
  int fd = -1;
  OpenFile() = default;
  explicit OpenFile(int opened) : fd(opened) {}
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  ~OpenFile() {
    if (fd >= 0) ::close(fd);
  }
};

// One entry of a companion folder as a file: the content of what the entry
// names (a link in the bundle, as library folders hold them, is copied as
// the file it names) with its permission bits, put in place by a rename.
// A link at the destination is never written through.
base::Result<void> copy_companion_file(const fs::path& source, const fs::path& destination) {
  if (RAZ_TRY(is_link(destination)))
    return base::fail(fmt::format(fmt::runtime(kTargetIsLink), path_text(destination)));
  // Anything but a regular file (a FIFO would block the start for good)
  // is refused before a byte is read.
  const OpenFile file{RAZ_TRY(base::open_regular_file(source))};
  struct stat st;
  if (::fstat(file.fd, &st) != 0) return base::fail(os_error_text(errno, source));
  // A library of megabytes is copied a piece at a time, never held whole.
  return replace_file_with_copy(destination, file.fd, source, st.st_mode & 07777);
}

base::Result<void> copy_tree(const fs::path& source, const fs::path& destination, int depth) {
  if (depth > kMaxCompanionDepth) return base::fail(fmt::format("随附文件夹层级过深，未复制：{}", path_text(source)));
  if (RAZ_TRY(is_link(destination)))
    return base::fail(fmt::format(fmt::runtime(kTargetIsLink), path_text(destination)));
  RAZ_TRY_VOID(create_folders(destination));

  DIR* dir = ::opendir(source.c_str());
  if (!dir) return base::fail(os_error_text(errno, source));
  std::vector<std::pair<std::string, bool>> entries;  // name, is folder
  for (errno = 0; dirent* e = ::readdir(dir); errno = 0) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat st;
    if (::lstat((source / name).c_str(), &st) != 0) {
      int err = errno;
      ::closedir(dir);
      return base::fail(os_error_text(err, source / name));
    }
    entries.emplace_back(std::move(name), S_ISDIR(st.st_mode));
  }
  int err = errno;
  ::closedir(dir);
  if (err) return base::fail(os_error_text(err, source));

  for (const auto& [name, folder] : entries) {
    if (folder) RAZ_TRY_VOID(copy_tree(source / name, destination / name, depth + 1));
    else RAZ_TRY_VOID(copy_companion_file(source / name, destination / name));
  }
  return {};
}

// Clears what interrupted copies left in a companion folder and below.
void finish_companion_folder(const fs::path& folder, int depth) {
  if (depth > kMaxCompanionDepth) return;
  struct stat st;
  if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
  finish_interrupted_installs(folder);
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return;
  std::vector<std::string> folders;
  for (dirent* e; (e = ::readdir(dir));) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    if (::lstat((folder / name).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) folders.push_back(std::move(name));
  }
  ::closedir(dir);
  for (const auto& name : folders) finish_companion_folder(folder / name, depth + 1);
}

// The desktop's own records in the data directory: a kill while one is
// written leaves the old or the new record, never a torn one that every
// later start would refuse.
base::Result<void> write_record(const fs::path& path, std::string_view text) {
  return base::write_file_atomically(path, text, 0600);
}

}  // namespace

fs::path default_install_path(const fs::path& home) { return home / ".local/bin/raz"; }

base::Result<std::optional<fs::path>> read_recorded_install_path(const fs::path& home, const fs::path& data_directory) {
  int err = 0;
  auto bytes = read_whole_file(data_directory / kInstallPathFile, &err);
  if (!bytes) {
    if (err == ENOENT) return std::optional<fs::path>{};
    return base::fail(bytes.error());
  }
  auto text = protocol::read_json<std::string>(*bytes, protocol::ReadPath::text);
  if (!text) return base::fail(base::Error(std::string(kInstallRecordInvalid)).caused_by(text.error().to_string()));
  if (text->empty() || text->front() != '/' || !inside_home(*text, home))
    return base::fail(std::string(kInstallRecordOutsideHome));
  fs::path recorded(*text);
  if (!RAZ_TRY(path_exists(recorded))) return std::optional<fs::path>{};
  return std::optional<fs::path>(std::move(recorded));
}

base::Result<fs::path> cli_install_path(const fs::path& home, const fs::path& data_directory) {
  auto recorded = RAZ_TRY(read_recorded_install_path(home, data_directory));
  if (recorded) return *recorded;
  return default_install_path(home);
}

base::Result<void> write_initialized_marker(const fs::path& marker) { return write_record(marker, "1"); }

base::Result<std::string> path_to_json(const fs::path& path) {
  if (!protocol::is_valid_utf8(path.native()))
    return base::fail(fmt::format(fmt::runtime(kPathNotUtf8), path_text(path)));
  auto text = protocol::write_json(path.string());
  if (!text) return base::fail(text.error());
  return std::move(*text);
}

base::Result<void> copy_folder_tree(const fs::path& source, const fs::path& destination) {
  return copy_tree(source, destination, 0);
}

base::Result<fs::path> install_cli(const fs::path& home, const fs::path& resource_tool, const fs::path& data_directory,
                                   const fs::path& current_install_path, bool owner_only) {
  const fs::path target = default_install_path(home);
  const fs::path bin = target.parent_path();

  // The version guard: a newer installed tool is never replaced.
  if (RAZ_TRY(path_exists(current_install_path))) {
    RAZ_TRY_VOID(check_owned_file(current_install_path, true));
    auto receipt = RAZ_TRY(read_install_receipt(current_install_path));
    if (receipt && RAZ_TRY(compare_with_running(receipt->version)) == std::weak_ordering::greater)
      return base::fail(fmt::format(fmt::runtime(kNewerInstalled), receipt->version, running_version()));
  }

  const bool same = resource_tool == target;
  // The bundled tool is opened before anything is written and copied from
  // the open file a piece at a time: it is tens of megabytes, and a block
  // of that size, once freed, stays in the application's heap for good.
  OpenFile bundled;
  if (same) {
    RAZ_TRY_VOID(check_owned_file(target, false));
  } else {
    // Checked with the caller's own relaxation, so that a changed copy is
    // refused before the PATH block or anything else is written.
    if (RAZ_TRY(path_exists(target))) RAZ_TRY_VOID(check_owned_file(target, owner_only));
    auto opened = open_whole_file(resource_tool);
    if (!opened) return base::fail(base::Error(std::string(kBundledToolMissing)).caused_by(opened.error().to_string()));
    bundled.fd = *opened;
  }

  RAZ_TRY_VOID(configure_terminal_path(home, data_directory, bin, false));
  install_step("path-configured");
  if (!same) RAZ_TRY_VOID(copy_installed_file(target, bundled.fd, resource_tool, owner_only));

  for (const char* companion : {"qpdf", "pdfium"}) {
    const fs::path source = resource_tool.parent_path() / companion;
    const fs::path destination = bin / companion;
    std::error_code ec;
    if (fs::is_directory(source, ec) && source != destination) RAZ_TRY_VOID(copy_folder_tree(source, destination));
  }
  install_step("companions-copied");

  if (::chmod(target.c_str(), 0755) != 0) return base::fail(os_error_text(errno, target));
  RAZ_TRY_VOID(base::create_private_directories(data_directory));
  if (current_install_path != target) RAZ_TRY_VOID(remove_installed_file(current_install_path));
  RAZ_TRY_VOID(write_record(data_directory / kInstallPathFile, RAZ_TRY(path_to_json(target))));
  install_step("record-written");
  RAZ_TRY_VOID(write_initialized_marker(data_directory / kInitializedMarker));
  return target;
}

base::Result<fs::path> uninstall_cli(const fs::path& home, const fs::path& data_directory,
                                     const fs::path& current_install_path) {
  if (RAZ_TRY(path_exists(current_install_path))) RAZ_TRY_VOID(check_owned_file(current_install_path, false));
  RAZ_TRY_VOID(configure_terminal_path(home, data_directory, default_install_path(home).parent_path(), true));
  RAZ_TRY_VOID(remove_installed_file(current_install_path));
  const fs::path record = data_directory / kInstallPathFile;
  if (::unlink(record.c_str()) != 0 && errno != ENOENT) return base::fail(os_error_text(errno, record));
  RAZ_TRY_VOID(base::create_private_directories(data_directory));
  RAZ_TRY_VOID(write_initialized_marker(data_directory / kInitializedMarker));
  return current_install_path;
}

base::Result<bool> receipt_is_newer_or_other_build(const Receipt& receipt) {
  auto order = RAZ_TRY(compare_with_running(receipt.version));
  if (order == std::weak_ordering::greater) return true;
  if (order == std::weak_ordering::less) return false;
  return !receipt.build_id || *receipt.build_id != running_build_id();
}

bool paths_equal(const std::optional<fs::path>& a, const fs::path& b) {
  if (!a) return false;
  return a->native() == b.native() || *a == b;
}

namespace {

// What an install or removal that was killed left behind: the temporary
// files of its replacements (a receipt whose file is already in place is
// moved after it), of its records and of its edits of the start-up files.
void finish_interrupted_work(const fs::path& home, const fs::path& data) {
  base::remove_interrupted_writes(data, {kInstallPathFile, kInitializedMarker, kTerminalRecordFile});
  const fs::path bin = default_install_path(home).parent_path();
  finish_interrupted_installs(bin);
  if (auto recorded = read_recorded_install_path(home, data);
      recorded && *recorded && (*recorded)->parent_path() != bin)
    finish_interrupted_installs((*recorded)->parent_path());
  for (const char* companion : {"qpdf", "pdfium"}) finish_companion_folder(bin / companion, 0);
  for (auto harness : kHarnesses) {
    if (auto skill = skill_file_path(home, harness)) {
      finish_interrupted_installs(skill->parent_path());
      finish_interrupted_installs(skill->parent_path() / "references");
    }
  }
  finish_interrupted_path_edits(home, data);
}

// The skill files of a folder all equal the texts carried in the program?
base::Result<bool> skill_matches(const fs::path& folder) {
  bool all = true;
  for (const auto& file : skill_files()) {
    int err = 0;
    auto bytes = read_whole_file(folder / file.name, &err);
    if (!bytes) {
      if (err == ENOENT) {
        all = false;
        continue;
      }
      return base::fail(bytes.error());
    }
    if (*bytes != file.text) all = false;
  }
  return all;
}

// `tool` is set to the installed tool when it is ours and unchanged as the
// upkeep leaves it.
base::Result<void> upkeep(const UpkeepInputs& in, std::optional<fs::path>& tool_left) {
  if (!in.home) return base::fail(std::string(kNoHome));
  const fs::path& home = *in.home;
  if (!in.resource_tool) return base::fail(in.resource_tool.error());
  const fs::path& resource = *in.resource_tool;
  if (!in.data_directory) return base::fail(in.data_directory.error());
  const fs::path& data = *in.data_directory;
  finish_interrupted_work(home, data);

  const fs::path marker = data / kInitializedMarker;
  const fs::path default_target = default_install_path(home);
  auto recorded = RAZ_TRY(read_recorded_install_path(home, data));
  const fs::path target = recorded ? *recorded : default_target;

  // The installed tool is read once: its hash for the receipt, and beside
  // it the bundled copy, compared when the receipt lets the upkeep go on to
  // the comparison (a receipt of ours from no newer or other build).
  auto compared = [](const Receipt& r) {
    auto keeps = receipt_is_newer_or_other_build(r);
    return r.owner == kOwnerId && keeps && !*keeps;
  };
  std::optional<base::Result<bool>> same;
  auto tool = RAZ_TRY(installation_state("cli", target, resource, compared, same));
  if (tool.installed) {
    auto receipt = RAZ_TRY(read_install_receipt(target));
    if (receipt && RAZ_TRY(receipt_is_newer_or_other_build(*receipt))) {
      tool_left = target;
      return {};
    }
  }

  std::vector<std::string_view> refresh;
  for (auto harness : kHarnesses) {
    auto skill = RAZ_TRY(skill_file_path(home, harness));
    auto state = RAZ_TRY(installation_state(std::string(harness), skill));
    if (!state.installed) continue;
    auto receipt = RAZ_TRY(read_install_receipt(skill));
    if (!receipt || RAZ_TRY(receipt_is_newer_or_other_build(*receipt))) continue;
    if (RAZ_TRY(skill_matches(skill.parent_path()))) continue;
    RAZ_TRY_VOID(prepare_skill_folder(skill.parent_path(), true));
    refresh.push_back(harness);
  }

  auto named_otherwise = [&]() -> base::Result<bool> {
    return RAZ_TRY(path_exists(target)) && target.filename() != "raz";
  };
  std::optional<bool> install_owner_only;
  if (tool.installed) {
    const bool differs = !(same ? RAZ_TRY(std::move(*same)) : RAZ_TRY(same_file_bytes(resource, target)));
    const bool marked = RAZ_TRY(path_exists(marker));
    if (differs || !marked || RAZ_TRY(named_otherwise())) install_owner_only = false;
  } else {
    bool changed_old_copy = false;
    if (paths_equal(recorded, default_target)) {
      struct stat st;
      if (::lstat(default_target.c_str(), &st) != 0) return base::fail(os_error_text(errno, default_target));
      if (S_ISREG(st.st_mode)) {
        auto receipt = RAZ_TRY(read_install_receipt(default_target));
        changed_old_copy = receipt && receipt->owner == kOwnerId &&
                           RAZ_TRY(compare_with_running(receipt->version)) == std::weak_ordering::less;
      }
    }
    if (changed_old_copy) install_owner_only = true;
    else if (!RAZ_TRY(path_exists(marker)) || RAZ_TRY(named_otherwise())) install_owner_only = false;
  }
  // A copy put in place was checked against its receipt as it was written.
  if (install_owner_only) tool_left = RAZ_TRY(install_cli(home, resource, data, target, *install_owner_only));
  else if (tool.installed) tool_left = target;

  for (auto harness : refresh) RAZ_TRY(install_skill(home, harness, false));
  return {};
}

}  // namespace

UpkeepOutcome startup_upkeep_outcome(const UpkeepInputs& inputs) {
  UpkeepOutcome outcome;
  std::optional<fs::path> tool;
  if (auto done = upkeep(inputs, tool); !done) outcome.message = done.error().to_string();
  else outcome.installed_tool = std::move(tool);
  return outcome;
}

std::optional<std::string> startup_upkeep(const UpkeepInputs& inputs) { return startup_upkeep_outcome(inputs).message; }

}  // namespace raz::cli
