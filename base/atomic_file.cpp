#include "base/atomic_file.h"

#include <fcntl.h>
#include <sys/file.h>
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

// The temporary file of a write: created exclusively and locked before a
// byte is written. A cleaner that removed it between the two (it found no
// lock) leaves it without a name; the writer then starts on a fresh one.
int open_temporary(const std::filesystem::path& dir, const std::filesystem::path& target, unsigned mode,
                   std::filesystem::path& tmp) {
  for (int attempt = 0; attempt < 8; ++attempt) {
    tmp = dir / temp_name(target);
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return -1;
    }
    while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
    }
    struct stat st {};
    if (::fstat(fd, &st) == 0 && st.st_nlink > 0) return fd;
    ::close(fd);
  }
  errno = EEXIST;
  return -1;
}

// ".NAME.<16 hex digits>.tmp", the form temp_name gives.
bool temporary_of(std::string_view file, std::string_view name) {
  constexpr std::string_view kTail = ".tmp";
  if (file.size() != 1 + name.size() + 1 + 16 + kTail.size()) return false;
  if (file[0] != '.' || file.substr(1, name.size()) != name || file[1 + name.size()] != '.') return false;
  if (file.substr(file.size() - kTail.size()) != kTail) return false;
  for (char c : file.substr(2 + name.size(), 16))
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

}  // namespace

int write_all(int fd, std::string_view content) {
  const char* p = content.data();
  size_t left = content.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  return 0;
}

size_t remove_interrupted_writes(const std::filesystem::path& dir, std::initializer_list<std::string_view> names) {
  size_t removed = 0;
  std::error_code ec;
  std::filesystem::directory_iterator it(dir, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    const std::string file = it->path().filename().string();
    bool ours = false;
    for (auto name : names) ours = ours || temporary_of(file, name);
    if (!ours) continue;
    int fd = ::open(it->path().c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) continue;
    struct stat st {};
    // Only plain files of this user; a writer still at work holds the lock.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
        ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      if (::unlink(it->path().c_str()) == 0) ++removed;
    }
    ::close(fd);
  }
  return removed;
}

Result<void> write_file_atomically(const std::filesystem::path& path, std::string_view content,
                                   unsigned mode) {
  std::filesystem::path dir = path.parent_path();
  if (dir.empty()) dir = ".";
  std::filesystem::path tmp;
  int fd = open_temporary(dir, path, mode, tmp);
  if (fd < 0) {
    return fail(Error("无法写入文件 " + path.string()).caused_by(errno_text(errno)));
  }
  auto cleanup = [&](int err) {
    ::close(fd);
    ::unlink(tmp.c_str());
    return fail(Error("无法写入文件 " + path.string()).caused_by(errno_text(err)));
  };
  if (int err = write_all(fd, content)) return cleanup(err);
  // open() applies the umask; a secret file must end with exactly `mode`.
  if (::fchmod(fd, mode) != 0) return cleanup(errno);
  if (::fsync(fd) != 0) return cleanup(errno);
  // Renamed while still open and locked, so that no cleaner takes the file
  // for a leftover; after the fsync a failing close loses nothing.
  if (::rename(tmp.c_str(), path.c_str()) != 0) return cleanup(errno);
  ::close(fd);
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

Result<int> open_regular_file(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return fail(Error("无法读取文件 " + path.string()).caused_by(errno_text(errno)));
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    int err = errno;
    ::close(fd);
    return fail(Error("无法读取文件 " + path.string()).caused_by(errno_text(err)));
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return fail(Error(std::string(kNotRegularFile) + ": " + path.string()));
  }
  int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

Result<std::string> read_regular_file(const std::filesystem::path& path, size_t max_bytes,
                                      std::string_view too_large) {
  auto opened = open_regular_file(path);
  if (!opened) return fail(std::move(opened.error()));
  int fd = *opened;
  struct stat st {};
  ::fstat(fd, &st);
  if (static_cast<uint64_t>(st.st_size) > max_bytes) {
    ::close(fd);
    return fail(Error(too_large.empty() ? std::string("文件过大") : std::string(too_large)));
  }
  std::string out;
  out.reserve(static_cast<size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return fail(Error("无法读取文件 " + path.string()).caused_by(errno_text(err)));
    }
    if (n == 0) break;
    // A file that grows while it is read is still held to the bound.
    if (out.size() + static_cast<size_t>(n) > max_bytes) {
      ::close(fd);
      return fail(Error(too_large.empty() ? std::string("文件过大") : std::string(too_large)));
    }
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

}  // namespace raz::base
