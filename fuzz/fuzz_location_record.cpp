// The data directory's location record ("com.raz.desktop-location.json",
// one JSON string), read as the application and the stand-in read it: a
// text either reads to a string that writes back to a record that reads
// the same, or fails with a message.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "protocol/codec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace raz;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto first = protocol::read_json<std::string>(text, protocol::ReadPath::text);
  if (!first) return 0;
  auto written = protocol::write_json(*first);
  if (!written) return 0;  // a path that is not UTF-8 is never written
  auto second = protocol::read_json<std::string>(*written, protocol::ReadPath::text);
  if (!second || *second != *first) std::abort();
  return 0;
}
