// Reading share codes and share-service replies from arbitrary text: a code
// that reads is 8 characters of the code alphabet and reads again to
// itself.
#include <cstdint>
#include <cstdlib>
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
  (void)check_portable_name(text);
  (void)name_key(text);
  (void)lowercase_extension(text);
  return 0;
}
