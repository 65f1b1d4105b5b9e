// Reading a backup file in both forms. The first byte picks the road: the
// whole reader with no password (the plain form, and a password form asking
// for one), or the password form opened with a key derived once at start
// (the reader's own derivation costs 600,000 rounds per input). A file that
// loads has the digest of its bytes.
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <variant>

#include "src/config/backup_file.h"

namespace {
using namespace raz::app::config;

// The seed corpus's password form is sealed under this password and an
// all-zero salt.
const Key& fixed_key() {
  static const Key key = [] {
    std::array<std::uint8_t, kSaltSize> salt{};
    return *derive_backup_key("fuzzing password", salt);
  }();
  return key;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (data[0] & 1) {
    if (bytes.size() < kSealedFraming || bytes.substr(0, kMagic.size()) != kMagic ||
        static_cast<std::uint8_t>(bytes[kMagic.size()]) != kPasswordForm)
      return 0;
    auto opened = decrypt_backup_body(bytes, fixed_key());
    if (!opened) {
      if (opened.error().to_string() != kWrongPasswordOrDamaged) std::abort();
      return 0;
    }
    if (opened->size() + kSealedFraming != bytes.size()) std::abort();
    (void)deserialize_backup(*opened);
    return 0;
  }
  auto read = read_backup_bytes(bytes, "");
  if (!read) {
    if (read.error().to_string().empty()) std::abort();
    return 0;
  }
  if (auto* loaded = std::get_if<Loaded>(&*read)) {
    if (loaded->digest != hex_digest(bytes)) std::abort();
    if (bytes.size() < kPlainFraming || static_cast<std::uint8_t>(bytes[kMagic.size()]) != kPlainForm) std::abort();
  } else if (static_cast<std::uint8_t>(bytes[kMagic.size()]) != kPasswordForm) {
    std::abort();
  }
  return 0;
}
