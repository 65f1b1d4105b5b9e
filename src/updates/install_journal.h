// The journal of one update swap, kept in the staging folder: which items
// move, the identity (device and inode) of each new item and which way the
// swap goes. The identity tells at any later moment whether an item is in
// place: a rename or an exchange keeps it. A start after a kill reads it
// back to finish or undo the swap.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "src/updates/updater.h"

namespace raz::app::updates {

inline constexpr std::string_view kJournalHeader = "raz-zodu install journal 1";
inline constexpr std::string_view kForward = "forward";
inline constexpr std::string_view kBack = "back";
// One line per archive entry at most, each well under 5 KiB.
inline constexpr std::size_t kMaxJournalBytes = kMaxArchiveEntries * 5120;

struct JournalUnit {
  std::filesystem::path unit;
  std::uint64_t dev = 0;
  std::uint64_t ino = 0;
};

struct Journal {
  bool forward = true;
  std::vector<JournalUnit> units;
};

// The journal's text: a header line, the direction, then "dev ino path"
// for each item, every line ending in a newline.
std::string journal_text(const Journal& journal);
// Reads the text strictly: a line cut short, an unknown header or
// direction, or an item whose path is not a plain relative one is refused.
base::Result<Journal> parse_journal(std::string_view text);
// Blocking: reads the journal file, refusing one larger than `max_bytes`
// before a byte is read.
base::Result<Journal> read_journal_file(const std::filesystem::path& file, std::size_t max_bytes = kMaxJournalBytes);

}  // namespace raz::app::updates
