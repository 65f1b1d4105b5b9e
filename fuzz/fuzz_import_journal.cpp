// Reading the record a settings import keeps while it applies a backup. A
// text either fails with a message or gives a record whose written form
// reads back to a record that is written the same way again.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "src/config/import_journal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace raz::app::config;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto journal = parse_journal(text);
  if (!journal) {
    if (journal.error().to_string().empty()) std::abort();
    return 0;
  }
  auto written = raz::protocol::write_json(*journal);
  if (!written) return 0;
  auto back = parse_journal(*written);
  if (!back || !(*back == *journal)) std::abort();
  auto again = raz::protocol::write_json(*back);
  if (!again || *again != *written) std::abort();
  return 0;
}
