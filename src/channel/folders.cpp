/*
 * Checks site codes and folder names, and finds or claims a subscription's folder below the user's
 * documents. A claim is a marker file whose name ends in the site code;
 * allocate_subscription_folder creates it and recognises the folder by it in later calls.
 * check_subscription_target has to run first, because the code and the folder name are joined to
 * paths afterwards and must each be a single path part.
 */
#include "src/channel/folders.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "base/text.h"
#include "src/shell/data_directory/data_directory.h"

namespace raz::app::channel {
namespace fs = std::filesystem;

namespace {

base::unexpected<base::Error> system_error(int err) { return base::fail(std::string(std::strerror(err))); }

// lstat: the entry itself, a final link not followed.
base::Result<struct stat> examine(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return system_error(errno);
  return st;
}

base::Result<bool> entry_exists(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) return true;
  // With ENOTDIR a parent is not a directory and cannot hold the entry, so the entry counts as
  // absent.
  if (errno == ENOENT || errno == ENOTDIR) return false;
  return system_error(errno);
}

}  // namespace

bool valid_site_code(std::string_view code) {
  if (code.size() != 12) return false;
  for (char c : code)
    if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
  return true;
}

bool has_control_character(std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x20 || b == 0x7F) return true;
    // U+0080 to U+009F are C2 80 to C2 9F in UTF-8.
    if (b == 0xC2 && i + 1 < text.size()) {
      // C2 is never a continuation byte, so in UTF-8 it starts a character: C2 85 is refused as a
      // control character, while C2 A9 (©) is not.
      auto n = static_cast<unsigned char>(text[i + 1]);
      if (n >= 0x80 && n <= 0x9F) return true;
    }
  }
  return false;
}

bool valid_folder_name(std::string_view name) {
  // The limit is in bytes. With the ending of 15 bytes that allocate_subscription_folder may add,
  // a space and the code in parentheses, a name reaches 235 at most.
  if (name.empty() || name.size() > 220 || name.front() == '.') return false;
  if (name.find_first_of("/\\:") != std::string_view::npos) return false;
  return !has_control_character(name);
}

base::Result<void> check_subscription_target(std::string_view window_label, std::string_view code,
                                             std::string_view folder) {
  if (window_label != "main") return base::fail(std::string(kFoldersDenied));
  if (!valid_site_code(code)) return base::fail(std::string(kBadSite));
  if (!valid_folder_name(folder)) return base::fail(std::string(kBadFolderName));
  return {};
}

base::Result<fs::path> ensure_plain_directory(const fs::path& path) {
  std::error_code ec;
  fs::create_directories(path, ec);
  if (ec) return base::fail(ec.message());
  // create_directories is content with a link to a directory; examine sees the link itself, which
  // is then refused. Only the last part of the path is looked at, so subscriptions_root checks
  // level by level.
  auto st = RAZ_TRY(examine(path));
  if (!S_ISDIR(st.st_mode)) return base::fail(std::string(kFolderAbnormal));
  return path;
}

base::Result<fs::path> subscriptions_root(const fs::path& documents) {
  auto base = RAZ_TRY(ensure_plain_directory(documents / "raz-zodu"));
  return ensure_plain_directory(base / "subscriptions");
}

std::optional<fs::path> legacy_application_folder() {
  auto config = configuration_folder();
  if (!config) return std::nullopt;
  return *config / kDataDirectoryName / "Subscriptions";
}

base::Result<std::string> allocate_subscription_folder(std::string_view window_label, std::string_view code,
                                                       std::string_view folder) {
  RAZ_TRY_VOID(check_subscription_target(window_label, code, folder));
  auto documents = documents_folder();
  if (!documents) return base::fail(std::string(kNoDocuments));
  auto root = RAZ_TRY(subscriptions_root(*documents));
  std::string marker = std::string(kMarkerPrefix) + std::string(code);
  // For "Notes" and the code ABCDEFGHIJKL the second choice is "Notes (ABCDEFGHIJKL)", tried when
  // "Notes" exists without this code's marker.
  const std::string candidates[] = {std::string(folder), std::string(folder) + " (" + std::string(code) + ")"};
  for (const auto& name : candidates) {
    fs::path dir = root / name;
    // mkdir tests and creates in one step, so of two calls at the same time just one sees the
    // folder as new.
    if (::mkdir(dir.c_str(), 0777) == 0) {
      // Exclusive: two claims cannot both take a new folder.
      int fd = ::open((dir / marker).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      if (fd < 0) return system_error(errno);
      ::close(fd);
      return base::utf8_lossy(dir.string());
    }
    if (errno != EEXIST) return system_error(errno);
    auto st = RAZ_TRY(examine(dir));
    // A directory with this code's marker is an earlier claim, so asking again returns the same
    // path.
    if (S_ISDIR(st.st_mode) && RAZ_TRY(entry_exists(dir / marker))) return base::utf8_lossy(dir.string());
  }
  return base::fail(std::string(kFolderTaken));
}

base::Result<std::string> channel_folder(dispatch::Caller caller, std::string channel, std::string folder) {
  return allocate_subscription_folder(caller.label, channel, folder);
}

}  // namespace raz::app::channel
