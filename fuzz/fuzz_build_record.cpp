// The build record a command-line tool prints for "--build-info", read as
// the application reads it, and judged against the application's own
// build: reading and judging never crash, and a record that reads writes
// back to one that reads the same.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "client/endpoint.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace raz;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto first = client::read_build_info(text);
  if (!first) return 0;
  const client::BuildInfo own = client::current_build_info();
  (void)client::check_build_compatibility(*first, own);
  (void)client::check_build_compatibility(own, *first);
  auto written = protocol::write_json(*first);
  if (!written) std::abort();
  auto second = client::read_build_info(*written);
  if (!second || !(*second == *first)) std::abort();
  return 0;
}
