// "quick-search.json" as the application reads it at every start, and the
// shortcut text inside it as the shortcut parser reads it. A file that reads
// writes back to a text that reads the same; a shortcut that parses prints
// to a canonical text that parses to itself.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "protocol/codec.h"
#include "shell/accelerator.h"
#include "src/shell/quick_search/quick_search.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace raz;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  // The raw input as a shortcut too: the file is only one of its sources.
  for (std::string_view shortcut : {text}) {
    if (auto acc = shell::parse_accelerator(shortcut)) {
      auto canonical = acc->to_string();
      auto again = shell::parse_accelerator(canonical);
      if (!again || again->to_string() != canonical) std::abort();
    }
  }
  // As the start reads the file (parse_preferences_file).
  auto read = [](std::string_view t) { return protocol::read_json<app::Preferences>(t, protocol::ReadPath::text); };
  auto prefs = read(text);
  if (!prefs) return 0;
  auto written = protocol::write_json(*prefs);
  if (!written) std::abort();
  auto again = read(*written);
  if (!again || again->enabled != prefs->enabled || again->shortcut != prefs->shortcut) std::abort();
  (void)shell::parse_accelerator(prefs->shortcut);
  return 0;
}
