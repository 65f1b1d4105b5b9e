// The endpoint record a service leaves in the data directory, read as the
// application reads it: a record either reads, and then writes back to a
// text that reads to the same record, or fails with a message.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "client/endpoint.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace raz;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto first = client::read_endpoint(text);
  if (!first) {
    if (first.error().message().empty()) std::abort();
    return 0;
  }
  client::Endpoint e = *first;
  std::string again = "{\"protocol_version\":" + std::to_string(e.protocol_version) +
                      ",\"port\":" + std::to_string(e.port) + ",\"pid\":" + std::to_string(e.pid) +
                      ",\"token\":" + protocol::write_json(e.token).value_or("\"\"") + "}";
  auto second = client::read_endpoint(again);
  if (!second || second->protocol_version != e.protocol_version || second->port != e.port || second->pid != e.pid ||
      second->token != e.token)
    std::abort();
  return 0;
}
