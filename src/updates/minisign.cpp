/*
 * Reads minisign public keys and signatures and checks a signature over an archive with OpenSSL's
 * Ed25519. Both parsers accept the plain text or its base64, split it into lines and decode
 * fixed-size binary fields from them. verify_minisign takes the two parsed records, checks the
 * data and then the trusted comment, and returns that comment. signed_version picks the version
 * out of a comment, so it should be given the one verify_minisign returned, not the one in the
 * parsed signature.
 */
#include "src/updates/minisign.h"

#include <openssl/evp.h>

#include <memory>
#include <optional>
#include <vector>

#include "base/base64.h"
#include "base/text.h"

namespace raz::app::updates {
namespace {

// Measured on the trimmed text before any base64 decoding.
constexpr std::size_t kMaxSignatureText = 4096;
constexpr std::string_view kUntrusted = "untrusted comment:";
// The final space belongs to the prefix, so the stored comment starts directly after it.
constexpr std::string_view kTrusted = "trusted comment: ";

constexpr std::size_t kMaxLines = 8;

// Lines without their "\n" (and a "\r" before it); the last line may lack
// its line break. At most kMaxLines: `more` tells whether text follows them.
std::vector<std::string_view> lines_of(std::string_view text, bool* more = nullptr) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    // Reached only while text is left, so exactly eight lines with a final newline do not set
    // `more`. It is never set to false here; the caller must initialise it.
    if (lines.size() == kMaxLines) {
      if (more) *more = true;
      break;
    }
    auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    // Must come before the removal below: npos + 1 wraps to 0, so nothing would be removed and the
    // same line would be added again.
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// Spaces, tabs and line ends only: a form feed or a vertical tab stays.
std::string_view trim(std::string_view s) { return base::trimmed_view(s, " \t\n\r"); }

// The text itself when it starts with the untrusted comment, else its
// base64 decoding.
base::Result<std::string> unwrap(std::string_view text, std::string_view what) {
  text = trim(text);
  if (text.size() > kMaxSignatureText) return base::fail(std::string(what) + " is too long");
  if (text.starts_with(kUntrusted)) return std::string(text);
  auto bytes = base::base64_decode(text);
  if (!bytes)
    return base::fail(bytes.error().context(std::string(what) + " is neither a minisign file nor its base64"));
  // The decoded bytes are not examined here; the callers' line checks reject anything that is not
  // a minisign file.
  return std::string(bytes->begin(), bytes->end());
}

// The exact length is what lets the callers copy from fixed offsets without further bounds checks.
base::Result<std::vector<std::uint8_t>> decode_exact(std::string_view line, std::size_t size, std::string_view what) {
  auto bytes = base::base64_decode(trim(line));
  if (!bytes) return base::fail(bytes.error().context(std::string(what) + " is not base64"));
  if (bytes->size() != size) return base::fail(std::string(what) + " has the wrong length");
  return std::move(*bytes);
}

// `sig` must point to 64 readable bytes. A key or context that cannot be set up gives false, the
// same as a signature that does not match.
bool ed25519_verify(const std::array<std::uint8_t, 32>& key, const std::uint8_t* sig, std::string_view message) {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()), EVP_PKEY_free);
  if (!pkey) return false;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  // No digest is named because Ed25519 does its own hashing and takes the whole message in one
  // call.
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
  return EVP_DigestVerify(ctx.get(), sig, 64, reinterpret_cast<const unsigned char*>(message.data()), message.size()) ==
         1;
}

std::optional<std::string> blake2b512(std::string_view data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_Digest(data.data(), data.size(), out, &len, EVP_blake2b512(), nullptr) != 1 || len != 64) return std::nullopt;
  return std::string(reinterpret_cast<const char*>(out), len);
}

}  // namespace

base::Result<MinisignPublicKey> parse_minisign_public_key(std::string_view text) {
  std::string file;
  std::string_view t = trim(text);
  // A bare key line starts with "RW", since that is how the leading bytes "Ed" come out in base64.
  // Such text must not go through unwrap, which would decode the key itself as if it were a
  // wrapped file.
  if (t.starts_with(kUntrusted) || t.starts_with("RW")) {
    file = std::string(t);
  } else {
    file = RAZ_TRY(unwrap(t, "the public key"));
  }
  auto lines = lines_of(file);
  std::string_view key_line;
  if (!lines.empty() && lines[0].starts_with(kUntrusted)) {
    if (lines.size() < 2) return base::fail("the public key file has no key line");
    key_line = lines[1];
  } else if (lines.size() == 1) {
    key_line = lines[0];
  } else {
    return base::fail("the public key is not a minisign key");
  }
  // 42 bytes: 2 for the algorithm, 8 for the key identifier and 32 for the key.
  auto bytes = RAZ_TRY(decode_exact(key_line, 42, "the public key"));
  if (bytes[0] != 'E' || bytes[1] != 'd') return base::fail("the public key is not an Ed25519 key");
  MinisignPublicKey key;
  std::copy(bytes.begin() + 2, bytes.begin() + 10, key.key_id.begin());
  std::copy(bytes.begin() + 10, bytes.end(), key.key.begin());
  return key;
}

base::Result<MinisignSignature> parse_minisign_signature(std::string_view text) {
  std::string file = RAZ_TRY(unwrap(text, "the signature"));
  bool more = false;
  auto lines = lines_of(file, &more);
  // Text past the lines read would otherwise go unseen.
  if (more) return base::fail("the signature has text after its last line");
  // The size is tested first, so the line indexes are valid. The expected order is untrusted
  // comment, signature, trusted comment, comment signature.
  if (lines.size() < 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted))
    return base::fail("the signature is not a minisign signature with a trusted comment");
  // Blank lines after the fourth are tolerated, anything else is refused.
  for (std::size_t i = 4; i < lines.size(); ++i)
    if (!trim(lines[i]).empty()) return base::fail("the signature has text after its last line");
  // 74 bytes: 2 for the algorithm, 8 for the key identifier and 64 for the signature.
  auto sig = RAZ_TRY(decode_exact(lines[1], 74, "the signature"));
  MinisignSignature s;
  // Only the case of the second letter differs: "ED" signs the BLAKE2b-512 hash of the data, "Ed"
  // the data itself.
  if (sig[0] == 'E' && sig[1] == 'D') {
    s.prehashed = true;
  } else if (sig[0] == 'E' && sig[1] == 'd') {
    s.prehashed = false;
  } else {
    return base::fail("the signature uses an unknown algorithm");
  }
  std::copy(sig.begin() + 2, sig.begin() + 10, s.key_id.begin());
  std::copy(sig.begin() + 10, sig.end(), s.signature.begin());
  // Kept untrimmed, because the comment signature covers these exact bytes; a trimmed space would
  // make it fail.
  s.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  auto global = RAZ_TRY(decode_exact(lines[3], 64, "the comment signature"));
  std::copy(global.begin(), global.end(), s.global_signature.begin());
  return s;
}

base::Result<std::string> verify_minisign(const MinisignPublicKey& key, const MinisignSignature& signature,
                                          std::string_view data) {
  // The identifier proves nothing by itself; it gives a clearer error than a failed check when the
  // wrong key is used.
  if (key.key_id != signature.key_id) return base::fail("the signature was made with another key");
  std::string message;
  if (signature.prehashed) {
    auto digest = blake2b512(data);
    if (!digest) return base::fail("the archive could not be hashed");
    message = std::move(*digest);
  }
  if (!ed25519_verify(key.key, signature.signature.data(), signature.prehashed ? std::string_view(message) : data))
    return base::fail("the signature does not match the archive");
  // The comment signature covers the 64 signature bytes followed by the comment, which ties the
  // comment to this one signature: a comment moved from another signature fails.
  std::string bound(reinterpret_cast<const char*>(signature.signature.data()), signature.signature.size());
  bound += signature.trusted_comment;
  if (!ed25519_verify(key.key, signature.global_signature.data(), bound))
    return base::fail("the trusted comment of the signature has been altered");
  return signature.trusted_comment;
}

// Splits at spaces and tabs, so "timestamp:5 version:1.2.0" gives "1.2.0". No version entry gives
// nothing, and "version:" alone gives an empty string, which callers must tell apart from none.
std::optional<std::string> signed_version(std::string_view comment) {
  std::optional<std::string> found;
  while (!comment.empty()) {
    auto start = comment.find_first_not_of(" \t");
    if (start == std::string_view::npos) break;
    comment.remove_prefix(start);
    auto end = comment.find_first_of(" \t");
    std::string_view entry = comment.substr(0, end);
    if (entry.starts_with("version:")) {
      if (found) return std::nullopt;  // two versions state none
      found = std::string(entry.substr(8));
    }
    if (end == std::string_view::npos) break;
    comment.remove_prefix(end);
  }
  return found;
}

}  // namespace raz::app::updates
