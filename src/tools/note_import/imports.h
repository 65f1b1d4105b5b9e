// The managed state of the note-import sessions. A session owns its
// temporary working folder, which goes when the session record goes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include <unistd.h>

#include "base/registry.h"

namespace raz::app {

class ImportSession {
 public:
  ImportSession(std::filesystem::path destination, std::optional<std::filesystem::path> notes_folder,
                std::filesystem::path work_folder, int owner_lock = -1)
      : destination(std::move(destination)),
        notes_folder(std::move(notes_folder)),
        work_folder(std::move(work_folder)),
        owner_lock(owner_lock) {}
  ImportSession() = default;
  ~ImportSession() {
    if (!work_folder.empty()) {
      std::error_code ignored;
      std::filesystem::remove_all(work_folder, ignored);
    }
    // Released only once the folder is gone: a start that finds the lock
    // free knows no live session owns what remains.
    if (owner_lock >= 0) ::close(owner_lock);
  }
  ImportSession(const ImportSession&) = delete;
  ImportSession& operator=(const ImportSession&) = delete;

  // The folder that receives the files: the chosen (or default) folder
  // joined with the source's folder name.
  std::filesystem::path destination;
  // Apple Notes sessions only: the canonical Notes container folder.
  std::optional<std::filesystem::path> notes_folder;
  // Holds "notes.sqlite" and "output"; removed with the record.
  std::filesystem::path work_folder;
  bool output_copied = false;
  // The working folder's lock file, held (exclusive) while the session
  // lives.
  int owner_lock = -1;
  // Serialises the file work of this one session (writing into the output
  // folder, the copy into the destination); taken on the blocking pool
  // only, never with the sessions' lock.
  std::mutex files;

  std::filesystem::path output_folder() const { return work_folder / "output"; }
};

struct Imports : base::Registry<std::uint64_t, ImportSession> {
  // Every session still open (the application is ending): their records,
  // and with them their working folders, go.
  void end_all() { take_all(); }
  ~Imports() { end_all(); }
};

}  // namespace raz::app
