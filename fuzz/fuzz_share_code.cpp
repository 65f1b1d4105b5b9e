// Reading share codes and share-service replies from arbitrary text: a code
// that reads is 8 characters of the code alphabet and reads again to
// itself.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "client/share/names.h"
#include "client/share/settings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace raz::client::share;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto code = parse_share_code(text);
  if (code) {
    if (code->size() != 8) std::abort();
    for (char c : *code)
      if (std::string_view("ABCDEFGHJKLMNPQRSTUVWXYZ23456789").find(c) == std::string_view::npos) std::abort();
    auto again = parse_share_code(*code);
    if (!again || *again != *code) std::abort();
  } else if (code.error().to_string() != kBadCode) {
    std::abort();
  }
  // The name rules on the same text never fail other than by message.
  auto portable = check_portable_name(text);
  // A name from elsewhere is refused exactly when it is not portable, and
  // what its message shows is UTF-8 without a control or direction
  // character.
  auto received = check_received_name(text);
  if (received.has_value() != portable.has_value()) std::abort();
  if (!received) {
    const std::string message = received.error().to_string();
    if (!message.starts_with(kNotPortable)) std::abort();
    const std::string_view shown = std::string_view(message).substr(kNotPortable.size());
    if (utf8_error(shown)) std::abort();
    for (unsigned char c : shown)
      if (c < 0x20 || c == 0x7F) std::abort();
    for (std::string_view hidden : {"\u202E", "\u2067", "\xC2\x85"})
      if (shown.find(hidden) != std::string_view::npos) std::abort();
  }
  (void)name_key(text);
  (void)lowercase_extension(text);
  return 0;
}
