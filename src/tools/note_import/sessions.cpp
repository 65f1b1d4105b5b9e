// Opening and closing import sessions, the destination chooser and the
// path rule for every relative path the interface names.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>

#include "base/blocking_pool.h"
#include "base/text.h"
#include "src/app_state.h"
#include "src/shell/data_directory/data_directory.h"
#include "src/tools/note_import/note_import.h"

namespace raz::app {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kNoDocumentsFolder = "无法获取用户目录";

struct Source {
  std::string_view name;
  std::string_view folder;
};
constexpr Source kSources[] = {
    {"notion", "Notion"}, {"evernote", "Evernote"}, {"keep", "Google Keep"}, {"apple", "Apple Notes"}};

std::atomic<std::uint64_t> last_session_id{0};

struct WorkFolder {
  fs::path path;
  int owner_lock = -1;
};

// A new working folder with its owner's lock file, locked: a later start
// removes only folders whose lock is free.
base::Result<WorkFolder> make_work_folder() {
  std::error_code ec;
  fs::path temp = fs::temp_directory_path(ec);
  if (ec) return base::fail(ec.message());
  std::string pattern = (temp / (std::string(kWorkFolderPrefix) + "XXXXXX")).string();
  if (!::mkdtemp(pattern.data())) return base::fail(std::strerror(errno));
  WorkFolder made{fs::path(pattern)};
  made.owner_lock = ::open((made.path / kOwnerLockName).c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (made.owner_lock < 0 || ::flock(made.owner_lock, LOCK_EX | LOCK_NB) != 0) {
    int e = errno;
    if (made.owner_lock >= 0) ::close(made.owner_lock);
    fs::remove_all(made.path, ec);
    return base::fail(std::strerror(e));
  }
  return made;
}

}  // namespace

std::optional<std::string_view> import_folder_name(std::string_view source) {
  for (const auto& s : kSources)
    if (s.name == source) return s.folder;
  return std::nullopt;
}

base::Result<fs::path> default_import_destination() {
  auto documents = documents_folder();
  if (!documents) return base::fail(std::string(kNoDocumentsFolder));
  return *documents / "raz-zodu" / "notes";
}

std::uint64_t next_session_id() {
  auto now = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
                 .count();
  std::uint64_t candidate = now > 0 ? static_cast<std::uint64_t>(now) : 0;
  std::uint64_t last = last_session_id.load();
  // Two sessions made in one microsecond still get two identifiers.
  while (true) {
    std::uint64_t next = std::max(candidate, last + 1);
    if (last_session_id.compare_exchange_weak(last, next)) return next;
  }
}

asio::awaitable<base::Result<PreparedImport>> prepare_note_import(std::string source,
                                                                  std::optional<std::string> destination,
                                                                  std::optional<std::string> apple_path,
                                                                  std::shared_ptr<Imports> imports) {
  auto folder_name = import_folder_name(source);
  if (!folder_name) co_return base::fail(std::string(kUnknownImportSource));
  fs::path base;
  if (destination) {
    base = *destination;
  } else {
    RAZ_CO_CHECK(base, default_import_destination());
  }
  // The folder, the Notes copy and its listing are file work: they run on
  // the blocking pool.
  struct Made {
    std::shared_ptr<ImportSession> session;
    protocol::RawJson folders;
  };
  auto job = [dest = base / std::string(*folder_name), apple = source == "apple",
              apple_path = std::move(apple_path)]() -> base::Result<Made> {
    auto work = RAZ_TRY(make_work_folder());
    // From here on the record owns the folder: a failure drops it, and
    // the folder with it.
    Made made{std::make_shared<ImportSession>(dest, std::nullopt, work.path, work.owner_lock)};
    made.folders.text = "[]";
    if (apple) {
      auto copied = RAZ_TRY(copy_apple_notes(work.path, apple_path));
      made.folders = std::move(copied.folders);
      made.session->notes_folder = std::move(copied.container);
    }
    return made;
  };
  RAZ_CO_TRY(Made made, base::run_blocking(std::move(job)));
  auto session = std::move(made.session);
  PreparedImport reply;
  reply.folders = std::move(made.folders);
  reply.session = next_session_id();
  reply.destination = base::utf8_lossy(session->destination.string());
  imports->insert(reply.session, std::move(session));
  co_return reply;
}

base::Result<std::shared_ptr<ImportSession>> find_session(Imports& imports, std::uint64_t id) {
  auto found = imports.find(id);
  if (!found) return base::fail(std::string(kImportClosed));
  return found;
}

base::Result<void> close_note_import(std::uint64_t session, std::shared_ptr<Imports> imports) {
  // The working folder goes after the lock is released (or, when a job of
  // the session still runs, once that job ends).
  imports->take(session);
  return {};
}

asio::awaitable<base::Result<std::optional<std::string>>> choose_note_import_folder(std::shared_ptr<AppState> state) {
  shell::App* app = &state->app_handle();
  auto job = [app]() -> base::Result<std::optional<std::string>> {
    auto chosen = RAZ_TRY(app->pick_folder_blocking(shell::FileDialog{}));
    if (!chosen) return std::optional<std::string>{};
    return std::optional<std::string>(base::utf8_lossy(chosen->string()));
  };
  auto done = co_await base::run_blocking(std::move(job));
  co_return done;
}

base::Result<void> open_full_disk_access() {
  // Linux has no privacy pane that grants such access: reading the Notes
  // database takes only the file's own permissions.
  return base::fail(std::string(kNoFullDiskAccess));
}

}  // namespace raz::app
