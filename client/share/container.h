// The sealed share package: "RAZENC01", a 12-byte nonce, the AES-256-GCM
// ciphertext of the ZIP and its 16-byte tag, with the magic as associated
// data. The key is made for one package and travels as URL-safe base64
// text without padding.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/sha256.h"

namespace raz::client::share {

using Bytes = std::vector<std::uint8_t>;

inline constexpr std::string_view kMagic = "RAZENC01";
inline constexpr std::size_t kNonceSize = 12;
inline constexpr std::size_t kTagSize = 16;
inline constexpr std::size_t kKeySize = 32;
inline constexpr std::size_t kFraming = 8 + kNonceSize + kTagSize;  // 36
inline constexpr std::uint64_t kMaxZipSize = 52'428'800;            // 50 MiB
inline constexpr std::uint64_t kMaxSealedSize = kMaxZipSize + kFraming;

inline constexpr std::string_view kAlgorithm = "AES-256-GCM";

inline constexpr std::string_view kMissingEncryption = "分享缺少解密信息";
inline constexpr std::string_view kUnsupportedEncryption = "不支持的分享加密格式";
inline constexpr std::string_view kBadKey = "分享密钥无效";
inline constexpr std::string_view kBadSealedFile = "加密分享文件格式无效";
inline constexpr std::string_view kTagMismatch = "分享文件解密校验失败";
inline constexpr std::string_view kSealFailed = "分享文件加密失败";

// How the receiver opens a package, as the share service hands it back.
struct EncryptionInfo {
  std::string algorithm;
  std::string key;
  friend bool operator==(const EncryptionInfo&, const EncryptionInfo&) = default;
};

// Seals the ZIP bytes under a 32-byte key with a fresh nonce.
base::Result<Bytes> seal_share_package(std::string_view zip, std::span<const std::uint8_t> key);

// Seals the `size` bytes of the ZIP that `zip_fd` holds from its start
// into `out_fd`, in the same layout, a piece at a time: read and written
// in pieces of at most one MiB, so that neither the ZIP nor the sealed
// file is ever whole in memory. The key stays in memory only.
base::Result<void> seal_share_package_file(int zip_fd, std::uint64_t size, std::span<const std::uint8_t> key,
                                           int out_fd);

// Key text: URL-safe base64 without padding (43 characters for 32 bytes).
std::string encode_share_key(std::span<const std::uint8_t> key);
// Strict: no "=", no character outside the alphabet, no stray low bits.
base::Result<Bytes> decode_share_key(std::string_view text);

// The ZIP bytes to extract from the downloaded bytes. Without encryption
// information only a plain ZIP of at most 50 MiB passes, unchanged.
base::Result<std::string> open_share_package(std::string_view bytes, const std::optional<EncryptionInfo>& encryption);

// Secure random bytes (the operating system's source through OpenSSL).
Bytes random_bytes(std::size_t count);
// A version-4 UUID: its 16 bytes, and its 36-character lower-case text.
std::array<std::uint8_t, 16> uuid_v4_bytes();
std::string uuid_text(const std::array<std::uint8_t, 16>& bytes);
// Lower-case hexadecimal SHA-256.
using base::sha256_hex;

}  // namespace raz::client::share
