#include "base/private_folder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace raz::base {
namespace {

Error folder_error(const std::filesystem::path& path, int err) {
  return Error(path.string() + ": " + std::strerror(err));
}

}  // namespace

Result<void> create_private_directories(const std::filesystem::path& dir) {
  // Component by component, so that each folder made is made 0700 by the
  // mkdir itself (before the umask, which can only take bits away), not
  // tightened afterwards with a window in between.
  std::filesystem::path so_far;
  for (const auto& part : dir) {
    so_far /= part;
    if (part.empty() || so_far == so_far.root_path()) continue;
    if (::mkdir(so_far.c_str(), 0700) == 0 || errno == EEXIST) continue;
    return fail(folder_error(so_far, errno));
  }
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) return fail(folder_error(dir, errno));
  if (!S_ISDIR(st.st_mode)) return fail(folder_error(dir, ENOTDIR));
  return {};
}

Result<void> make_directory_private(const std::filesystem::path& dir) {
  RAZ_TRY_VOID(create_private_directories(dir));
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) return fail(folder_error(dir, errno));
  if ((st.st_mode & 077) == 0 || st.st_uid != ::geteuid()) return {};
  if (::chmod(dir.c_str(), st.st_mode & 07700) != 0) return fail(folder_error(dir, errno));
  return {};
}

}  // namespace raz::base
