#include "cli/receipt.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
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

base::Result<std::string> read_whole_file(const fs::path& path, int* err) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (err) *err = errno;
    return base::fail(os_error_text(errno, path));
  }
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      if (err) *err = e;
      return base::fail(os_error_text(e, path));
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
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
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(len * 2);
  for (unsigned i = 0; i < len; ++i) {
    out += hex[digest[i] >> 4];
    out += hex[digest[i] & 15];
  }
  return out;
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
    auto bytes = RAZ_TRY(read_whole_file(target));
    if (sha256_hex(bytes) == receipt->hash) return {};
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
  auto back = RAZ_TRY(read_whole_file(file.path()));
  if (sha256_hex(back) != hash) return base::fail(std::string(kVerifyFailed));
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
  auto bytes = RAZ_TRY(read_whole_file(file));
  auto receipt = RAZ_TRY(read_install_receipt(file));
  if (receipt && receipt->owner == kOwnerId && receipt->hash == sha256_hex(bytes)) {
    s.installed = true;
    s.version = receipt->version;
  }
  return s;
}

}  // namespace raz::cli
