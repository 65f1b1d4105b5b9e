// Detached signatures in minisign's format: Ed25519 over the file (or, in
// the prehashed form, over its BLAKE2b-512 digest), plus a second Ed25519
// signature binding the trusted comment to the first one. Verified with
// OpenSSL; nothing here signs.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace raz::app::updates {

struct MinisignPublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

struct MinisignSignature {
  bool prehashed = false;  // "ED": the signed message is BLAKE2b-512(file)
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;  // the text after "trusted comment: "
  std::array<std::uint8_t, 64> global_signature{};
};

// A public key: the two-line key file, its base64 (as the application's
// settings hold it), or the key line alone.
base::Result<MinisignPublicKey> parse_minisign_public_key(std::string_view text);

// A signature file of four lines, or its base64 (as update manifests carry
// it). At most a few kilobytes are looked at.
base::Result<MinisignSignature> parse_minisign_signature(std::string_view text);

// Checks both signatures; gives the trusted comment.
base::Result<std::string> verify_minisign(const MinisignPublicKey& key, const MinisignSignature& signature,
                                          std::string_view data);

// The value of "version:" in a trusted comment (entries separated by white
// space), or none.
std::optional<std::string> signed_version(std::string_view trusted_comment);

}  // namespace raz::app::updates
