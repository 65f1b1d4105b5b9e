// Reading the journal an update swap keeps in its staging folder. A text
// either fails with a message or gives items that are plain relative paths,
// in a journal whose written form reads back to the same journal.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "src/updates/install_journal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace raz::app::updates;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto journal = parse_journal(text);
  if (!journal) {
    if (journal.error().to_string().empty()) std::abort();
    return 0;
  }
  for (const auto& u : journal->units) {
    // An item names a place inside the install prefix, never outside it.
    if (u.unit.empty() || u.unit.is_absolute()) std::abort();
    for (const auto& part : u.unit)
      if (part == ".." || part == ".") std::abort();
  }
  auto back = parse_journal(journal_text(*journal));
  if (!back || back->forward != journal->forward || back->units.size() != journal->units.size()) std::abort();
  for (size_t i = 0; i < back->units.size(); ++i) {
    const auto &a = back->units[i], &b = journal->units[i];
    if (a.unit != b.unit || a.dev != b.dev || a.ino != b.ino) std::abort();
  }
  return 0;
}
