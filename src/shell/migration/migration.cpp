#include "src/shell/migration/migration.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <utility>
#include <vector>

#include "base/atomic_file.h"
#include "base/blocking_pool.h"
#include "base/private_folder.h"
#include "base/text.h"
#include "client/connection.h"
#include "client/service_process.h"
#include "src/shell/data_directory/data_directory.h"

namespace raz::app {
namespace {

namespace fs = std::filesystem;
using base::trimmed;

constexpr std::string_view kJournalTag = "raz-move-1";
constexpr std::size_t kJournalMaxBytes = 64 << 10;

// In test builds RAZ_TEST_MIGRATION_KILL_AT names a step at which the
// process kills itself, for the tests of what a start finds afterwards.
void migration_step([[maybe_unused]] std::string_view step) {
#ifdef RAZ_TEST_SEAMS
  const char* at = std::getenv("RAZ_TEST_MIGRATION_KILL_AT");
  if (at && step == at) ::raise(SIGKILL);
#endif
}

// What the journal holds: the folders of the move, and whether the
// destination was there (empty) before it.
struct MoveRecord {
  fs::path source;
  fs::path destination;
  bool destination_existed = false;
};

// Fields ended by NUL bytes, which no path can hold.
std::string journal_text(const MoveRecord& r) {
  std::string text(kJournalTag);
  text.push_back('\0');
  text += r.destination_existed ? "1" : "0";
  text.push_back('\0');
  text += r.source.native();
  text.push_back('\0');
  text += r.destination.native();
  text.push_back('\0');
  return text;
}

std::optional<MoveRecord> parse_journal(std::string_view text) {
  std::vector<std::string_view> fields;
  while (!text.empty()) {
    auto end = text.find('\0');
    if (end == std::string_view::npos) return std::nullopt;
    fields.push_back(text.substr(0, end));
    text.remove_prefix(end + 1);
  }
  if (fields.size() != 4 || fields[0] != kJournalTag || (fields[1] != "0" && fields[1] != "1")) return std::nullopt;
  if (fields[2].empty() || fields[2].front() != '/' || fields[3].empty() || fields[3].front() != '/')
    return std::nullopt;
  return MoveRecord{fs::path(fields[2]), fs::path(fields[3]), fields[1] == "1"};
}

void remove_journal(const fs::path& journal) {
  ::unlink(journal.c_str());
  base::sync_folder(journal.parent_path());
}

// Removes what an unfinished move put into the destination: everything in
// it (it was empty), then the folder itself when the move made it.
base::Result<void> undo_destination(const MoveRecord& r) {
  std::error_code ec;
  auto fail = [](const std::error_code& e) {
    return base::fail(base::Error(std::string(kMigrationUndoFailed)).caused_by(e.message()));
  };
  if (fs::symlink_status(r.destination, ec).type() == fs::file_type::not_found) return {};
  if (fs::is_directory(r.destination, ec)) {
    bool first = true;
    fs::directory_iterator it(r.destination, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
      std::error_code one;
      fs::remove_all(it->path(), one);
      if (one) return fail(one);
      if (std::exchange(first, false)) migration_step("undo_started");
    }
    if (ec && ec != std::errc::no_such_file_or_directory) return fail(ec);
  }
  ec.clear();
  if (!r.destination_existed) fs::remove(r.destination, ec);
  if (ec && ec != std::errc::no_such_file_or_directory) return fail(ec);
  base::sync_folder(r.destination.parent_path());
  return {};
}

// The move's journal, written and locked before the tool starts, when the
// destination is absent or an empty folder (a tool that accepts anything
// else moves into files that are not the move's to remove). Gives the
// locked descriptor, or -1 when nothing was journaled.
base::Result<int> begin_move(const fs::path& journal, MoveRecord& r) {
  std::error_code ec;
  auto status = fs::symlink_status(r.destination, ec);
  if (status.type() == fs::file_type::not_found) {
    r.destination_existed = false;
  } else if (fs::is_directory(r.destination, ec) && fs::is_empty(r.destination, ec) && !ec) {
    r.destination_existed = true;
  } else {
    return -1;
  }
  RAZ_TRY_VOID(base::create_private_directories(journal.parent_path()));
  return base::write_locked_file_atomically(journal, journal_text(r), 0600);
}

// The end of a journaled move: on failure what the tool left is removed
// first, so that a kill in between finds the journal and removes it again.
void end_move(const fs::path& journal, int fd, const MoveRecord& r, bool moved) {
  if (fd < 0) return;
  if (moved) {
    migration_step("tool_ended");
  } else if (auto undone = undo_destination(r); !undone) {
    // The journal stays, so that the next start tries again.
    std::fprintf(stderr, "%s\n", undone.error().to_string().c_str());
    ::close(fd);
    return;
  }
  remove_journal(journal);
  ::close(fd);
}

// Whether the location record names the destination: the tool records it
// as the move's last step.
bool move_finished(const fs::path& configuration, const MoveRecord& r) {
  auto recorded = recorded_data_directory(configuration);
  if (!recorded || !*recorded) return false;
  std::error_code ec;
  if (fs::equivalent(**recorded, r.destination, ec)) return true;
  auto plain = [](const fs::path& p) {
    auto s = p.lexically_normal().native();
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return s;
  };
  return plain(**recorded) == plain(r.destination);
}

// The part of the move that stops the service, under the reconnect lock.
asio::awaitable<base::Result<void>> stop_service(AppState& state) {
  auto guard = co_await state.service().reconnect_lock().lock();
  RAZ_CO_TRY(auto connected, client::connect_service(state.data_directory()));
  if (!connected) co_return base::Result<void>{};
  RAZ_CO_TRY_VOID(client::send_request(*connected, protocol::op::Shutdown{}, std::chrono::seconds(10)));
  RAZ_CO_TRY_VOID(client::wait_for_service_stop(state.data_directory()));
  co_return base::Result<void>{};
}

}  // namespace

base::Result<base::ProcessOutput> migrate_data_folder(const fs::path& cli, const fs::path& source,
                                                      const std::string& destination) {
  auto configuration = configuration_folder();
  if (!configuration) return base::fail(std::string(kNoConfigurationFolder));
  const fs::path journal = *configuration / kMigrationJournalName;
  MoveRecord record{source, fs::path(destination), false};
  // A relative destination (the command refuses it) would name another
  // folder for the undo than for the tool: not journaled.
  int fd = -1;
  if (!destination.empty() && destination.front() == '/') fd = RAZ_TRY(begin_move(journal, record));
  migration_step("journal_written");

  base::Command command;
  command.program = cli.string();
  command.args = {"service", "migrate", "--source", source.string(), "--destination", destination};
  command.in = base::Stdio::pipe;  // closed at once, as the output is collected
  // The tool never outlives the application, and holds the journal's lock
  // for as long as it runs.
  command.die_with_parent = true;
  if (fd >= 0) command.keep_fds = {fd};
  auto child = base::start_process(command);
  if (!child) {
    end_move(journal, fd, record, false);
    return base::fail(child.error());
  }
  migration_step("tool_started");
  auto output = child->collect(std::nullopt);
  end_move(journal, fd, record, output && output->status.success());
  return output;
}

base::Result<void> settle_interrupted_migration(const fs::path& configuration, std::chrono::milliseconds wait) {
  const fs::path journal = configuration / kMigrationJournalName;
  int fd = ::open(journal.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) {
    if (errno == ENOENT || errno == ENOTDIR) return {};
    return base::fail(base::Error(std::string(kMigrationJournalUnreadable)).caused_by(std::strerror(errno)));
  }
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  // The tool holds the lock until it has ended: only then is the state of
  // both folders final.
  const auto deadline = std::chrono::steady_clock::now() + wait;
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK)
      return base::fail(base::Error(std::string(kMigrationJournalUnreadable)).caused_by(std::strerror(errno)));
    if (std::chrono::steady_clock::now() >= deadline) return base::fail(std::string(kMigrationStillRunning));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || st.st_nlink == 0) return {};  // settled meanwhile
  auto text = base::read_file(fd, journal, {.max_bytes = kJournalMaxBytes, .regular_only = true});
  auto record = text ? parse_journal(*text) : std::nullopt;
  if (!record) {
    std::fprintf(stderr, "%s\n", std::string(kMigrationJournalUnreadable).c_str());
    remove_journal(journal);
    return {};
  }
  if (!move_finished(configuration, *record)) {
    if (auto undone = undo_destination(*record); !undone) {
      // The old folder is whole and nothing of the move runs: the start
      // goes on, and the next one tries again.
      std::fprintf(stderr, "%s\n", undone.error().to_string().c_str());
      return {};
    }
  }
  remove_journal(journal);
  return {};
}

asio::awaitable<base::Result<void>> migrate_data_directory(std::string directory, std::shared_ptr<AppState> state) {
  if (data_directory_overridden()) co_return base::fail(std::string(kMigrationOverridden));
  // The tool would read a relative destination against whatever folder the
  // application runs in.
  if (directory.empty() || directory.front() != '/')
    co_return base::fail(std::string(kMigrationNotAbsolute) + directory);
  if (!state->service().pause_requests()) co_return base::fail(std::string(kMigrationBusy));

  auto release = [&](base::Error e) {
    state->service().resume_requests();
    return base::fail(std::move(e));
  };
  if (auto stopped = co_await stop_service(*state); !stopped) co_return release(stopped.error());

  // The job is made in a statement of its own: a capturing lambda written
  // inside the co_await would be destroyed twice by g++ 12.
  // The tool's path is awaited, not waited for: the upkeep may still be
  // choosing it, and a worker of the runtime must not block on that.
  auto tool = state->service().tool_path();
  auto cli_path = co_await std::move(tool);
  auto job = base::run_blocking([cli = std::move(cli_path), source = state->data_directory(), directory] {
    return migrate_data_folder(cli, source, directory);
  });
  auto moved = co_await std::move(job);
  if (!moved) co_return release(moved.error());
  if (!moved->status.success())
    co_return release(base::Error(std::string(kMigrationFailed) + trimmed(base::utf8_lossy(moved->err))));
  state->app_handle().restart();
  co_return base::Result<void>{};
}

}  // namespace raz::app
