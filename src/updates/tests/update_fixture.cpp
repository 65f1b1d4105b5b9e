/*
 * Builds the inputs of update tests: a fresh Ed25519 key with a random id, signatures in
 * minisign's layout, zip archives in memory, and a small installed tree whose script records its
 * runs. One list of items can go to make_zip as an archive or to write_tree as files on disk, and
 * read_text reads back what a run recorded. The key id in the public key is also written into each
 * signature, which links the two.
 */
#include "src/updates/tests/update_fixture.h"

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <zip.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "base/base64.h"

namespace raz::app::updates::testing {
namespace fs = std::filesystem;

struct SigningKey::Impl {
  EVP_PKEY* key = nullptr;
  std::array<std::uint8_t, 32> public_key{};
};

SigningKey::SigningKey() : impl_(std::make_unique<Impl>()) {
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
  if (!ctx || EVP_PKEY_keygen_init(ctx) != 1 || EVP_PKEY_keygen(ctx, &impl_->key) != 1)
    throw std::runtime_error("no Ed25519 key");
  EVP_PKEY_CTX_free(ctx);
  size_t len = 32;
  EVP_PKEY_get_raw_public_key(impl_->key, impl_->public_key.data(), &len);
  RAND_bytes(key_id.data(), static_cast<int>(key_id.size()));
}

// Defined here because Impl must be complete when unique_ptr deletes it; the raw OpenSSL key it
// holds has to be freed by hand.
SigningKey::~SigningKey() { EVP_PKEY_free(impl_->key); }

std::string SigningKey::public_key() const {
  std::string raw = "Ed";
  raw.append(reinterpret_cast<const char*>(key_id.data()), key_id.size());
  raw.append(reinterpret_cast<const char*>(impl_->public_key.data()), impl_->public_key.size());
  std::string file = "untrusted comment: minisign public key for tests\n" + base::base64_encode(raw) + "\n";
  return base::base64_encode(file);
}

// Ed25519 does its own hashing, so the digest argument stays null and the whole message goes in
// with one call.
std::array<std::uint8_t, 64> SigningKey::raw_sign(std::string_view message) const {
  std::array<std::uint8_t, 64> sig{};
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  size_t len = sig.size();
  if (EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, impl_->key) != 1 ||
      EVP_DigestSign(ctx, sig.data(), &len, reinterpret_cast<const unsigned char*>(message.data()), message.size()) !=
          1)
    throw std::runtime_error("signing failed");
  EVP_MD_CTX_free(ctx);
  return sig;
}

std::string SigningKey::signature_file(std::string_view data, std::string_view comment, bool prehashed) const {
  std::string message(data);
  // "ED" marks a signature over the 64-byte BLAKE2b-512 digest, "Ed" one over the data itself; the
  // mark and the signed message must change together.
  if (prehashed) {
    unsigned char out[64];
    unsigned int len = 0;
    EVP_Digest(data.data(), data.size(), out, &len, EVP_blake2b512(), nullptr);
    message.assign(reinterpret_cast<const char*>(out), len);
  }
  auto sig = raw_sign(message);
  std::string line = prehashed ? "ED" : "Ed";
  line.append(reinterpret_cast<const char*>(key_id.data()), key_id.size());
  line.append(reinterpret_cast<const char*>(sig.data()), sig.size());
  // The second signature covers the 64 bytes of the first followed by the comment, so a changed
  // comment no longer verifies.
  std::string bound(reinterpret_cast<const char*>(sig.data()), sig.size());
  bound += comment;
  auto global = raw_sign(bound);
  return "untrusted comment: signature from tests\n" + base::base64_encode(line) +
         "\ntrusted comment: " + std::string(comment) + "\n" +
         base::base64_encode(std::string_view(reinterpret_cast<const char*>(global.data()), 64)) + "\n";
}

std::string SigningKey::sign(std::string_view data, std::string_view comment, bool prehashed) const {
  return base::base64_encode(signature_file(data, comment, prehashed));
}

std::string make_zip(const std::vector<ZipItem>& items) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* out = zip_source_buffer_create(nullptr, 0, 0, &error);
  // zip_close drops the archive's reference to the buffer; this extra one keeps the finished bytes
  // readable until zip_source_free.
  zip_source_keep(out);
  zip_t* zip = zip_open_from_source(out, ZIP_TRUNCATE, &error);
  if (!zip) throw std::runtime_error("zip");
  for (const auto& item : items) {
    zip_int64_t index;
    if (!item.name.empty() && item.name.back() == '/') {
      index = zip_dir_add(zip, item.name.c_str(), ZIP_FL_ENC_UTF_8);
      zip_file_set_external_attributes(zip, index, 0, ZIP_OPSYS_UNIX, (S_IFDIR | 0755u) << 16);
      continue;
    }
    // With 0 as the last argument libzip borrows the content and reads it in zip_close, so the
    // items must stay unchanged until then.
    zip_source_t* src = zip_source_buffer(zip, item.content.data(), item.content.size(), 0);
    index = zip_file_add(zip, item.name.c_str(), src, ZIP_FL_ENC_UTF_8);
    if (index < 0) throw std::runtime_error("zip add");
    // The Unix mode sits in the upper 16 bits: a regular file with 0755 gives 0x81ED0000.
    zip_file_set_external_attributes(zip, index, 0, ZIP_OPSYS_UNIX, (S_IFREG | item.mode) << 16);
  }
  if (zip_close(zip) != 0) throw std::runtime_error("zip close");
  zip_source_open(out);
  zip_source_seek(out, 0, SEEK_END);
  zip_int64_t size = zip_source_tell(out);
  zip_source_seek(out, 0, SEEK_SET);
  std::string bytes(static_cast<size_t>(size), '\0');
  zip_source_read(out, bytes.data(), static_cast<zip_uint64_t>(size));
  zip_source_close(out);
  zip_source_free(out);
  return bytes;
}

std::vector<ZipItem> installed_tree(std::string_view version, const fs::path& record) {
  // Version 1.2.0 run with a and b appends three lines, 1.2.0, a and b, because printf repeats its
  // format for each argument. The record path stands in single quotes, so it must not contain one.
  std::string script =
      "#!/bin/sh\nprintf '%s\\n' \"" + std::string(version) + "\" \"$@\" >> '" + record.string() + "'\n";
  return {
      {"bin/", "", 0755},
      {"bin/raz-zodu", script, 0755},
      {"share/raz-zodu/VERSION", std::string(version) + "\n", 0644},
      {"share/raz-zodu/bin/raz", "#!/bin/sh\n", 0755},
  };
}

void write_tree(const fs::path& prefix, const std::vector<ZipItem>& items) {
  for (const auto& item : items) {
    fs::path p = prefix / item.name;
    if (!item.name.empty() && item.name.back() == '/') {
      fs::create_directories(p);
      continue;
    }
    fs::create_directories(p.parent_path());
    // The temporary stream closes at the end of this statement, so the content is written out
    // before the mode is set.
    std::ofstream(p, std::ios::binary) << item.content;
    fs::permissions(p, static_cast<fs::perms>(item.mode));
  }
}

// A file that cannot be opened gives an empty string, the same as an empty file.
std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace raz::app::updates::testing
