// Install receipts: every file the application installs outside its data
// directory gets a receipt beside it naming the installer and the SHA-256 of
// what was installed. The receipt is what makes a file ours: a file without
// one, with a foreign one, with changed content, or a symbolic link is never
// overwritten or removed, and a read-only file is never overwritten.
#pragma once

#include <compare>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"
#include "base/sha256.h"
#include "protocol/codec.h"

namespace raz::cli {

inline constexpr std::string_view kOwnerId = "com.raz.desktop.cli";
inline constexpr std::string_view kReceiptExtension = "raz-install.json";

inline constexpr std::string_view kTargetIsLink = "安装位置是符号链接，未修改：{}";
inline constexpr std::string_view kNoReceipt = "发现同名文件，缺少 RAZ 安装记录，未修改";
inline constexpr std::string_view kForeignOrChanged = "文件来源不同或已经修改，未覆盖或删除：{}";
inline constexpr std::string_view kReceiptDamaged = "安装记录损坏";
inline constexpr std::string_view kReadOnly = "安装文件只读，未修改：{}";
inline constexpr std::string_view kVerifyFailed = "安装文件校验失败，原文件未修改";
inline constexpr std::string_view kReceiptRestored = "安装记录写入失败，已恢复原安装";

struct Receipt {
  std::string owner;
  std::string hash;
  std::string version;
  std::optional<std::string> build_id;
  std::optional<std::string> channel;
  friend bool operator==(const Receipt&, const Receipt&) = default;
};

// Whether an integration is installed: the file exists, its receipt exists,
// names us as owner and holds the SHA-256 of the file's current content.
struct InstallationState {
  std::string name;
  std::string path;
  bool installed = false;
  std::optional<std::string> version;
  friend bool operator==(const InstallationState&, const InstallationState&) = default;
};

// The receipt of `file`: the extension of its name replaced by
// "raz-install.json" ("raz" -> "raz.raz-install.json", "SKILL.md" ->
// "SKILL.raz-install.json"; a leading dot does not start an extension).
std::filesystem::path install_receipt_path(const std::filesystem::path& file);

// 64 lowercase hexadecimal digits.
using base::sha256_hex;

// The running build's identity, as every receipt records it and as the
// version guard and the start-up upkeep compare against it.
std::string_view running_version();
std::string_view running_build_id();
std::string_view running_channel();
inline constexpr std::string_view kVersionInvalid = "RAZ 版本号无效";
// Compares a version text against the running version in semantic-version
// order; "RAZ 版本号无效" when it does not parse.
base::Result<std::weak_ordering> compare_with_running(std::string_view version);

// A receipt of the running build for content with this hash.
Receipt current_receipt(std::string hash);

// The receipt beside `file`; none when there is no receipt file.
base::Result<std::optional<Receipt>> read_install_receipt(const std::filesystem::path& file);
base::Result<Receipt> parse_install_receipt(std::string_view bytes);
// Compact JSON, all five keys.
std::string write_install_receipt(const Receipt& receipt);

// May the application modify or remove `target` (which exists)? With
// `owner_only` a receipt naming us is enough, whatever the content.
base::Result<void> check_owned_file(const std::filesystem::path& target, bool owner_only);

// Puts `data` at `target` with a fresh receipt, verified and with roll-back.
base::Result<void> write_installed_file(const std::filesystem::path& target, std::string_view data, bool owner_only);
// The same with what is left of the open file `source` (`source_name` in
// failure texts), copied a piece at a time: the bundled tool is tens of
// megabytes, and a block of that size is one the application's heap keeps
// once it is freed.
base::Result<void> copy_installed_file(const std::filesystem::path& target, int source,
                                       const std::filesystem::path& source_name, bool owner_only);

// Removes an owned, unchanged file and its receipt; a missing file is fine.
base::Result<void> remove_installed_file(const std::filesystem::path& target);

base::Result<InstallationState> installation_state(std::string name, const std::filesystem::path& file);
// The same, and from the same reading of `file` whether `other` holds the
// same bytes: compared only when `wanted` holds for the receipt beside
// `file` (`same` is left empty otherwise). A failure to read `other` is
// kept in `same` and does not fail the state.
base::Result<InstallationState> installation_state(std::string name, const std::filesystem::path& file,
                                                   const std::filesystem::path& other,
                                                   const std::function<bool(const Receipt&)>& wanted,
                                                   std::optional<base::Result<bool>>& same);

base::Error receipt_restore_error(std::string cause);

// Clears what an interrupted replacement left in `folder`: its temporary
// files are removed, except a receipt written for the file that is now in
// place (the kill came between the two moves), which is moved after it.
// Temporary files whose writer is still at work are left alone. Gives how
// many files it handled.
std::size_t finish_interrupted_installs(const std::filesystem::path& folder);
// The name of the file whose replacement made the temporary file `name`,
// and whether the temporary file is that file's receipt; none for a name
// of any other form.
std::optional<std::pair<std::string, bool>> interrupted_install_of(std::string_view name);

// --- small file-system helpers shared by the installers -----------------

// The text of an operating-system failure on a path.
std::string os_error_text(int err, const std::filesystem::path& path);
// Whether a path exists (following links): an inconclusive answer is an error.
base::Result<bool> path_exists(const std::filesystem::path& path);
// The whole file; an error keeps the errno (in `err` when given).
base::Result<std::string> read_whole_file(const std::filesystem::path& path, int* err = nullptr);
// The file opened for reading a piece at a time (the descriptor is the
// caller's to close), refused as read_whole_file refuses it.
base::Result<int> open_whole_file(const std::filesystem::path& path);
// sha256_hex of a file's bytes, read a piece at a time.
base::Result<std::string> sha256_file_hex(const std::filesystem::path& path);
// Whether two files hold the same bytes, read side by side a piece at a time.
base::Result<bool> same_file_bytes(const std::filesystem::path& a, const std::filesystem::path& b);
// sha256_file_hex of `path`, and whether `other` holds the same bytes, from
// one reading of each, side by side (the installed tool is tens of
// megabytes, and every start looks at it). A failure to read `other` is
// kept in `same` and does not fail the hash.
base::Result<std::string> sha256_file_hex(const std::filesystem::path& path, const std::filesystem::path& other,
                                          base::Result<bool>& same);
// Replaces `path` with `data` (mode `mode`) through a temporary file
// beside it and a rename: a kill leaves the old or the new file, and the
// temporary file is one that finish_interrupted_installs clears. A file
// that a process runs is replaced all the same.
base::Result<void> replace_file(const std::filesystem::path& path, std::string_view data, unsigned mode);
// The same with what is left of the open file `source` (`source_name` in
// failure texts), copied a piece at a time.
base::Result<void> replace_file_with_copy(const std::filesystem::path& path, int source,
                                          const std::filesystem::path& source_name, unsigned mode);
// Creates or truncates, then writes.
base::Result<void> write_in_place(const std::filesystem::path& path, std::string_view data, unsigned mode = 0666);
// Creates the folder and its missing ancestors.
base::Result<void> create_folders(const std::filesystem::path& path);
// A path as text, with invalid UTF-8 replaced by U+FFFD.
std::string path_text(const std::filesystem::path& path);

// Marks a step of an installation at which a kill must leave the old or
// the new state; the kill tests of test builds stop the process there.
#ifdef RAZ_TEST_SEAMS
void install_step(std::string_view step);
#else
inline void install_step(std::string_view) {}
#endif

}  // namespace raz::cli

namespace raz::protocol {
template <>
struct RecordDef<::raz::cli::Receipt> {
  static constexpr std::string_view expecting = "struct InstallReceipt";
  static constexpr auto fields = std::tuple{
      required("owner", &::raz::cli::Receipt::owner),         required("hash", &::raz::cli::Receipt::hash),
      required("version", &::raz::cli::Receipt::version),     default_none("build_id", &::raz::cli::Receipt::build_id),
      default_none("channel", &::raz::cli::Receipt::channel),
  };
};
template <>
struct RecordDef<::raz::cli::InstallationState> {
  static constexpr std::string_view expecting = "struct InstallationState";
  static constexpr auto fields = std::tuple{
      required("name", &::raz::cli::InstallationState::name),
      required("path", &::raz::cli::InstallationState::path),
      required("installed", &::raz::cli::InstallationState::installed),
      default_none("version", &::raz::cli::InstallationState::version),
  };
};
}  // namespace raz::protocol
