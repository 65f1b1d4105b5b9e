#include "cli/receipt.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include <fmt/format.h>
#include <openssl/evp.h>

#include "base/atomic_file.h"
#include "base/semver.h"
#include "base/text.h"
#include "raz/build_info.h"

namespace raz::cli {

namespace fs = std::filesystem;

std::string os_error_text(int err, const fs::path& path) {
  return fmt::format("{}: {}", path_text(path), std::strerror(err));
}

std::string path_text(const fs::path& path) { return base::utf8_lossy(path.native()); }

#ifdef RAZ_TEST_SEAMS
void install_step(std::string_view step) {
  // Test builds only: the kill tests end the process at a named step.
  const char* at = std::getenv("RAZ_TEST_INSTALL_KILL_AT");
  if (at && step == at) ::raise(SIGKILL);
}
#endif

base::Result<bool> path_exists(const fs::path& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) return true;
  if (errno == ENOENT || errno == ENOTDIR) return false;
  return base::fail(os_error_text(errno, path));
}

namespace {

// An open file, closed when it goes.
class ReadFile {
 public:
  explicit ReadFile(const fs::path& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
  ~ReadFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  ReadFile(const ReadFile&) = delete;
  ReadFile& operator=(const ReadFile&) = delete;
  bool is_open() const { return fd_ >= 0; }
  // Up to `n` bytes; 0 at the end, -1 with errno on failure.
  ssize_t read(char* into, std::size_t n) {
    for (;;) {
      ssize_t got = ::read(fd_, into, n);
      if (got >= 0 || errno != EINTR) return got;
    }
  }

 private:
  int fd_;
};

constexpr std::size_t kChunk = 65536;

// A SHA-256 taken as the bytes pass.
class Digest {
 public:
  Digest() : ctx_(EVP_MD_CTX_new(), EVP_MD_CTX_free) {
    if (ctx_ && EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr) != 1) ctx_.reset();
  }
  bool ready() const { return ctx_ != nullptr; }
  void add(const char* bytes, std::size_t n) { EVP_DigestUpdate(ctx_.get(), bytes, n); }
  std::string hex() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_DigestFinal_ex(ctx_.get(), digest, &len);
    return base::hex_lower(std::string_view(reinterpret_cast<const char*>(digest), len));
  }

 private:
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx_;
};

}  // namespace

base::Result<std::string> read_whole_file(const fs::path& path, int* err) {
  int e = 0;
  // A FIFO or a device (a record, a shell file) is refused at once.
  auto bytes = base::read_data_file(path, {.err = &e});
  if (!bytes && err) *err = e;
  if (!bytes) return e ? base::fail(os_error_text(e, path)) : base::fail(bytes.error());
  return bytes;
}

base::Result<std::string> sha256_file_hex(const fs::path& path) {
  ReadFile file(path);
  if (!file.is_open()) return base::fail(os_error_text(errno, path));
  Digest digest;
  if (!digest.ready()) return base::fail(std::string("SHA-256 unavailable"));
  std::string buf(kChunk, '\0');
  for (;;) {
    ssize_t n = file.read(buf.data(), buf.size());
    if (n < 0) return base::fail(os_error_text(errno, path));
    if (n == 0) break;
    digest.add(buf.data(), static_cast<std::size_t>(n));
  }
  return digest.hex();
}

base::Result<std::string> sha256_file_hex(const fs::path& path, const fs::path& other, base::Result<bool>& same) {
  ReadFile file(path);
  if (!file.is_open()) return base::fail(os_error_text(errno, path));
  ReadFile theirs(other);
  bool comparing = theirs.is_open();
  if (!comparing) same = base::fail(os_error_text(errno, other));
  Digest digest;
  if (!digest.ready()) return base::fail(std::string("SHA-256 unavailable"));
  std::string buf(kChunk, '\0'), other_buf(kChunk, '\0');
  // Stops comparing at the first difference; the hash goes on to the end.
  auto settle = [&](base::Result<bool> answer) {
    same = std::move(answer);
    comparing = false;
  };
  for (;;) {
    ssize_t n = file.read(buf.data(), buf.size());
    if (n < 0) return base::fail(os_error_text(errno, path));
    if (comparing && n == 0) {
      // `path` has ended: the two are the same when `other` has too.
      ssize_t m = theirs.read(other_buf.data(), 1);
      if (m < 0) settle(base::fail(os_error_text(errno, other)));
      else settle(m == 0);
    }
    if (n == 0) break;
    digest.add(buf.data(), static_cast<std::size_t>(n));
    if (!comparing) continue;
    // As many bytes of the other file, unless it ends first.
    std::size_t got = 0;
    ssize_t m = 1;
    while (got < static_cast<std::size_t>(n)) {
      m = theirs.read(other_buf.data() + got, static_cast<std::size_t>(n) - got);
      if (m <= 0) break;
      got += static_cast<std::size_t>(m);
    }
    if (m < 0) settle(base::fail(os_error_text(errno, other)));
    else if (got != static_cast<std::size_t>(n)) settle(false);
    else if (std::memcmp(buf.data(), other_buf.data(), got) != 0) settle(false);
  }
  return digest.hex();
}

base::Result<bool> same_file_bytes(const fs::path& a, const fs::path& b) {
  ReadFile fa(a);
  if (!fa.is_open()) return base::fail(os_error_text(errno, a));
  ReadFile fb(b);
  if (!fb.is_open()) return base::fail(os_error_text(errno, b));
  std::string ba(kChunk, '\0'), bb(kChunk, '\0');
  for (;;) {
    ssize_t na = fa.read(ba.data(), ba.size());
    if (na < 0) return base::fail(os_error_text(errno, a));
    // As many bytes of the other file, unless it ends first.
    std::size_t nb = 0;
    while (nb < static_cast<std::size_t>(na)) {
      ssize_t n = fb.read(bb.data() + nb, static_cast<std::size_t>(na) - nb);
      if (n < 0) return base::fail(os_error_text(errno, b));
      if (n == 0) break;
      nb += static_cast<std::size_t>(n);
    }
    if (nb != static_cast<std::size_t>(na)) return false;
    if (na == 0) {
      // `a` has ended: the two are the same when `b` has too.
      ssize_t n = fb.read(bb.data(), 1);
      if (n < 0) return base::fail(os_error_text(errno, b));
      return n == 0;
    }
    if (std::memcmp(ba.data(), bb.data(), nb) != 0) return false;
  }
}

namespace {

base::Result<void> write_all(int fd, std::string_view data, const fs::path& path) {
  if (int err = base::write_all(fd, data)) return base::fail(os_error_text(err, path));
  return {};
}

std::string random_suffix(std::size_t n, bool hex) {
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  static constexpr char alphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::string s(n, 'x');
  for (auto& c : s) c = hex ? "0123456789abcdef"[rng() % 16] : alphabet[rng() % (sizeof alphabet - 1)];
  return s;
}

constexpr std::string_view kTempPrefix = ".tmp.";
constexpr std::string_view kReceiptTempTail = ".receipt";
constexpr std::size_t kTempRandom = 16;

// A new temporary file in `folder` for a replacement of `target`:
// ".tmp.<target's name>.<16 hex digits>", with ".receipt" after the digits
// for the target's receipt. Created exclusively with mode 0600 and locked
// until it is renamed or removed, so that the clean-up at the next start
// (which knows the name's form) leaves a live one alone. Removed on
// destruction unless kept.
class NewFile {
 public:
  static base::Result<NewFile> create(const fs::path& folder, std::string_view target_name, bool receipt = false) {
    for (int attempt = 0; attempt < 64; ++attempt) {
      fs::path path = folder / fmt::format("{}{}.{}{}", kTempPrefix, target_name, random_suffix(kTempRandom, true),
                                           receipt ? kReceiptTempTail : std::string_view());
      int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      if (fd < 0) {
        if (errno == EEXIST) continue;
        return base::fail(os_error_text(errno, path));
      }
      while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
      }
      // A clean-up that took it between the open and the lock left it
      // without a name: start again on a fresh one.
      struct stat st {};
      if (::fstat(fd, &st) == 0 && st.st_nlink > 0) return NewFile(std::move(path), fd);
      ::close(fd);
    }
    return base::fail(fmt::format("无法在 {} 中创建临时文件", path_text(folder)));
  }
  // A second name of the existing file `of` in `folder`, of the same form
  // and locked the same way: the file that a replacement by rename takes
  // the name from stays whole under it. Fails with the errno of the link
  // (in `err`) where the file system has no such names.
  static base::Result<NewFile> link(const fs::path& folder, const fs::path& of, int& err) {
    const std::string name = of.filename().string();
    err = 0;
    for (int attempt = 0; attempt < 64; ++attempt) {
      fs::path path = folder / fmt::format("{}{}.{}", kTempPrefix, name, random_suffix(kTempRandom, true));
      if (::link(of.c_str(), path.c_str()) != 0) {
        if (errno == EEXIST) continue;
        err = errno;
        return base::fail(os_error_text(errno, path));
      }
      int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
      if (fd < 0) {
        ::unlink(path.c_str());
        continue;
      }
      while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
      }
      // A clean-up that took the name between the link and the lock: start
      // again on a fresh one.
      struct stat held {};
      struct stat named {};
      if (::fstat(fd, &held) == 0 && ::lstat(path.c_str(), &named) == 0 && held.st_ino == named.st_ino &&
          held.st_dev == named.st_dev)
        return NewFile(std::move(path), fd);
      ::close(fd);
    }
    return base::fail(fmt::format("无法在 {} 中创建临时文件", path_text(folder)));
  }
  NewFile(NewFile&& o) noexcept : path_(std::move(o.path_)), fd_(o.fd_), keep_(o.keep_) { o.fd_ = -1, o.keep_ = true; }
  NewFile& operator=(NewFile&&) = delete;
  ~NewFile() {
    if (!keep_) ::unlink(path_.c_str());
    close();
  }

  const fs::path& path() const { return path_; }
  // Writes everything and flushes it to stable storage; the file stays
  // open (and locked) until it is moved into place.
  base::Result<void> write_and_sync(std::string_view data) {
    RAZ_TRY_VOID(write_all(fd_, data, path_));
    if (::fsync(fd_) != 0) return base::fail(os_error_text(errno, path_));
    return {};
  }
  // Copies what is left of the open file `source` (`name` in failure
  // texts) a piece at a time and flushes it to stable storage, the way
  // write_and_sync writes: a tool of tens of megabytes is never held whole.
  // Gives the SHA-256 of the bytes written.
  base::Result<std::string> copy_and_sync(int source, const fs::path& name) {
    Digest digest;
    if (!digest.ready()) return base::fail(std::string("SHA-256 unavailable"));
    std::string buf(kChunk, '\0');
    for (;;) {
      ssize_t n = ::read(source, buf.data(), buf.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return base::fail(os_error_text(errno, name));
      if (n == 0) break;
      const std::string_view piece(buf.data(), static_cast<std::size_t>(n));
      RAZ_TRY_VOID(write_all(fd_, piece, path_));
      digest.add(piece.data(), piece.size());
    }
    if (::fsync(fd_) != 0) return base::fail(os_error_text(errno, path_));
    return digest.hex();
  }
  // Moves the file over `to`; from then on it is no longer ours to delete.
  base::Result<void> move_to(const fs::path& to) {
    if (::rename(path_.c_str(), to.c_str()) != 0) return base::fail(os_error_text(errno, to));
    keep_ = true;
    base::sync_folder(to.parent_path());
    close();
    return {};
  }
  // Gives the file a new name that no file has yet, and keeps it: 0, or
  // the errno of the failure (EEXIST when the name is taken).
  int move_to_new(const fs::path& to) {
    if (::renameat2(AT_FDCWD, path_.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) {
      if (errno != EINVAL) return errno;
      // A file system without the exclusive rename: a second name, then
      // the temporary one dropped.
      if (::link(path_.c_str(), to.c_str()) != 0) return errno;
      ::unlink(path_.c_str());
    }
    keep_ = true;
    base::sync_folder(to.parent_path());
    close();
    return 0;
  }

 private:
  NewFile(fs::path path, int fd) : path_(std::move(path)), fd_(fd) {}
  int close() {
    if (fd_ < 0) return 0;
    int r = ::close(fd_);
    fd_ = -1;
    return r;
  }
  fs::path path_;
  int fd_ = -1;
  bool keep_ = false;
};

// The state of one file before a replacement, for the roll-back.
struct Kept {
  std::string bytes;
  mode_t mode = 0;
};

// May the file be replaced? Never by opening it for writing: Linux refuses
// that for an executable while any process runs it ("Text file busy"), and
// the installed tool is what the application's own service runs. It is
// replaced by a rename, which needs the folder's permission; the file's own
// permission is honoured all the same.
base::Result<void> probe_replaceable(const fs::path& path, const struct stat& st) {
  if ((st.st_mode & 0222) == 0) return base::fail(fmt::format(fmt::runtime(kReadOnly), path_text(path)));
  if (::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) return base::fail(os_error_text(errno, path));
  const fs::path folder = path.parent_path();
  if (::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0)
    return base::fail(os_error_text(errno, folder));
  return {};
}

base::Result<Kept> probe_and_keep(const fs::path& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return base::fail(os_error_text(errno, path));
  RAZ_TRY_VOID(probe_replaceable(path, st));
  Kept k;
  k.bytes = RAZ_TRY(read_whole_file(path));
  k.mode = st.st_mode & 07777;
  return k;
}

// Puts the kept state back the way every replacement goes.
base::Result<void> restore(const fs::path& path, const Kept& kept) { return replace_file(path, kept.bytes, kept.mode); }

// The installed file before its replacement, for the roll-back: a second
// name of it beside it (the replacement is a rename, so the old file stays
// whole under that name), never its bytes, for the tool is tens of
// megabytes; a kill leaves a name that the next start clears. Only where
// the file system has no such names are the bytes kept.
struct KeptTarget {
  std::optional<NewFile> link;
  std::optional<Kept> copy;
};

base::Result<KeptTarget> probe_and_keep_target(const fs::path& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return base::fail(os_error_text(errno, path));
  RAZ_TRY_VOID(probe_replaceable(path, st));
  KeptTarget kept;
  int err = 0;
  if (auto link = NewFile::link(path.parent_path(), path, err)) kept.link.emplace(std::move(*link));
  else if (err == EPERM || err == EOPNOTSUPP || err == EMLINK) kept.copy = RAZ_TRY(probe_and_keep(path));
  else return base::fail(link.error());
  return kept;
}

base::Result<void> restore_target(const fs::path& path, KeptTarget& kept) {
  if (kept.link) return kept.link->move_to(path);
  return restore(path, *kept.copy);
}

}  // namespace

base::Result<void> replace_file(const fs::path& path, std::string_view data, unsigned mode) {
  auto file = RAZ_TRY(NewFile::create(path.parent_path(), path.filename().string()));
  RAZ_TRY_VOID(file.write_and_sync(data));
  if (::chmod(file.path().c_str(), mode) != 0) return base::fail(os_error_text(errno, file.path()));
  return file.move_to(path);
}

base::Result<void> replace_file_with_copy(const fs::path& path, int source, const fs::path& source_name,
                                          unsigned mode) {
  auto file = RAZ_TRY(NewFile::create(path.parent_path(), path.filename().string()));
  RAZ_TRY_VOID(file.copy_and_sync(source, source_name));
  if (::chmod(file.path().c_str(), mode) != 0) return base::fail(os_error_text(errno, file.path()));
  return file.move_to(path);
}

base::Result<void> write_in_place(const fs::path& path, std::string_view data, unsigned mode) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return base::fail(os_error_text(errno, path));
  auto written = write_all(fd, data, path);
  if (::close(fd) != 0 && written) return base::fail(os_error_text(errno, path));
  return written;
}

base::Result<void> create_folders(const fs::path& path) {
  std::error_code ec;
  fs::create_directories(path, ec);
  if (ec) return base::fail(os_error_text(ec.value(), path));
  return {};
}

fs::path install_receipt_path(const fs::path& file) {
  std::string name = file.filename().string();
  auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) name += ".";
  else name.resize(dot + 1);
  name += kReceiptExtension;
  return file.parent_path() / name;
}

std::string_view running_version() { return build::kVersion; }
std::string_view running_build_id() { return build::kBuildId; }
std::string_view running_channel() { return build::kChannel; }

base::Result<std::weak_ordering> compare_with_running(std::string_view version) {
  auto order = base::compare_semver(version, build::kVersion);
  if (!order) return base::fail(std::string(kVersionInvalid));
  return *order;
}

Receipt current_receipt(std::string hash) {
  return Receipt{std::string(kOwnerId), std::move(hash), std::string(running_version()),
                 std::string(running_build_id()), std::string(running_channel())};
}

base::Result<Receipt> parse_install_receipt(std::string_view bytes) {
  auto receipt = protocol::read_json<Receipt>(bytes, protocol::ReadPath::text);
  if (!receipt) return base::fail(base::Error(std::string(kReceiptDamaged)).caused_by(receipt.error().to_string()));
  return std::move(*receipt);
}

base::Result<std::optional<Receipt>> read_install_receipt(const fs::path& file) {
  int err = 0;
  auto bytes = read_whole_file(install_receipt_path(file), &err);
  if (!bytes) {
    if (err == ENOENT) return std::optional<Receipt>{};
    return base::fail(bytes.error());
  }
  return std::optional<Receipt>(RAZ_TRY(parse_install_receipt(*bytes)));
}

std::string write_install_receipt(const Receipt& receipt) {
  // Every member is text: writing cannot fail.
  return protocol::write_json(receipt).value_or("");
}

base::Result<void> check_owned_file(const fs::path& target, bool owner_only) {
  struct stat st;
  if (::lstat(target.c_str(), &st) != 0) return base::fail(os_error_text(errno, target));
  if (S_ISLNK(st.st_mode)) return base::fail(fmt::format(fmt::runtime(kTargetIsLink), path_text(target)));
  auto receipt = RAZ_TRY(read_install_receipt(target));
  if (!receipt) return base::fail(std::string(kNoReceipt));
  if (receipt->owner == kOwnerId) {
    if (owner_only) return {};
    if (RAZ_TRY(sha256_file_hex(target)) == receipt->hash) return {};
  }
  return base::fail(fmt::format(fmt::runtime(kForeignOrChanged), path_text(target)));
}

base::Error receipt_restore_error(std::string cause) {
  return base::Error(std::string(kReceiptRestored)).caused_by(std::move(cause));
}

namespace {

// Puts what `fill` writes into a fresh temporary file (giving its SHA-256)
// at `target` with a fresh receipt, verified and with roll-back.
base::Result<void> install_file(const fs::path& target, bool owner_only,
                                const std::function<base::Result<std::string>(NewFile&)>& fill) {
  struct stat st;
  if (::lstat(target.c_str(), &st) == 0) RAZ_TRY_VOID(check_owned_file(target, owner_only));

  const fs::path folder = target.parent_path();
  const fs::path receipt_path = install_receipt_path(target);
  RAZ_TRY_VOID(create_folders(folder));

  std::optional<KeptTarget> kept_target;
  std::optional<Kept> kept_receipt;
  if (::stat(target.c_str(), &st) == 0) {
    kept_target.emplace(RAZ_TRY(probe_and_keep_target(target)));
    kept_receipt = RAZ_TRY(probe_and_keep(receipt_path));
  }

  const std::string name = target.filename().string();
  auto file = RAZ_TRY(NewFile::create(folder, name));
  const std::string hash = RAZ_TRY(fill(file));
  install_step("target-written");
  if (RAZ_TRY(sha256_file_hex(file.path())) != hash) return base::fail(std::string(kVerifyFailed));
  const mode_t mode = name == "raz" ? 0755 : 0600;
  if (::chmod(file.path().c_str(), mode) != 0) return base::fail(os_error_text(errno, file.path()));

  auto receipt_file = RAZ_TRY(NewFile::create(folder, name, true));
  RAZ_TRY_VOID(receipt_file.write_and_sync(write_install_receipt(current_receipt(hash))));
  install_step("receipt-written");

  if (owner_only) {
    // Written under a temporary name and only then given its own, so that
    // a kill never leaves a backup that holds half the copy.
    auto current = RAZ_TRY(read_whole_file(target));
    // A start killed after its backup was named, before the tool was
    // replaced, left a backup of these very bytes: it stands.
    bool kept_already = false;
    std::error_code listing;
    for (const auto& entry : fs::directory_iterator(folder, listing)) {
      const std::string other = entry.path().filename().string();
      if (!other.starts_with(name + ".backup-") || !entry.is_regular_file()) continue;
      if (auto bytes = read_whole_file(entry.path()); bytes && *bytes == current) kept_already = true;
      if (kept_already) break;
    }
    if (!kept_already) {
      auto backup = RAZ_TRY(NewFile::create(folder, name));
      struct stat cur;
      if (::stat(target.c_str(), &cur) != 0) return base::fail(os_error_text(errno, target));
      RAZ_TRY_VOID(backup.write_and_sync(current));
      if (::chmod(backup.path().c_str(), cur.st_mode & 07777) != 0)
        return base::fail(os_error_text(errno, backup.path()));
      install_step("backup-written");
      int err = EEXIST;
      fs::path backup_path;
      for (int attempt = 0; attempt < 64 && err == EEXIST; ++attempt) {
        backup_path = folder / (name + ".backup-" + random_suffix(6, false));
        err = backup.move_to_new(backup_path);
      }
      if (err) return base::fail(os_error_text(err, backup_path));
    }
  }

  RAZ_TRY_VOID(file.move_to(target));
  install_step("target-moved");

  if (auto moved = receipt_file.move_to(receipt_path); !moved) {
    std::string cause = moved.error().to_string();
    if (!kept_target) {
      if (::unlink(target.c_str()) != 0) return base::fail(os_error_text(errno, target));
    } else {
      RAZ_TRY_VOID(restore_target(target, *kept_target));
      RAZ_TRY_VOID(restore(receipt_path, *kept_receipt));
    }
    return base::fail(receipt_restore_error(std::move(cause)));
  }
  install_step("receipt-moved");
  return {};
}

}  // namespace

base::Result<void> write_installed_file(const fs::path& target, std::string_view data, bool owner_only) {
  return install_file(target, owner_only, [data](NewFile& file) -> base::Result<std::string> {
    RAZ_TRY_VOID(file.write_and_sync(data));
    return sha256_hex(data);
  });
}

base::Result<void> copy_installed_file(const fs::path& target, int source, const fs::path& source_name,
                                       bool owner_only) {
  return install_file(target, owner_only,
                      [source, &source_name](NewFile& file) { return file.copy_and_sync(source, source_name); });
}

base::Result<int> open_whole_file(const fs::path& path) {
  int e = 0;
  auto fd = base::open_data_file(path, O_RDONLY, 0, &e);
  if (!fd) return e ? base::fail(os_error_text(e, path)) : base::fail(fd.error());
  return fd;
}

base::Result<void> remove_installed_file(const fs::path& target) {
  if (!RAZ_TRY(path_exists(target))) return {};
  RAZ_TRY_VOID(check_owned_file(target, false));
  if (::unlink(target.c_str()) != 0) return base::fail(os_error_text(errno, target));
  auto receipt = install_receipt_path(target);
  if (::unlink(receipt.c_str()) != 0) return base::fail(os_error_text(errno, receipt));
  return {};
}

base::Result<InstallationState> installation_state(std::string name, const fs::path& file) {
  std::optional<base::Result<bool>> unused;
  return installation_state(std::move(name), file, fs::path(), nullptr, unused);
}

base::Result<InstallationState> installation_state(std::string name, const fs::path& file, const fs::path& other,
                                                   const std::function<bool(const Receipt&)>& wanted,
                                                   std::optional<base::Result<bool>>& same) {
  InstallationState s;
  s.name = std::move(name);
  s.path = path_text(file);
  same.reset();
  if (!RAZ_TRY(path_exists(file))) return s;
  // The receipt is read first, to know whether to compare; its failure
  // still comes after the hash's, as it always has.
  auto read_receipt = read_install_receipt(file);
  const bool compare = wanted && read_receipt && *read_receipt && wanted(**read_receipt);
  std::string hash;
  if (compare) {
    base::Result<bool> answer = false;
    hash = RAZ_TRY(sha256_file_hex(file, other, answer));
    same = std::move(answer);
  } else {
    hash = RAZ_TRY(sha256_file_hex(file));
  }
  auto receipt = RAZ_TRY(std::move(read_receipt));
  if (receipt && receipt->owner == kOwnerId && receipt->hash == hash) {
    s.installed = true;
    s.version = receipt->version;
  }
  return s;
}

namespace {}  // namespace

std::optional<std::pair<std::string, bool>> interrupted_install_of(std::string_view file) {
  if (!file.starts_with(kTempPrefix)) return std::nullopt;
  file.remove_prefix(kTempPrefix.size());
  const bool receipt = file.ends_with(kReceiptTempTail);
  if (receipt) file.remove_suffix(kReceiptTempTail.size());
  if (file.size() < kTempRandom + 2 || file[file.size() - kTempRandom - 1] != '.') return std::nullopt;
  for (char c : file.substr(file.size() - kTempRandom))
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::nullopt;
  file.remove_suffix(kTempRandom + 1);
  if (file.empty() || file.find('/') != std::string_view::npos) return std::nullopt;
  return std::pair<std::string, bool>(std::string(file), receipt);
}

namespace {

// A kill between the two moves left the new file in place and its receipt
// under the temporary name: the receipt is moved after it when it is ours
// and names the file now there, and the receipt in place does not.
bool completes_replacement(const fs::path& temporary, const fs::path& target) {
  struct stat st;
  if (::lstat(target.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  auto bytes = read_whole_file(temporary);
  if (!bytes) return false;
  auto pending = parse_install_receipt(*bytes);
  if (!pending || pending->owner != kOwnerId) return false;
  auto hash = sha256_file_hex(target);
  if (!hash || *hash != pending->hash) return false;
  auto current = read_install_receipt(target);
  if (current && *current && (*current)->owner == kOwnerId && (*current)->hash == *hash) return false;
  return ::rename(temporary.c_str(), install_receipt_path(target).c_str()) == 0;
}

}  // namespace

std::size_t finish_interrupted_installs(const fs::path& folder) {
  std::size_t handled = 0;
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return 0;
  std::vector<std::string> names;
  for (dirent* e; (e = ::readdir(dir));)
    if (interrupted_install_of(e->d_name)) names.emplace_back(e->d_name);
  ::closedir(dir);
  for (const auto& name : names) {
    const auto of = interrupted_install_of(name);
    const fs::path path = folder / name;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) continue;
    struct stat st {};
    // Only plain files of this user, and none whose writer still holds it.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
        ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      if ((of->second && completes_replacement(path, folder / of->first)) || ::unlink(path.c_str()) == 0) ++handled;
    }
    ::close(fd);
  }
  return handled;
}

}  // namespace raz::cli
