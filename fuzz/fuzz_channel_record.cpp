// The channel site record as the interface hands it to save_site and as a
// settings backup holds it: read on both paths, and what was read written
// back and read again to the same record.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "src/channel/sites.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 16)) return 0;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  using raz::protocol::ReadPath;
  for (auto path : {ReadPath::interface, ReadPath::text}) {
    auto record = raz::protocol::read_json<raz::app::channel::Record>(text, path);
    if (!record) continue;
    auto written = raz::protocol::write_json(*record);
    if (!written) __builtin_trap();
    auto again = raz::protocol::read_json<raz::app::channel::Record>(*written, path);
    if (!again || !(*again == *record)) __builtin_trap();
  }
  return 0;
}
