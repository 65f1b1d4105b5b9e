// The managed state of the note-import sessions. A session owns its
// temporary working folder, which goes when the session is removed; the
// note-import commands fill in `ImportSession`.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

namespace raz::app {

class ImportSession;

struct Imports {
  std::mutex mutex;
  std::map<std::uint64_t, std::shared_ptr<ImportSession>> sessions;
};

}  // namespace raz::app
