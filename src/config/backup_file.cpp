#include "src/config/backup_file.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "base/atomic_file.h"
#include "protocol/codec.h"

namespace raz::app::config {

namespace fs = std::filesystem;

namespace {

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

std::string header(std::uint8_t form) {
  std::string h(kMagic);
  h.push_back(static_cast<char>(form));
  return h;
}

const unsigned char* bytes_of(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

// The code points of the Unicode White_Space property.
bool white_space(std::uint32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F || cp == 0x3000;
}

// Decodes well-formed UTF-8 (the interface hands JSON strings, which are);
// a stray byte counts as one value of its own.
std::vector<std::uint32_t> code_points(std::string_view s) {
  std::vector<std::uint32_t> out;
  size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
    if (i + len > s.size()) len = 1;
    std::uint32_t cp = len == 1 ? c : (c & (0x7F >> len));
    for (size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    out.push_back(cp);
    i += len;
  }
  return out;
}

// Runs AES-256-GCM over `data` in place, in pieces an int can count.
bool gcm_update(EVP_CIPHER_CTX* ctx, bool encrypt, unsigned char* data, size_t size) {
  size_t done = 0;
  while (done < size) {
    int piece = static_cast<int>(std::min<size_t>(size - done, size_t{1} << 30));
    int len = 0;
    int ok = encrypt ? EVP_EncryptUpdate(ctx, data + done, &len, data + done, piece)
                     : EVP_DecryptUpdate(ctx, data + done, &len, data + done, piece);
    if (ok != 1) return false;
    done += static_cast<size_t>(piece);
  }
  return true;
}

std::string system_text(int err) { return std::strerror(err); }

// A name ".tmp" followed by six random letters or digits.
std::string temporary_name() {
  static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  unsigned char raw[6];
  if (RAND_bytes(raw, sizeof raw) != 1) {
    for (auto& b : raw) b = static_cast<unsigned char>(std::rand());
  }
  std::string name = ".tmp";
  for (unsigned char b : raw) name.push_back(kChars[b % (sizeof kChars - 1)]);
  return name;
}

}  // namespace

bool has_backup_extension(const fs::path& path) {
  std::string name = path.filename().string();
  auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return false;
  std::string_view ext = std::string_view(name).substr(dot + 1);
  if (ext.size() != 9) return false;
  constexpr std::string_view want = "razconfig";
  for (size_t i = 0; i < 9; ++i) {
    char c = ext[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != want[i]) return false;
  }
  return true;
}

size_t trimmed_length(std::string_view password) {
  auto cps = code_points(password);
  size_t b = 0, e = cps.size();
  while (b < e && white_space(cps[b])) ++b;
  while (e > b && white_space(cps[e - 1])) --e;
  return e - b;
}

Digest sha256_digest(std::string_view bytes) {
  Digest d{};
  SHA256(bytes_of(bytes), bytes.size(), d.data());
  return d;
}

std::string hex_digest(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(64);
  for (std::uint8_t b : sha256_digest(bytes)) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 15]);
  }
  return out;
}

base::Result<Key> derive_backup_key(std::string_view password, std::span<const std::uint8_t, kSaltSize> salt) {
  Key key{};
  if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt.data(), kSaltSize, kIterations,
                        EVP_sha256(), kKeySize, key.data()) != 1)
    return base::fail(std::string(kCannotEncrypt));
  return key;
}

base::Result<std::string> encode_backup_file(std::string_view json, std::string_view password) {
  if (password.empty()) {
    if (json.size() > kMaxFileSize - kPlainFraming) return base::fail(std::string(kTooLarge));
    std::string out = header(kPlainForm);
    Digest d = sha256_digest(json);
    out.append(reinterpret_cast<const char*>(d.data()), d.size());
    out.append(json);
    return out;
  }
  if (trimmed_length(password) < kMinPasswordChars) return base::fail(std::string(kPasswordTooShort));
  std::array<std::uint8_t, kSaltSize + kNonceSize> draw{};
  if (RAND_bytes(draw.data(), static_cast<int>(draw.size())) != 1) return base::fail(std::string(kCannotEncrypt));
  auto salt = std::span<const std::uint8_t, kSaltSize>(draw.data(), kSaltSize);
  Key key = RAZ_TRY(derive_backup_key(password, salt));
  // GCM's limit on one message under one nonce.
  if (json.size() > (std::uint64_t{1} << 36) - 32) return base::fail(std::string(kCannotEncrypt));
  std::string h = header(kPasswordForm);
  std::string out = h;
  out.append(reinterpret_cast<const char*>(draw.data()), draw.size());
  size_t body_at = out.size();
  out.append(json);
  CipherCtx ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  int len = 0;
  auto* body = reinterpret_cast<unsigned char*>(out.data() + body_at);
  unsigned char tag[kTagSize];
  bool ok = ctx && EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) == 1 &&
            EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), draw.data() + kSaltSize) == 1 &&
            EVP_EncryptUpdate(ctx.get(), nullptr, &len, bytes_of(h), static_cast<int>(h.size())) == 1 &&
            gcm_update(ctx.get(), true, body, json.size()) &&
            EVP_EncryptFinal_ex(ctx.get(), body + json.size(), &len) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, tag) == 1;
  OPENSSL_cleanse(key.data(), key.size());
  if (!ok) {
    OPENSSL_cleanse(out.data(), out.size());
    return base::fail(std::string(kCannotEncrypt));
  }
  out.append(reinterpret_cast<const char*>(tag), kTagSize);
  if (out.size() - body_at > kMaxFileSize - (kHeaderSize + kSaltSize + kNonceSize))
    return base::fail(std::string(kTooLarge));
  return out;
}

namespace {

void export_kill_point([[maybe_unused]] std::string_view step) {
#ifdef RAZ_TEST_SEAMS
  const char* at = std::getenv("RAZ_TEST_EXPORT_KILL_AFTER");
  if (at && step == at) ::kill(::getpid(), SIGKILL);
#endif
}

bool is_export_record(std::string_view name) {
  return name.starts_with(kExportRecordPrefix) && name.ends_with(".json") &&
         name.size() == kExportRecordPrefix.size() + 6 + 5;
}

// The record of one export's named temporary file, in the data folder:
// created exclusively, locked while the export runs (a start leaves a
// locked one alone), holding the temporary file's path.
class ExportRecord {
 public:
  ~ExportRecord() { finish(); }
  base::Result<void> open(const fs::path& folder, const fs::path& temporary) {
    if (folder.empty()) return {};
    for (int attempt = 0; attempt < 16 && fd_ < 0; ++attempt) {
      path_ = folder / (std::string(kExportRecordPrefix) + temporary_name().substr(4) + ".json");
      fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
      if (fd_ < 0 && errno != EEXIST) break;
    }
    if (fd_ < 0) return base::fail(base::Error(system_text(errno)).caused_by(path_.string()));
    while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
    }
    auto text = protocol::write_json(temporary.string());
    if (!text) return base::fail(text.error());
    if (int err = base::write_all(fd_, *text))
      return base::fail(base::Error(system_text(err)).caused_by(path_.string()));
    if (::fsync(fd_) != 0) return base::fail(base::Error(system_text(errno)).caused_by(path_.string()));
    base::sync_folder(folder);
    return {};
  }
  void finish() {
    if (fd_ < 0) return;
    ::unlink(path_.c_str());
    ::close(fd_);
    fd_ = -1;
  }

 private:
  fs::path path_;
  int fd_ = -1;
};

// Gives the file a name in `dir` (`name`), from its descriptor; fails with
// the errno (EEXIST when the name is taken).
int link_descriptor(int fd, const fs::path& name) {
  std::string self = "/proc/self/fd/" + std::to_string(fd);
  if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return 0;
  return errno;
}

}  // namespace

base::Result<void> store_backup_file(const fs::path& path, std::string_view bytes, const fs::path& record_folder) {
  fs::path dir = path.parent_path();
  if (dir.empty()) dir = ".";
  // The bytes (they may hold keys in clear) are written to a file without
  // a name, which a kill takes away with the process; it is linked in at
  // the end. Where the file system has no such files, a named temporary
  // file is recorded in the data folder first, so that the next start
  // removes what a kill left.
  fs::path tmp;
  bool unnamed = true;
  int fd = ::open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
#ifdef RAZ_TEST_SEAMS
  // Tests take the way of a file system without unnamed files.
  if (fd >= 0 && std::getenv("RAZ_TEST_EXPORT_NO_TMPFILE")) {
    ::close(fd);
    fd = -1;
    errno = EOPNOTSUPP;
  }
#endif
  ExportRecord record;
  if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
    unnamed = false;
    fd = -1;
    for (int attempt = 0; attempt < 16; ++attempt) {
      // Each name is recorded before the file is made.
      tmp = dir / temporary_name();
      record.finish();
      RAZ_TRY_VOID(record.open(record_folder, tmp));
      export_kill_point("recorded");
      fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      if (fd >= 0 || errno != EEXIST) break;
    }
  }
  if (fd < 0) {
    // The failure names the folder the temporary file was to be made in,
    // or that file.
    int err = errno;
    fs::path named = unnamed ? dir : tmp;
    tmp.clear();
    return base::fail(base::Error(system_text(err)).caused_by(named.string()));
  }
  auto abandon = [&](int err, bool name_file) {
    if (fd >= 0) ::close(fd);
    if (!tmp.empty()) ::unlink(tmp.c_str());
    base::Error e(system_text(err));
    if (name_file) e.caused_by((unnamed ? dir : tmp).string());
    return base::fail(std::move(e));
  };
  if (int err = base::write_all(fd, bytes)) return abandon(err, true);
  // The umask may have narrowed it further; a backup holds keys.
  if (::fchmod(fd, 0600) != 0) return abandon(errno, true);
  while (::fsync(fd) != 0) {
    if (errno != EINTR) return abandon(errno, false);
  }
  export_kill_point("written");
  if (unnamed) {
    // No file there yet: the whole file takes the name at once.
    int err = link_descriptor(fd, path);
    if (err == 0) {
      export_kill_point("linked");
      ::close(fd);
      base::sync_folder(dir);
      return {};
    }
    if (err != EEXIST) return abandon(err, false);
    // The chosen file is replaced: linked under a temporary name, recorded
    // first, then renamed over it.
    for (int attempt = 0; attempt < 16; ++attempt) {
      fs::path candidate = dir / temporary_name();
      record.finish();
      if (auto recorded = record.open(record_folder, candidate); !recorded) {
        ::close(fd);
        return base::fail(recorded.error());
      }
      export_kill_point("recorded");
      err = link_descriptor(fd, candidate);
      if (err == 0) {
        tmp = candidate;
        break;
      }
      if (err != EEXIST) return abandon(err, false);
    }
    if (tmp.empty()) return abandon(EEXIST, false);
    export_kill_point("linked");
  }
  int closed = ::close(fd);
  fd = -1;
  if (closed != 0) return abandon(errno, false);
  if (::rename(tmp.c_str(), path.c_str()) != 0) return abandon(errno, false);
  export_kill_point("renamed");
  base::sync_folder(dir);
  record.finish();
  return {};
}

size_t remove_interrupted_exports(const fs::path& data_directory) {
  size_t removed = 0;
  std::error_code ec;
  std::vector<fs::path> records;
  for (fs::directory_iterator it(data_directory, ec), end; !ec && it != end; it.increment(ec))
    if (is_export_record(it->path().filename().string())) records.push_back(it->path());
  for (const auto& path : records) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) continue;
    struct stat st {};
    // An export still at work holds its record locked.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      ::close(fd);
      continue;
    }
    auto text = base::read_file(fd, path, {.max_bytes = 65536});
    if (text) {
      auto named = protocol::read_json<std::string>(*text, protocol::ReadPath::text);
      // Only a temporary file of an export: ".tmp" and six letters or digits.
      fs::path tmp = named ? fs::path(*named) : fs::path();
      std::string file = tmp.filename().string();
      struct stat t {};
      if (named && tmp.is_absolute() && file.size() == 10 && file.starts_with(".tmp") &&
          ::lstat(tmp.c_str(), &t) == 0 && S_ISREG(t.st_mode) && t.st_uid == ::geteuid() && ::unlink(tmp.c_str()) == 0)
        ++removed;
    }
    ::unlink(path.c_str());
    ::close(fd);
  }
  return removed;
}

base::Result<std::string> decrypt_backup_body(std::string_view bytes, const Key& key) {
  if (bytes.size() < kSealedFraming) return base::fail(std::string(kUnsupported));
  const size_t body_at = kHeaderSize + kSaltSize + kNonceSize;
  std::string work(bytes.substr(body_at, bytes.size() - body_at - kTagSize));
  unsigned char tag[kTagSize];
  std::memcpy(tag, bytes.data() + bytes.size() - kTagSize, kTagSize);
  const auto* nonce = bytes_of(bytes) + kHeaderSize + kSaltSize;
  CipherCtx ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  int len = 0;
  auto* data = reinterpret_cast<unsigned char*>(work.data());
  bool ok = ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) == 1 &&
            EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), nonce) == 1 &&
            EVP_DecryptUpdate(ctx.get(), nullptr, &len, bytes_of(bytes), kHeaderSize) == 1 &&
            gcm_update(ctx.get(), false, data, work.size()) &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, tag) == 1 &&
            EVP_DecryptFinal_ex(ctx.get(), data + work.size(), &len) == 1;
  if (!ok) {
    // Unauthenticated bytes are never handed out.
    OPENSSL_cleanse(work.data(), work.size());
    return base::fail(std::string(kWrongPasswordOrDamaged));
  }
  return work;
}

base::Result<ReadOutcome> read_backup_bytes(std::string_view bytes, std::string_view password) {
  if (bytes.size() > kMaxFileSize) return base::fail(std::string(kTooLarge));
  bool has_magic = bytes.size() >= kHeaderSize && bytes.substr(0, kMagic.size()) == kMagic;
  auto form = has_magic ? static_cast<std::uint8_t>(bytes[kMagic.size()]) : std::uint8_t{0};
  if (has_magic && form == kPasswordForm && password.empty()) return PasswordRequired{};
  std::string digest = hex_digest(bytes);
  if (!has_magic) return base::fail(std::string(kUnsupported));
  std::string plaintext;
  std::string_view text;
  if (form == kPlainForm) {
    if (bytes.size() < kPlainFraming) return base::fail(std::string(kUnsupported));
    // Read where it lies: no second copy of a large file.
    text = bytes.substr(kPlainFraming);
    Digest d = sha256_digest(text);
    if (std::memcmp(d.data(), bytes.data() + kHeaderSize, kDigestSize) != 0)
      return base::fail(std::string(kWrongPasswordOrDamaged));
  } else if (form == kPasswordForm) {
    if (bytes.size() < kSealedFraming) return base::fail(std::string(kUnsupported));
    auto salt = std::span<const std::uint8_t, kSaltSize>(bytes_of(bytes) + kHeaderSize, kSaltSize);
    Key key = RAZ_TRY(derive_backup_key(password, salt));
    auto opened = decrypt_backup_body(bytes, key);
    OPENSSL_cleanse(key.data(), key.size());
    plaintext = RAZ_TRY(std::move(opened));
    text = plaintext;
  } else {
    return base::fail(std::string(kUnsupported));
  }
  auto backup = deserialize_backup(text);
  OPENSSL_cleanse(plaintext.data(), plaintext.size());
  if (!backup) {
    // Every refusal is one message; a bound's own says which bound, and
    // what was found, after it.
    if (is_bound_refusal(backup.error())) return base::fail(backup.error().context(std::string(kUnsupported)));
    return base::fail(std::string(kUnsupported));
  }
  return Loaded{std::move(*backup), std::move(digest)};
}

base::Result<ReadOutcome> read_backup_worker(const std::string& path, const std::string& password) {
  if (!has_backup_extension(fs::path(path))) return base::fail(std::string(kChooseBackupFile));
  // Anything but a regular file (a FIFO would block this job for good) is
  // refused before a byte is read, and so is a file over the limit.
  auto read = base::read_regular_file(fs::path(path), kMaxFileSize, kTooLarge);
  if (!read) {
    // A failure to open or read is the system's own text, without the
    // reader's framing around it.
    const base::Error& e = read.error();
    return base::fail(e.causes().empty() ? e.message() : e.causes().back());
  }
  std::string bytes = std::move(*read);
  auto outcome = read_backup_bytes(bytes, password);
  OPENSSL_cleanse(bytes.data(), bytes.size());
  return outcome;
}

}  // namespace raz::app::config
