// The command-line tool installed for the user: a copy of the bundled `raz`
// at ~/.local/bin/raz with its receipt, the companion folders `qpdf` and
// `pdfium` beside it, ~/.local/bin on the terminal PATH, and in the data
// directory the installed location (`cli-install-path.json`) and the marker
// `cli-initialized`. Also the start-up upkeep that keeps the installed tool
// and skills in step with the running build.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "cli/receipt.h"

namespace raz::cli {

inline constexpr std::string_view kInstallPathFile = "cli-install-path.json";
inline constexpr std::string_view kInitializedMarker = "cli-initialized";

inline constexpr std::string_view kNoHome = "无法获取用户目录";
inline constexpr std::string_view kInstallRecordInvalid = "CLI 安装位置记录无效";
inline constexpr std::string_view kInstallRecordOutsideHome = "CLI 安装位置不属于当前用户目录";
inline constexpr std::string_view kNewerInstalled = "已安装较新的 RAZ {}，当前版本 {} 不会覆盖它";
inline constexpr std::string_view kBundledToolMissing = "未找到 raz 二进制文件，请重新下载安装包";
inline constexpr std::string_view kPathNotUtf8 = "路径不是有效的 UTF-8：{}";

// home/.local/bin/raz
std::filesystem::path default_install_path(const std::filesystem::path& home);

// The path recorded in `cli-install-path.json` when it is valid and exists.
base::Result<std::optional<std::filesystem::path>> read_recorded_install_path(
    const std::filesystem::path& home, const std::filesystem::path& data_directory);
// The recorded path, else the default.
base::Result<std::filesystem::path> cli_install_path(const std::filesystem::path& home,
                                                     const std::filesystem::path& data_directory);

// Installs the bundled tool at the default path; gives that path.
base::Result<std::filesystem::path> install_cli(const std::filesystem::path& home,
                                                const std::filesystem::path& resource_tool,
                                                const std::filesystem::path& data_directory,
                                                const std::filesystem::path& current_install_path, bool owner_only);
// Removes the tool and its PATH blocks; gives the removed path.
base::Result<std::filesystem::path> uninstall_cli(const std::filesystem::path& home,
                                                  const std::filesystem::path& data_directory,
                                                  const std::filesystem::path& current_install_path);

// Copies a companion folder: every entry that is not a folder is copied as
// a file (its content and permission bits), replacing a file of that name;
// nothing at the destination is deleted and no receipt is written. A link
// at the destination is not written through.
base::Result<void> copy_folder_tree(const std::filesystem::path& source, const std::filesystem::path& destination);

base::Result<void> write_initialized_marker(const std::filesystem::path& marker);
// The JSON text of the path as a string; the path must be valid UTF-8.
base::Result<std::string> path_to_json(const std::filesystem::path& path);

// True when the receipt comes from a newer build, or from another build of
// the same version: the installed copy is then left alone. "RAZ 版本号无效"
// for a version that does not parse.
base::Result<bool> receipt_is_newer_or_other_build(const Receipt& receipt);
inline base::Result<bool> keeps_installed_copy(const Receipt& receipt) {
  return receipt_is_newer_or_other_build(receipt);
}

// False when `a` is absent; true when both are equal byte for byte or
// component by component.
bool paths_equal(const std::optional<std::filesystem::path>& a, const std::filesystem::path& b);

// What the start-up upkeep starts from; each may be missing.
struct UpkeepInputs {
  std::optional<std::filesystem::path> home;
  base::Result<std::filesystem::path> resource_tool;
  base::Result<std::filesystem::path> data_directory;
};

// Refreshes the installed tool and skills when they are out of date; the
// text of the first failure, or none.
std::optional<std::string> startup_upkeep(const UpkeepInputs& inputs);

// The same, and the installed tool as the upkeep leaves it, so that the
// choice of the tool that runs the service need not read it again.
struct UpkeepOutcome {
  std::optional<std::string> message;
  // The installed copy when the upkeep ended without a message and the
  // copy is ours and unchanged (its receipt holds its hash); else none.
  std::optional<std::filesystem::path> installed_tool;
};
UpkeepOutcome startup_upkeep_outcome(const UpkeepInputs& inputs);

}  // namespace raz::cli
