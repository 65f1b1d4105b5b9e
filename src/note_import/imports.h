// The managed state of the note-import sessions. A session owns its
// temporary working folder, which goes when the session record goes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

namespace raz::app {

class ImportSession {
 public:
  ImportSession(std::filesystem::path destination, std::optional<std::filesystem::path> notes_folder,
                std::filesystem::path work_folder)
      : destination(std::move(destination)), notes_folder(std::move(notes_folder)),
        work_folder(std::move(work_folder)) {}
  ImportSession() = default;
  ~ImportSession() {
    if (work_folder.empty()) return;
    std::error_code ignored;
    std::filesystem::remove_all(work_folder, ignored);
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

  std::filesystem::path output_folder() const { return work_folder / "output"; }
};

struct Imports {
  std::mutex mutex;
  std::map<std::uint64_t, std::shared_ptr<ImportSession>> sessions;
};

}  // namespace raz::app
