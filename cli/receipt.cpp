#include "cli/receipt.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <random>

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

base::Result<bool> path_exists(const fs::path& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) return true;
  if (errno == ENOENT || errno == ENOTDIR) return false;
  return base::fail(os_error_text(errno, path));
}

namespace {

std::string hex_text(std::string_view bytes) {
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    out += hex[c >> 4];
    out += hex[c & 15];
  }
  return out;
}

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
  // The size the file has now, 0 when it cannot be told.
  std::size_t size_hint() const {
    struct stat st;
    return ::fstat(fd_, &st) == 0 && st.st_size > 0 ? static_cast<std::size_t>(st.st_size) : 0;
  }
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

}  // namespace

base::Result<std::string> read_whole_file(const fs::path& path, int* err) {
  ReadFile file(path);
  if (!file.is_open()) {
    if (err) *err = errno;
    return base::fail(os_error_text(errno, path));
  }
  // Read in place, into room for the size the file has and a chunk more to
  // meet its end: the bundled tool is megabytes, and start-up reads it.
  std::string out;
  std::size_t used = 0;
  out.resize(file.size_hint() + kChunk);
  for (;;) {
    if (out.size() - used < kChunk) out.resize(out.size() * 2);
    ssize_t n = file.read(out.data() + used, out.size() - used);
    if (n < 0) {
      if (err) *err = errno;
      return base::fail(os_error_text(errno, path));
    }
    if (n == 0) break;
    used += static_cast<std::size_t>(n);
  }
  out.resize(used);
  return out;
}

base::Result<std::string> sha256_file_hex(const fs::path& path) {
  ReadFile file(path);
  if (!file.is_open()) return base::fail(os_error_text(errno, path));
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) return base::fail(std::string("SHA-256 unavailable"));
  std::string buf(kChunk, '\0');
  for (;;) {
    ssize_t n = file.read(buf.data(), buf.size());
    if (n < 0) return base::fail(os_error_text(errno, path));
    if (n == 0) break;
    EVP_DigestUpdate(ctx.get(), buf.data(), static_cast<std::size_t>(n));
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx.get(), digest, &len);
  return hex_text(std::string_view(reinterpret_cast<const char*>(digest), len));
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

std::string random_suffix() {
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  static constexpr char alphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::string s(6, 'x');
  for (auto& c : s) c = alphabet[rng() % (sizeof alphabet - 1)];
  return s;
}

// A new, uniquely named file in `folder` whose name begins with `prefix`,
// created exclusively with mode 0600. Removed on destruction unless kept.
class NewFile {
 public:
  static base::Result<NewFile> create(const fs::path& folder, std::string_view prefix) {
    for (int attempt = 0; attempt < 64; ++attempt) {
      fs::path path = folder / (std::string(prefix) + random_suffix());
      int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      if (fd >= 0) return NewFile(std::move(path), fd);
      if (errno != EEXIST) return base::fail(os_error_text(errno, path));
    }
    return base::fail(fmt::format("无法在 {} 中创建临时文件", path_text(folder)));
  }
  NewFile(NewFile&& o) noexcept : path_(std::move(o.path_)), fd_(o.fd_), keep_(o.keep_) { o.fd_ = -1, o.keep_ = true; }
  NewFile& operator=(NewFile&&) = delete;
  ~NewFile() {
    close();
    if (!keep_) ::unlink(path_.c_str());
  }

  const fs::path& path() const { return path_; }
  // Writes everything, then flushes to stable storage and closes.
  base::Result<void> write_and_sync(std::string_view data) {
    RAZ_TRY_VOID(write_all(fd_, data, path_));
    if (::fsync(fd_) != 0) return base::fail(os_error_text(errno, path_));
    if (close() != 0) return base::fail(os_error_text(errno, path_));
    return {};
  }
  // The file is no longer ours to delete (moved into place, or kept).
  void keep() { keep_ = true; }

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

base::Result<Kept> probe_and_keep(const fs::path& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return base::fail(os_error_text(errno, path));
  if ((st.st_mode & 0222) == 0) return base::fail(fmt::format(fmt::runtime(kReadOnly), path_text(path)));
  int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return base::fail(os_error_text(errno, path));
  ::close(fd);
  Kept k;
  k.bytes = RAZ_TRY(read_whole_file(path));
  k.mode = st.st_mode & 07777;
  return k;
}

base::Result<void> restore(const fs::path& path, const Kept& kept) {
  RAZ_TRY_VOID(write_in_place(path, kept.bytes, kept.mode));
  if (::chmod(path.c_str(), kept.mode) != 0) return base::fail(os_error_text(errno, path));
  return {};
}

}  // namespace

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

std::string sha256_hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &len, EVP_sha256(), nullptr);
  return hex_text(std::string_view(reinterpret_cast<const char*>(digest), len));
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

base::Result<void> write_installed_file(const fs::path& target, std::string_view data, bool owner_only) {
  struct stat st;
  if (::lstat(target.c_str(), &st) == 0) RAZ_TRY_VOID(check_owned_file(target, owner_only));

  const fs::path folder = target.parent_path();
  const fs::path receipt_path = install_receipt_path(target);
  RAZ_TRY_VOID(create_folders(folder));

  std::optional<Kept> kept_target, kept_receipt;
  if (::stat(target.c_str(), &st) == 0) {
    kept_target = RAZ_TRY(probe_and_keep(target));
    kept_receipt = RAZ_TRY(probe_and_keep(receipt_path));
  }

  auto file = RAZ_TRY(NewFile::create(folder, ".tmp"));
  RAZ_TRY_VOID(file.write_and_sync(data));
  const std::string hash = sha256_hex(data);
  if (RAZ_TRY(sha256_file_hex(file.path())) != hash) return base::fail(std::string(kVerifyFailed));
  const mode_t mode = target.filename() == "raz" ? 0755 : 0600;
  if (::chmod(file.path().c_str(), mode) != 0) return base::fail(os_error_text(errno, file.path()));

  auto receipt_file = RAZ_TRY(NewFile::create(folder, ".tmp"));
  RAZ_TRY_VOID(receipt_file.write_and_sync(write_install_receipt(current_receipt(hash))));

  if (owner_only) {
    auto backup = RAZ_TRY(NewFile::create(folder, target.filename().string() + ".backup-"));
    auto current = RAZ_TRY(read_whole_file(target));
    struct stat cur;
    if (::stat(target.c_str(), &cur) != 0) return base::fail(os_error_text(errno, target));
    RAZ_TRY_VOID(backup.write_and_sync(current));
    if (::chmod(backup.path().c_str(), cur.st_mode & 07777) != 0)
      return base::fail(os_error_text(errno, backup.path()));
    backup.keep();
  }

  if (::rename(file.path().c_str(), target.c_str()) != 0) return base::fail(os_error_text(errno, target));
  file.keep();

  if (::rename(receipt_file.path().c_str(), receipt_path.c_str()) != 0) {
    std::string cause = os_error_text(errno, receipt_path);
    if (!kept_target) {
      if (::unlink(target.c_str()) != 0) return base::fail(os_error_text(errno, target));
    } else {
      RAZ_TRY_VOID(restore(target, *kept_target));
      RAZ_TRY_VOID(restore(receipt_path, *kept_receipt));
    }
    return base::fail(receipt_restore_error(std::move(cause)));
  }
  receipt_file.keep();
  return {};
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
  InstallationState s;
  s.name = std::move(name);
  s.path = path_text(file);
  if (!RAZ_TRY(path_exists(file))) return s;
  auto hash = RAZ_TRY(sha256_file_hex(file));
  auto receipt = RAZ_TRY(read_install_receipt(file));
  if (receipt && receipt->owner == kOwnerId && receipt->hash == hash) {
    s.installed = true;
    s.version = receipt->version;
  }
  return s;
}

}  // namespace raz::cli
