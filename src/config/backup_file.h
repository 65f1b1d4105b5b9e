// The backup file: the JSON text of one `Backup` record in a ".razconfig"
// file, either encrypted under a key derived from a password or stored
// plainly behind its SHA-256 digest.
//
//   password form  "RAZCONFIG" 0x01 | salt 16 | nonce 12 | ciphertext | tag 16
//   plain form     "RAZCONFIG" 0x02 | SHA-256 of the text 32 | the text
//
// The key is PBKDF2-HMAC-SHA256 (600,000 iterations) of the untrimmed
// password; the cipher is AES-256-GCM with the ten header bytes as
// associated data. A file is at most 64 MiB in either form.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "base/error.h"
#include "src/config/backup_record.h"

namespace raz::app::config {

inline constexpr std::string_view kMagic = "RAZCONFIG";
inline constexpr std::uint8_t kPasswordForm = 0x01;
inline constexpr std::uint8_t kPlainForm = 0x02;
inline constexpr std::size_t kHeaderSize = 10;
inline constexpr std::size_t kSaltSize = 16;
inline constexpr std::size_t kNonceSize = 12;
inline constexpr std::size_t kTagSize = 16;
inline constexpr std::size_t kDigestSize = 32;
inline constexpr std::size_t kKeySize = 32;
inline constexpr unsigned kIterations = 600'000;
inline constexpr std::size_t kMinPasswordChars = 8;
inline constexpr std::uint64_t kMaxFileSize = 67'108'864;                                       // 64 MiB
inline constexpr std::size_t kPlainFraming = kHeaderSize + kDigestSize;                         // 42
inline constexpr std::size_t kSealedFraming = kHeaderSize + kSaltSize + kNonceSize + kTagSize;  // 54

inline constexpr std::string_view kChooseBackupFile = "请选择 .razconfig 文件";
inline constexpr std::string_view kPasswordTooShort = "备份密码至少需要 8 个字符";
inline constexpr std::string_view kCannotEncrypt = "无法加密配置";
inline constexpr std::string_view kTooLarge = "配置文件超过 64 MB";
inline constexpr std::string_view kUnsupported = "配置文件格式或版本不受支持";
inline constexpr std::string_view kWrongPasswordOrDamaged = "密码错误或配置文件已损坏";

using Key = std::array<std::uint8_t, kKeySize>;
using Digest = std::array<std::uint8_t, kDigestSize>;

// The extension is exactly "razconfig", letters in any case; a name whose
// only "." is its first character has none.
bool has_backup_extension(const std::filesystem::path& path);

// The number of Unicode scalar values of `password` once the characters
// of the Unicode White_Space property are removed from both ends.
std::size_t trimmed_length(std::string_view password);

Digest sha256_digest(std::string_view bytes);
// 64 lower-case hexadecimal digits.
std::string hex_digest(std::string_view bytes);

base::Result<Key> derive_backup_key(std::string_view password, std::span<const std::uint8_t, kSaltSize> salt);

// The file's bytes for the JSON text: the plain form for an empty
// password, else the password form (password rule, fresh salt and nonce).
base::Result<std::string> encode_backup_file(std::string_view json, std::string_view password);

// Puts `bytes` at `path` so that a kill leaves either the old file or the
// whole new one, and nothing beside it: the bytes go to a file without a
// name in the same folder (mode 0600), flushed to storage, which takes the
// chosen name at the end (linked in, or linked under a temporary name and
// renamed over an existing file). That temporary name, and the named
// temporary file of a file system without unnamed files, are first
// recorded in `record_folder` (the data folder; none when empty), so that
// remove_interrupted_exports at the next start takes away what a kill
// left. A failure leaves no temporary file and the target as it was.
base::Result<void> store_backup_file(const std::filesystem::path& path, std::string_view bytes,
                                     const std::filesystem::path& record_folder = {});

// The records of store_backup_file: "config-export-XXXXXX.json".
inline constexpr std::string_view kExportRecordPrefix = "config-export-";

// Removes the temporary files that killed exports recorded in
// `data_directory`, and their records; an export at work now is left
// alone. Gives how many temporary files it removed.
std::size_t remove_interrupted_exports(const std::filesystem::path& data_directory);

// What reading a backup file gives.
struct PasswordRequired {};
struct Loaded {
  Backup backup;
  std::string digest;  // of all bytes of the file as read
};
using ReadOutcome = std::variant<PasswordRequired, Loaded>;

// The plaintext of a password-form file of at least 54 bytes under `key`;
// fails when authentication fails.
base::Result<std::string> decrypt_backup_body(std::string_view bytes, const Key& key);

// The checks of the file's bytes, in their order: size, form, digest or
// authentication, then the record.
base::Result<ReadOutcome> read_backup_bytes(std::string_view bytes, std::string_view password);

// Reads the file at `path` (at most one byte over the limit) and then its
// bytes. Blocking; the import runs it on the blocking pool.
base::Result<ReadOutcome> read_backup_worker(const std::string& path, const std::string& password);

}  // namespace raz::app::config
