// The stand-in's key file "credentials.json" (one object of texts), read as
// the service reads it before it changes a key: a file either reads to
// keys that write back to a text that reads the same, or fails.
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>

#include "protocol/codec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace raz;
  using Keys = std::map<std::string, std::string>;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto first = protocol::read_json<Keys>(text, protocol::ReadPath::wire);
  if (!first) return 0;
  auto written = protocol::write_json(*first);
  if (!written) std::abort();
  auto second = protocol::read_json<Keys>(*written, protocol::ReadPath::wire);
  if (!second || *second != *first) std::abort();
  return 0;
}
