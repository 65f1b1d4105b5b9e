/*
 * Turns ZIP bytes into an authenticated AES-256-GCM package and back, and supplies the random
 * bytes, UUIDs and key text that go with it. Both sealing functions drive the same cipher wrapper,
 * whose steps must run in the order start, update, finish; one works in memory, the other streams
 * between two descriptors. Opening decodes the key text strictly, checks the framing, then
 * decrypts a copy that is returned once its tag has matched. Nothing is shared between calls: a
 * seal draws its own nonce, and each seal or open that reaches the cipher has its own context.
 */
#include "client/share/container.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "base/base64.h"

namespace raz::client::share {
namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
constexpr std::string_view kPadding = "padding characters are not allowed";
constexpr std::string_view kBadSymbol = "invalid symbol";
constexpr std::string_view kBadLength = "invalid length";
constexpr std::string_view kBadLastSymbol = "invalid last symbol";

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// Holds null when OpenSSL cannot allocate a context, so the users test the pointer before their
// first cipher call.
CipherCtx new_ctx() { return CipherCtx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free); }

// The position in the alphabet is the 6-bit value: 'A' is 0, 'a' is 26, '0' is 52, '-' is 62 and
// '_' is 63. Any other character gives -1.
int symbol_value(char c) {
  auto pos = kAlphabet.find(c);
  return pos == std::string_view::npos ? -1 : static_cast<int>(pos);
}

}  // namespace

// Throws when the source fails, unlike the functions here that return a Result, so no caller can
// go on with predictable bytes. The count must fit in an int, the type RAND_bytes takes.
Bytes random_bytes(std::size_t count) {
  Bytes out(count);
  if (count > 0 && RAND_bytes(out.data(), static_cast<int>(count)) != 1)
    throw std::runtime_error("the secure random source failed");
  return out;
}

std::array<std::uint8_t, 16> uuid_v4_bytes() {
  auto raw = random_bytes(16);
  std::array<std::uint8_t, 16> b{};
  std::memcpy(b.data(), raw.data(), 16);
  // The high half of byte 6 is the version: 0xAB becomes 0x4B.
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);
  // The top two bits of byte 8 are the variant, binary 10: 0xFF becomes 0xBF. The other 122 bits
  // stay random.
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);
  return b;
}

std::string uuid_text(const std::array<std::uint8_t, 16>& b) {
  static constexpr char hex[] = "0123456789abcdef";
  std::string s;
  for (std::size_t i = 0; i < 16; ++i) {
    // Hyphens before bytes 4, 6, 8 and 10 give the groups of 8, 4, 4, 4 and 12 digits.
    if (i == 4 || i == 6 || i == 8 || i == 10) s += '-';
    s += hex[b[i] >> 4];
    s += hex[b[i] & 15];
  }
  return s;
}

std::string encode_share_key(std::span<const std::uint8_t> key) { return base::base64url_encode(key); }

base::Result<Bytes> decode_share_key(std::string_view text) {
  // Tested before the symbols so that padding gets its own message; the loop below would report it
  // as an invalid symbol.
  if (text.find('=') != std::string_view::npos) return base::fail(std::string(kPadding));
  for (char c : text)
    if (symbol_value(c) < 0) return base::fail(std::string(kBadSymbol));
  // Four symbols carry three bytes, so a single symbol left over has 6 bits, too few for a byte. A
  // 43-character key leaves 3 and passes.
  if (text.size() % 4 == 1) return base::fail(std::string(kBadLength));
  Bytes out;
  out.reserve(text.size() * 3 / 4);
  std::uint32_t acc = 0;
  int bits = 0;
  // Only the low `bits` bits of acc are still unread; older ones may fall off the top. "QQ" is 16,
  // 16: acc becomes 1040 with 12 bits, which yields 1040 >> 4 = 65 and leaves four zero bits. "QR"
  // yields the same 65 but leaves 0001 and is refused below, so a key has one accepted spelling.
  for (char c : text) {
    acc = (acc << 6) | static_cast<std::uint32_t>(symbol_value(c));
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>((acc >> bits) & 0xFF));
    }
  }
  // The bits of the last symbol that carry no data must be zero.
  if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) return base::fail(std::string(kBadLastSymbol));
  return out;
}

namespace {

// GCM's limit on one message under one nonce: 2^36 - 32 bytes.
constexpr std::uint64_t kMaxSealable = (std::uint64_t{1} << 36) - 32;

// AES-256-GCM under one key and nonce with the magic as associated data.
class Sealer {
 public:
  // The cipher is chosen first without a key, because the nonce length must be set before the
  // nonce is given. The magic then goes in with a null output, which makes it associated data:
  // covered by the tag but not encrypted. The key is read through a bare pointer, so the caller
  // must have checked that it has 32 bytes.
  bool start(std::span<const std::uint8_t> key, const Bytes& nonce) {
    int len = 0;
    return ctx_ && EVP_EncryptInit_ex(ctx_.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
           EVP_CIPHER_CTX_ctrl(ctx_.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) == 1 &&
           EVP_EncryptInit_ex(ctx_.get(), nullptr, nullptr, key.data(), nonce.data()) == 1 &&
           EVP_EncryptUpdate(ctx_.get(), nullptr, &len, reinterpret_cast<const unsigned char*>(kMagic.data()),
                             static_cast<int>(kMagic.size())) == 1;
  }
  // `out` may be `in`; in pieces that an int can count.
  bool update(const std::uint8_t* in, std::uint8_t* out, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
      // OpenSSL counts in int, hence the cap of 2^30: 2.5 GiB goes in as 2^30, 2^30 and 2^29
      // bytes. The split does not change the ciphertext.
      int piece = static_cast<int>(std::min<std::size_t>(size - done, 1 << 30));
      int len = 0;
      if (EVP_EncryptUpdate(ctx_.get(), out + done, &len, in + done, piece) != 1) return false;
      done += static_cast<std::size_t>(piece);
    }
    return true;
  }
  // GCM is a stream mode: the final step writes no bytes, only the tag.
  bool finish(unsigned char (&tag)[kTagSize]) {
    unsigned char rest[16];
    int len = 0;
    // The tag can be fetched only after the final step has completed it.
    return EVP_EncryptFinal_ex(ctx_.get(), rest, &len) == 1 && len == 0 &&
           EVP_CIPHER_CTX_ctrl(ctx_.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, tag) == 1;
  }

 private:
  CipherCtx ctx_ = new_ctx();
};

// A write may take fewer bytes than asked, so this goes on from where it stopped, and retries
// after a signal. On an error the bytes already written stay in the file; the descriptor remains
// the caller's.
base::Result<void> write_all(int fd, const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return base::fail(std::string(std::strerror(errno)));
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return {};
}

}  // namespace

base::Result<Bytes> seal_share_package(std::string_view zip, std::span<const std::uint8_t> key) {
  if (key.size() != kKeySize) return base::fail(std::string(kBadKey));
  if (zip.size() > kMaxSealable) return base::fail(std::string(kSealFailed));
  Bytes nonce = random_bytes(kNonceSize);
  Bytes out;
  // This is the exact final size, so appending the tag does not move the buffer.
  out.reserve(kFraming + zip.size());
  out.insert(out.end(), kMagic.begin(), kMagic.end());
  out.insert(out.end(), nonce.begin(), nonce.end());
  out.insert(out.end(), zip.begin(), zip.end());
  // The ZIP now lies in the output at offset 20, after the 8-byte magic and the nonce, and is
  // encrypted over itself without a second buffer. An empty ZIP gives a valid package of 36 bytes.
  std::uint8_t* body = out.data() + 8 + kNonceSize;
  Sealer sealer;
  unsigned char tag[kTagSize];
  bool ok = sealer.start(key, nonce) && sealer.update(body, body, zip.size()) && sealer.finish(tag);
  if (!ok) return base::fail(std::string(kSealFailed));
  out.insert(out.end(), tag, tag + kTagSize);
  return out;
}

base::Result<void> seal_share_package_file(int zip_fd, std::uint64_t size, std::span<const std::uint8_t> key,
                                           int out_fd) {
  // Both checks come before the first write, so a refused key or size leaves out_fd untouched.
  if (key.size() != kKeySize) return base::fail(std::string(kBadKey));
  if (size > kMaxSealable) return base::fail(std::string(kSealFailed));
  Bytes nonce = random_bytes(kNonceSize);
  Sealer sealer;
  if (!sealer.start(key, nonce)) return base::fail(std::string(kSealFailed));
  Bytes head(kMagic.begin(), kMagic.end());
  head.insert(head.end(), nonce.begin(), nonce.end());
  RAZ_TRY_VOID(write_all(out_fd, head.data(), head.size()));
  constexpr std::size_t kPiece = 1 << 20;
  // A size of 0 gives an empty buffer and skips the loop; the package is then just header and tag.
  Bytes buffer(static_cast<std::size_t>(std::min<std::uint64_t>(size, kPiece)));
  std::uint64_t done = 0;
  while (done < size) {
    auto want = static_cast<std::size_t>(std::min<std::uint64_t>(size - done, buffer.size()));
    // Reading at an explicit offset starts at the beginning of the ZIP wherever the descriptor
    // stands, and leaves its position alone.
    ssize_t n = ::pread(zip_fd, buffer.data(), want, static_cast<off_t>(done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return base::fail(std::string(std::strerror(errno)));
    }
    // The ZIP was written by the caller and is not shared: it cannot end
    // before its size.
    if (n == 0) return base::fail(std::string(kSealFailed));
    // A short read is fine: just the bytes received are encrypted and written, and `done` moves by
    // the same count.
    auto got = static_cast<std::size_t>(n);
    if (!sealer.update(buffer.data(), buffer.data(), got)) return base::fail(std::string(kSealFailed));
    RAZ_TRY_VOID(write_all(out_fd, buffer.data(), got));
    done += got;
  }
  // The tag covers the whole ciphertext, so it can be written only at the end. After an earlier
  // failure out_fd holds a partial package without a tag.
  unsigned char tag[kTagSize];
  if (!sealer.finish(tag)) return base::fail(std::string(kSealFailed));
  return write_all(out_fd, tag, kTagSize);
}

base::Result<std::string> open_share_package(std::string_view bytes, const std::optional<EncryptionInfo>& encryption) {
  if (!encryption) {
    if (bytes.size() > kMaxZipSize) return base::fail(std::string(kMissingEncryption));
    // A sealed package that arrives without its key details must not pass for a plain ZIP.
    if (bytes.size() >= 8 && bytes.substr(0, 8) == kMagic) return base::fail(std::string(kMissingEncryption));
    return std::string(bytes);
  }
  if (encryption->algorithm != kAlgorithm) return base::fail(std::string(kUnsupportedEncryption));
  auto key = decode_share_key(encryption->key);
  if (!key) return base::fail(base::Error(std::string(kBadKey)).caused_by(key.error().to_string()));
  // The lower bound also protects the tag arithmetic below: with 36 bytes, 16 remain after the
  // header, all of them tag, and the ZIP is empty.
  if (bytes.size() < kFraming || bytes.size() > kMaxSealedSize || bytes.substr(0, 8) != kMagic)
    return base::fail(std::string(kBadSealedFile));
  if (key->size() != kKeySize) return base::fail(std::string(kBadKey));
  const auto* nonce = reinterpret_cast<const unsigned char*>(bytes.data() + 8);
  // The input is a read-only view, so ciphertext and tag are copied; the tag is then cut off and
  // the rest decrypted in place.
  std::string work(bytes.substr(8 + kNonceSize));
  unsigned char tag[kTagSize];
  std::memcpy(tag, work.data() + work.size() - kTagSize, kTagSize);
  work.resize(work.size() - kTagSize);
  auto ctx = new_ctx();
  int len = 0;
  auto* data = reinterpret_cast<unsigned char*>(work.data());
  bool ok = ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) == 1 &&
            EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key->data(), nonce) == 1 &&
            EVP_DecryptUpdate(ctx.get(), nullptr, &len, reinterpret_cast<const unsigned char*>(kMagic.data()),
                              static_cast<int>(kMagic.size())) == 1;
  std::size_t done = 0;
  while (ok && done < work.size()) {
    int piece = static_cast<int>(std::min<std::size_t>(work.size() - done, 1 << 30));
    // What this writes is not yet authenticated, so `work` must not leave the function before the
    // final step succeeds.
    ok = EVP_DecryptUpdate(ctx.get(), data + done, &len, data + done, piece) == 1;
    done += static_cast<std::size_t>(piece);
  }
  // The final step compares all 16 bytes of the tag in constant time; on a
  // mismatch the working copy is wiped and never handed out.
  ok = ok && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, tag) == 1 &&
       EVP_DecryptFinal_ex(ctx.get(), data + done, &len) == 1;
  // A failed cipher setup ends here too, with the same message as a wrong key or altered bytes.
  if (!ok) {
    OPENSSL_cleanse(work.data(), work.size());
    return base::fail(std::string(kTagMismatch));
  }
  return work;
}

}  // namespace raz::client::share
