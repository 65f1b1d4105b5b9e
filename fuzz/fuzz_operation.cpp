// The operation reader on arbitrary text, on each reading path (the first
// byte picks it): an operation either reads, and then writes, reads again
// and writes the same text, or fails with a message.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "protocol/wire/operation.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace raz::protocol;
  if (size < 1) return 0;
  ReadPath path = static_cast<ReadPath>(data[0] % 3);
  std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  auto op = read_json<Operation>(text, path);
  if (!op) {
    if (op.error().to_string().empty()) std::abort();
    return 0;
  }
  auto first = write_json(*op);
  if (!first) std::abort();
  auto again = read_json<Operation>(*first, path);
  if (!again) std::abort();
  auto second = write_json(*again);
  if (!second || *second != *first) std::abort();
  if (operation_name(*again).empty()) std::abort();
  return 0;
}
