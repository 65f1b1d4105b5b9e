/*
 * Opens, reads, creates and places files without following links below a given folder.
 * open_beneath walks down one component at a time and returns a descriptor, which read_regular can
 * then read. A TempFile goes through create, write and one of the two moves; until a move
 * succeeds, its destructor deletes the file.
 */
#include "src/channel/files.h"

#include <fcntl.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/atomic_file.h"

namespace raz::app::channel {
namespace fs = std::filesystem;

Fd::~Fd() {
  if (fd_ >= 0) ::close(fd_);
}

Fd& Fd::operator=(Fd&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(o.fd_, -1);
  }
  return *this;
}

std::string errno_text(int err) { return std::strerror(err); }

base::Result<Fd> open_beneath(const fs::path& folder, const std::vector<std::string>& components) {
  Fd current(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!current) return base::fail(errno_text(errno));
  for (size_t i = 0; i < components.size(); ++i) {
    const std::string& c = components[i];
    // O_NOFOLLOW covers just the last part of a path, so a component holding a slash could pass
    // through a link, and ".." would leave the folder.
    if (c.empty() || c == "." || c == ".." || c.find('/') != std::string::npos) return base::fail(errno_text(EINVAL));
    bool last = i + 1 == components.size();
    // O_NONBLOCK keeps the open from waiting on a FIFO that has no writer; read_regular then turns
    // away what is not a regular file.
    int flags = O_RDONLY | O_NOFOLLOW | O_CLOEXEC | (last ? O_NONBLOCK : O_DIRECTORY);
    Fd next(::openat(current.get(), c.c_str(), flags));
    if (!next) return base::fail(errno_text(errno));
    current = std::move(next);
  }
  return current;
}

base::Result<std::string> read_regular(const Fd& fd, size_t max_bytes, std::string_view not_regular) {
  int err = 0;
  auto bytes = base::read_file(fd.get(), "",
                               {.max_bytes = max_bytes,
                                .too_large = not_regular,
                                .regular_only = true,
                                .not_regular = not_regular,
                                .err = &err});
  if (!bytes && err != 0) return base::fail(errno_text(err));
  return bytes;
}

base::Result<TempFile> TempFile::create(const fs::path& folder, unsigned mode) {
  static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  for (int attempt = 0; attempt < 64; ++attempt) {
    unsigned char random[6];
    if (RAND_bytes(random, sizeof random) != 1) return base::fail("no random bytes");
    std::string name = ".tmp";
    // There are 62 characters without the terminator: a random byte of 200 gives 200 % 62 = 14,
    // the letter o.
    for (unsigned char r : random) name += kChars[r % (sizeof kChars - 1)];
    fs::path path = folder / name;
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return base::fail(errno_text(errno));
    }
    // The path is set only once open has created the file, so the destructor cannot delete one
    // that was there before.
    TempFile t;
    t.path_ = path;
    t.fd_ = Fd(fd);
    return t;
  }
  return base::fail(errno_text(EEXIST));
}

TempFile::TempFile(TempFile&& o) noexcept : path_(std::move(o.path_)), fd_(std::move(o.fd_)), placed_(o.placed_) {
  // The source gives up the file; otherwise its destructor would unlink what the new object now
  // owns.
  o.placed_ = true;
}

TempFile::~TempFile() {
  if (!placed_ && !path_.empty()) ::unlink(path_.c_str());
}

base::Result<void> TempFile::write(std::string_view bytes, bool sync) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd_.get(), bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return base::fail(base::Error(path_.string()).caused_by(errno_text(errno)));
    }
    done += static_cast<size_t>(n);
  }
  if (sync && ::fsync(fd_.get()) != 0) return base::fail(errno_text(errno));
  return {};
}

base::Result<void> TempFile::move_exclusive(const fs::path& target) {
  // link fails with EEXIST when the target exists, where rename would replace it. Both need one
  // file system, so the temporary file belongs in the target's folder.
  if (::link(path_.c_str(), target.c_str()) != 0) return base::fail(errno_text(errno));
  ::unlink(path_.c_str());
  placed_ = true;
  return {};
}

base::Result<void> TempFile::move_replacing(const fs::path& target) {
  if (::rename(path_.c_str(), target.c_str()) != 0) return base::fail(errno_text(errno));
  placed_ = true;
  return {};
}

}  // namespace raz::app::channel
