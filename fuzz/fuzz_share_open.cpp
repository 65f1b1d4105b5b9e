// Opening a downloaded share package: with a fixed key, with a key text
// taken from the input, and without encryption information. Opening either
// fails with a message or gives the bytes that were sealed; a package that
// opens re-seals and opens to the same bytes.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "client/share/container.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace raz::client::share;
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  static const Bytes key(kKeySize, 0x5A);
  static const std::string key_text = encode_share_key(key);

  auto plain = open_share_package(bytes, std::nullopt);
  if (plain && *plain != bytes) std::abort();
  if (!plain && plain.error().to_string().empty()) std::abort();

  auto opened = open_share_package(bytes, EncryptionInfo{"AES-256-GCM", key_text});
  if (opened) {
    if (opened->size() + kFraming != size) std::abort();
    auto again = seal_share_package(*opened, key);
    if (!again) std::abort();
    std::string_view resealed(reinterpret_cast<const char*>(again->data()), again->size());
    auto back = open_share_package(resealed, EncryptionInfo{"AES-256-GCM", key_text});
    if (!back || *back != *opened) std::abort();
  } else if (opened.error().to_string().empty()) {
    std::abort();
  }

  // The first line as a key text.
  auto newline = bytes.find('\n');
  if (newline != std::string_view::npos) {
    auto decoded = decode_share_key(bytes.substr(0, newline));
    if (decoded && encode_share_key(*decoded) != bytes.substr(0, newline)) std::abort();
    (void)open_share_package(bytes.substr(newline + 1),
                             EncryptionInfo{"AES-256-GCM", std::string(bytes.substr(0, newline))});
  }
  return 0;
}
