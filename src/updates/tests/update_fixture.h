// Signing keys, signed archives and release feeds made when a test runs.
#pragma once

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace raz::app::updates::testing {

// An Ed25519 key that signs in minisign's format.
class SigningKey {
 public:
  SigningKey();
  ~SigningKey();
  SigningKey(const SigningKey&) = delete;
  SigningKey& operator=(const SigningKey&) = delete;
  // base64 of the two-line public-key file, as the application holds it.
  std::string public_key() const;
  // base64 of a four-line signature file.
  std::string sign(std::string_view data, std::string_view trusted_comment, bool prehashed = true) const;
  // The raw signature file text.
  std::string signature_file(std::string_view data, std::string_view trusted_comment, bool prehashed = true) const;
  std::array<std::uint8_t, 8> key_id{};

 private:
  std::array<std::uint8_t, 64> raw_sign(std::string_view message) const;
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

struct ZipItem {
  std::string name;  // a trailing "/" for a folder
  std::string content;
  mode_t mode = 0644;
};
std::string make_zip(const std::vector<ZipItem>& items);

// The installed tree of one version: bin/raz-zodu (a shell script that
// appends its arguments to `record` when run), share/raz-zodu/VERSION.
std::vector<ZipItem> installed_tree(std::string_view version, const std::filesystem::path& record);
void write_tree(const std::filesystem::path& prefix, const std::vector<ZipItem>& items);

std::string read_text(const std::filesystem::path& p);

}  // namespace raz::app::updates::testing
