// Receptions under way, one small entry file each in a folder of the data
// directory, so that the next start can remove what a killed reception
// left in the user's folder: its hidden extraction folder. (The result
// itself appears by one rename of that folder, whole or not at all.)
// Share builds record the temporary folder of their package here too, for
// as long as the prepared package lives.
//
// An entry holds the extraction folder's path ended by a NUL byte, and is
// locked by its reception for as long as it runs; the start-up sweep
// leaves a locked entry alone, so a reception that starts while the sweep
// runs is never touched.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string_view>

#include "base/error.h"

namespace raz::client::share {

// The journal's folder inside the data directory.
inline constexpr std::string_view kReceiveJournalFolder = "share-receiving";

class ReceiveEntry {
 public:
  // Creates a new, locked entry in `folder` (made 0700 when missing).
  static base::Result<ReceiveEntry> open_in(const std::filesystem::path& folder);
  ReceiveEntry() = default;
  ReceiveEntry(ReceiveEntry&& other) noexcept;
  ReceiveEntry& operator=(ReceiveEntry&& other) noexcept;
  ReceiveEntry(const ReceiveEntry&) = delete;
  ReceiveEntry& operator=(const ReceiveEntry&) = delete;
  // Removes the entry: the reception has ended, one way or the other.
  ~ReceiveEntry();

  // Records the extraction folder, before it is created.
  base::Result<void> record_extraction(const std::filesystem::path& extraction);

 private:
  void close_entry();
  int fd_ = -1;
  std::filesystem::path path_;
};

struct SweepCounts {
  std::size_t entries = 0;      // entries of ended receptions, removed
  std::size_t extractions = 0;  // extraction folders removed
};

// Removes what receptions that ended without finishing (a kill, a power
// cut) left behind, as their entries in `folder` name it, and the entries.
// A path that is not what the entry says it was (not a folder, a link, a
// name not of ours) is kept.
SweepCounts sweep_interrupted_receives(const std::filesystem::path& folder);

// Whether `name` has the form of an extraction folder's name: ".tmp" and
// six letters or digits.
bool is_extraction_name(std::string_view name);

// A kill point of the test builds: the process ends with SIGKILL here when
// the environment variable `variable` names this step ("step" for its first
// pass, "step:N" for its N-th). Read at every pass: a test sets it in a
// child made by fork. Does nothing in other builds.
void kill_at_step(const char* variable, std::string_view step);

// The receive's kill point, named by RAZ_TEST_SHARE_RECEIVE_KILL_AT.
void receive_step(std::string_view step);

}  // namespace raz::client::share
