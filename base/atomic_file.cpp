#include "base/atomic_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <random>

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

namespace {

// write_file_atomically; with `keep` the descriptor stays open and locked
// and is returned, else -1 after it is closed.
Result<int> write_atomically(const std::filesystem::path& path, std::string_view content, unsigned mode, bool keep) {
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
  if (!keep) {
    ::close(fd);
    fd = -1;
  }
  sync_folder(dir);
  return fd;
}

}  // namespace

void sync_folder(const std::filesystem::path& dir) {
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) return;
  ::fsync(dfd);
  ::close(dfd);
}

Result<void> write_file_atomically(const std::filesystem::path& path, std::string_view content, unsigned mode) {
  RAZ_TRY_VOID(write_atomically(path, content, mode, false));
  return {};
}

Result<int> write_locked_file_atomically(const std::filesystem::path& path, std::string_view content, unsigned mode) {
  return write_atomically(path, content, mode, true);
}

namespace {

Error unreadable(const std::filesystem::path& path, int err, const ReadOptions& options) {
  if (options.err) *options.err = err;
  return Error("无法读取文件 " + path.string()).caused_by(errno_text(err));
}

Error too_large(const ReadOptions& options) {
  return Error(options.too_large.empty() ? std::string("文件过大") : std::string(options.too_large));
}

Error not_regular(const std::filesystem::path& path, const ReadOptions& options) {
  if (options.data_file) return Error(std::string(kNotRegularDataFile) + ": " + path.string());
  return Error(options.not_regular.empty() ? std::string(kNotRegularFile) + ": " + path.string()
                                           : std::string(options.not_regular));
}

// Opens `path` for reading. For a file that must be regular the open never
// blocks (a FIFO with no writer), anything else is refused before a byte is
// read, and the descriptor blocks as usual again.
Result<int> open_for_reading(const std::filesystem::path& path, const ReadOptions& options) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | (options.regular_only ? O_NONBLOCK : 0));
  if (fd < 0) {
    int err = errno;
    // A socket cannot be opened at all (ENXIO): it is no regular file.
    struct stat st {};
    if (options.regular_only && err == ENXIO && ::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
      return fail(not_regular(path, options));
    return fail(unreadable(path, err, options));
  }
  if (options.regular_only) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
      int err = errno;
      ::close(fd);
      return fail(unreadable(path, err, options));
    }
    if (!S_ISREG(st.st_mode)) {
      ::close(fd);
      return fail(not_regular(path, options));
    }
    int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  }
  return fd;
}

// An open descriptor, closed when it goes.
struct OwnedFd {
  int fd;
  ~OwnedFd() { ::close(fd); }
};

}  // namespace

Result<std::string> read_file(int fd, const std::filesystem::path& name, const ReadOptions& options) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail(unreadable(name, errno, options));
  if (options.regular_only && !S_ISREG(st.st_mode)) return fail(not_regular(name, options));
  size_t size = st.st_size > 0 ? static_cast<size_t>(st.st_size) : 0;
  if (size > options.max_bytes) return fail(too_large(options));
  // Read in place, into room for the size the file has and a chunk more to
  // meet its end (or to see it grow): a file of megabytes is not copied
  // through a buffer of its own.
  constexpr size_t kChunk = 65536;
  std::string out;
  size_t used = 0;
  out.resize(std::min(size, options.max_bytes) + 1 + kChunk);
  for (;;) {
    if (out.size() - used < kChunk) out.resize(out.size() * 2);
    // Never more than one byte past the bound: a file that grows past it
    // while it is read is refused without being read whole.
    size_t want = out.size() - used;
    if (options.max_bytes != SIZE_MAX) want = std::min(want, options.max_bytes + 1 - used);
    ssize_t n = ::read(fd, out.data() + used, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(unreadable(name, errno, options));
    }
    if (n == 0) break;
    used += static_cast<size_t>(n);
    if (used > options.max_bytes) return fail(too_large(options));
  }
  out.resize(used);
  return out;
}

Result<int> open_data_file(const std::filesystem::path& path, int flags, unsigned mode, int* err) {
  int fd = ::open(path.c_str(), flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, mode);
  if (fd < 0) {
    int e = errno;
    // A FIFO opened for writing alone with no reader answers ENXIO, a
    // link refused by O_NOFOLLOW ELOOP: neither is a regular file.
    struct stat st {};
    if ((e == ENXIO || e == ELOOP) && ::lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
      return fail(Error(std::string(kNotRegularDataFile) + ": " + path.string()));
    if (err) *err = e;
    return fail(Error("无法打开文件 " + path.string()).caused_by(errno_text(e)));
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    int e = errno;
    ::close(fd);
    if (err) *err = e;
    return fail(Error("无法打开文件 " + path.string()).caused_by(errno_text(e)));
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return fail(Error(std::string(kNotRegularDataFile) + ": " + path.string()));
  }
  int now = ::fcntl(fd, F_GETFL);
  if (now >= 0 && !(flags & O_NONBLOCK)) ::fcntl(fd, F_SETFL, now & ~O_NONBLOCK);
  return fd;
}

Result<void> check_data_file(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return {};
    return fail(Error("无法打开文件 " + path.string()).caused_by(errno_text(errno)));
  }
  if (!S_ISREG(st.st_mode)) return fail(Error(std::string(kNotRegularDataFile) + ": " + path.string()));
  return {};
}

Result<void> check_database_files(const std::filesystem::path& database) {
  RAZ_TRY_VOID(check_data_file(database));
  for (const char* tail : {"-wal", "-shm", "-journal"}) {
    std::filesystem::path companion = database;
    companion += tail;
    RAZ_TRY_VOID(check_data_file(companion));
  }
  return {};
}

Result<int> open_regular_file(const std::filesystem::path& path) {
  return open_for_reading(path, {.regular_only = true});
}

Result<std::string> read_file(const std::filesystem::path& path, const ReadOptions& options) {
  int fd = RAZ_TRY(open_for_reading(path, options));
  OwnedFd owned{fd};
  return read_file(fd, path, options);
}

}  // namespace raz::base
