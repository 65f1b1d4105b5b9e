// The `settings` argument of save_settings, read from arbitrary JSON text
// as the application reads it. A read either yields a record, which must
// write and read back to the same record, or fails with a reason that
// never quotes a value it met; it never crashes.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "protocol/codec.h"
#include "src/settings/settings_value.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace raz;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  protocol::ParserLease lease;
  auto root = lease.doc().parse(text);
  if (!root) return 0;
  auto first = app::settings::read_settings_value(*root);
  if (!first) {
    // A described value is quoted in backticks or double quotes.
    const auto& reason = first.error();
    for (std::string_view kind : {"integer `", "floating point `", "boolean `", "string \""})
      if (reason.find(kind) != std::string::npos) std::abort();
    return 0;
  }
  auto written = protocol::write_json(*first);
  if (!written) std::abort();
  protocol::ParserLease again;
  auto reparsed = again.doc().parse(*written);
  if (!reparsed) std::abort();
  auto second = app::settings::read_settings_value(*reparsed);
  if (!second || !(*second == *first)) std::abort();
  return 0;
}
