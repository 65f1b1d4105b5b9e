// File work of the channel features that must not be led astray by what
// lies in a folder: opening below a folder without following any symbolic
// link, and temporary files with random names that are moved into place
// without replacing what is there.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace raz::app::channel {

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd();
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&& o) noexcept;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// The system's text for an errno value.
std::string errno_text(int err);

// Opens `folder` (which may itself be reached through links), then each of
// `components` below it without following a link: a link anywhere below
// the folder fails with the system's ELOOP text. The last component is
// opened for reading.
base::Result<Fd> open_beneath(const std::filesystem::path& folder, const std::vector<std::string>& components);

// Reads the whole of a regular file, at most `max_bytes`; `not_regular` is
// the message for anything else or anything larger.
base::Result<std::string> read_regular(const Fd& fd, size_t max_bytes, std::string_view not_regular);

// A new file ".tmp" + 6 random letters and digits in `folder`, with the
// permission bits `mode` (less the umask). Removed on destruction unless
// it was moved into place.
class TempFile {
 public:
  static base::Result<TempFile> create(const std::filesystem::path& folder, unsigned mode);
  ~TempFile();
  TempFile(TempFile&& o) noexcept;
  TempFile& operator=(TempFile&&) = delete;
  const std::filesystem::path& path() const { return path_; }
  // Writes everything; `sync` flushes it to stable storage.
  base::Result<void> write(std::string_view bytes, bool sync);
  // Moves the file to `target` only when nothing is there (a hard link,
  // then the temporary name removed).
  base::Result<void> move_exclusive(const std::filesystem::path& target);
  // Moves the file over `target`.
  base::Result<void> move_replacing(const std::filesystem::path& target);

 private:
  TempFile() = default;
  std::filesystem::path path_;
  Fd fd_;
  bool placed_ = false;
};

}  // namespace raz::app::channel
