// Building a share package from a note or a folder of notes, and reading a
// received one into a new folder of the destination.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "client/share/container.h"
#include "client/share/receive_journal.h"

namespace raz::client::share {

inline constexpr std::size_t kMaxEntries = 2000;

inline constexpr std::string_view kSymlinkChosen = "不能分享符号链接";
inline constexpr std::string_view kNoNotes = "没有可分享的 Markdown 文件";
inline constexpr std::string_view kTooManyFiles = "分享包最多包含 2000 个文件";
inline constexpr std::string_view kDuplicateName = "分享内容存在重名文件：";
inline constexpr std::string_view kZipTooLarge = "压缩文件不能超过 50 MB";
inline constexpr std::string_view kBadShareName = "无效的分享名称";

inline constexpr std::string_view kTooManyEntries = "分享包文件数量超限";
inline constexpr std::string_view kNoReceivedNotes = "没有可接收的 Markdown 文件";
inline constexpr std::string_view kDuplicatePath = "分享包存在重名路径";
inline constexpr std::string_view kSpecialEntry = "分享包包含符号链接或特殊文件";
inline constexpr std::string_view kSizeMismatch = "分享包解压大小异常";
// Our own bound on what one package may unpack to, beyond the count bound.
inline constexpr std::string_view kUnpackedTooLarge = "分享包解压后内容过大";
inline constexpr std::uint64_t kMaxEntryUnpacked = 256ull << 20;
inline constexpr std::uint64_t kMaxTotalUnpacked = 1ull << 30;

// A uniquely named hidden folder (".tmp" and six letters or digits) that is
// removed with its content when the owner lets go of it.
class TempFolder {
 public:
  TempFolder() = default;
  static base::Result<TempFolder> create_in(const std::filesystem::path& parent);
  ~TempFolder();
  TempFolder(TempFolder&& other) noexcept : path_(std::exchange(other.path_, {})) {}
  TempFolder& operator=(TempFolder&& other) noexcept;
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }
  // Takes over a folder made by the caller.
  static TempFolder adopt(std::filesystem::path path);
  // Lets go of the folder without removing it (it has been renamed).
  void release() { path_.clear(); }

 private:
  std::filesystem::path path_;
};

// ".tmp" and six random letters or digits.
std::string temporary_name();

// The sealed package in a prepared share's folder.
inline constexpr std::string_view kSealedPackageFile = "package.enc";

// One prepared, sealed package. The key lives only here, in memory.
struct PreparedShare {
  std::string id;
  std::string name;
  std::uint64_t markdown_count = 0;
  std::uint64_t image_count = 0;
  std::uint64_t removed_nul_count = 0;
  std::uint64_t size = 0;
  std::string request_key;
  std::array<std::uint8_t, kKeySize> key{};
  // Records the folder while the record lives, so that the next start
  // removes the folder of a process that was killed (declared first, so
  // that it goes after the folder).
  std::optional<ReceiveEntry> journal_entry;
  TempFolder folder;  // holds exactly kSealedPackageFile
};

// With a journal folder (see receive_journal.h), the package's folder is
// recorded there before it is made. The sealed package is written under a
// hidden name and renamed to package.enc once whole, and the ZIP before it
// has no name at all: a kill at any step leaves no package.enc but a whole
// one, and no plain copy of the notes.
// `max_zip` is the largest ZIP accepted (tests pass a smaller one).
base::Result<PreparedShare> build_share_package(const std::filesystem::path& path,
                                                const std::optional<std::filesystem::path>& journal = std::nullopt,
                                                std::uint64_t max_zip = kMaxZipSize);

// A kill point of the test builds, as receive_step, for the build: the
// process ends with SIGKILL here when RAZ_TEST_SHARE_BUILD_KILL_AT names
// this step ("step" or "step:N" for its N-th pass).
void build_step(std::string_view step);

// The ZIP of (name, bytes) pairs, in that order, the way packages are made.
base::Result<std::string> write_share_zip(const std::vector<std::pair<std::string, std::string>>& entries);

struct ReceivedShare {
  std::string path;
  std::uint64_t markdown_count = 0;
  std::uint64_t image_count = 0;
};

// Extracts into a hidden folder of the destination and, when every entry
// has passed, renames that folder once to its final name: a reception that
// is killed leaves the whole result or none of it. With a journal folder
// (see receive_journal.h), the hidden folder is recorded there first, so
// that the next start removes it after a kill.
base::Result<ReceivedShare> read_share_package(std::string_view bytes, const std::filesystem::path& destination,
                                               std::string_view share_name,
                                               const std::optional<EncryptionInfo>& encryption,
                                               const std::optional<std::filesystem::path>& journal = std::nullopt);

}  // namespace raz::client::share
