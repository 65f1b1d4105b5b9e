#include "base/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>

namespace raz::base {
namespace {

std::string errno_text(int err) { return std::strerror(err); }

std::string temp_name(const std::filesystem::path& target) {
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  char suffix[17];
  std::snprintf(suffix, sizeof suffix, "%016llx", static_cast<unsigned long long>(rng()));
  return "." + target.filename().string() + "." + suffix + ".tmp";
}

}  // namespace

Result<void> write_file_atomically(const std::filesystem::path& path, std::string_view content,
                                   unsigned mode) {
  std::filesystem::path dir = path.parent_path();
  if (dir.empty()) dir = ".";
  std::filesystem::path tmp = dir / temp_name(path);

  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) {
    return fail(Error("无法写入文件 " + path.string()).caused_by(errno_text(errno)));
  }
  auto cleanup = [&](int err) {
    ::close(fd);
    ::unlink(tmp.c_str());
    return fail(Error("无法写入文件 " + path.string()).caused_by(errno_text(err)));
  };
  const char* p = content.data();
  size_t left = content.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return cleanup(errno);
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  // open() applies the umask; a secret file must end with exactly `mode`.
  if (::fchmod(fd, mode) != 0) return cleanup(errno);
  if (::fsync(fd) != 0) return cleanup(errno);
  if (::close(fd) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return fail(Error("无法写入文件 " + path.string()).caused_by(errno_text(err)));
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return fail(Error("无法写入文件 " + path.string()).caused_by(errno_text(err)));
  }
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return {};
}

Result<std::string> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail(Error("无法读取文件 " + path.string()).caused_by(errno_text(errno)));
  std::ostringstream ss;
  ss << in.rdbuf();
  if (in.bad()) return fail(Error("无法读取文件 " + path.string()).caused_by(errno_text(errno)));
  return std::move(ss).str();
}

}  // namespace raz::base
