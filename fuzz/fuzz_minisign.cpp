// Reading minisign signatures and public keys from arbitrary text (the
// manifest's signature member, the configured key) and checking them
// against the rest of the input: nothing crashes, and nothing verifies
// without a matching key.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "src/updates/minisign.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace raz::app::updates;
  if (size > 1 << 14) return 0;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  // signature \0 key \0 signed data
  auto first = text.find('\0');
  std::string_view sig_text = text.substr(0, first);
  std::string_view rest = first == std::string_view::npos ? std::string_view() : text.substr(first + 1);
  auto second = rest.find('\0');
  std::string_view key_text = rest.substr(0, second);
  std::string_view signed_data = second == std::string_view::npos ? std::string_view() : rest.substr(second + 1);
  auto sig = parse_minisign_signature(sig_text);
  auto key = parse_minisign_public_key(key_text);
  if (sig) (void)signed_version(sig->trusted_comment);
  if (sig && key) {
    auto ok = verify_minisign(*key, *sig, signed_data);
    if (ok && key->key_id != sig->key_id) std::abort();
  }
  return 0;
}
