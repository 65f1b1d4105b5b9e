// `service recover` and `service migrate`: make a folder the data directory
// (creating or checking its database), or copy a data directory to a new
// folder and verify the copy. Both record the folder in the desktop's
// location record, which is where the desktop looks after its restart.
#pragma once

#include <filesystem>

#include "base/error.h"
#include "standin/knobs.h"

namespace raz::standin {

// The user's data folder: $XDG_DATA_HOME when absolute, else ~/.local/share.
base::Result<std::filesystem::path> user_data_home();

// The location record: $XDG_DATA_HOME (else ~/.local/share) joined with
// "com.raz.desktop-location.json".
base::Result<std::filesystem::path> location_record_path();

base::Result<void> recover(const std::filesystem::path& dir);
// The copy is verified before the folder is recorded; the source's
// instance lock is held until then, so that no service starts on the source
// while the move may still finish.
base::Result<void> migrate(const std::filesystem::path& source, const std::filesystem::path& destination,
                           const Knobs& knobs = {});

}  // namespace raz::standin
