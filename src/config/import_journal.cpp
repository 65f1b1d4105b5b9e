#include "src/config/import_journal.h"

#include <signal.h>
#include <unistd.h>

#include <sys/stat.h>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <set>

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>

#include "base/atomic_file.h"
#include "base/blocking_pool.h"
#include "protocol/wire/operation.h"
#include "src/config/backup_commands.h"
#include "src/config/backup_file.h"
#include "src/config/import_steps.h"
#include "src/config/sites.h"
#include "src/dispatcher/relay.h"
#include "src/shell/quick_search/preferences.h"
#include "src/windows.h"

namespace raz::app::config {

namespace fs = std::filesystem;

namespace {

// A record holds one backup (at most a backup file's size) and the plan's
// roots, which that backup bounds in turn.
constexpr size_t kMaxJournalBytes = 4 * kMaxFileSize;

// Writes the record on the blocking pool, from the record itself: the
// caller waits, so nothing changes it meanwhile, and a copy of a large one
// would hold the worker.
asio::awaitable<base::Result<void>> record(const std::shared_ptr<AppState>& state,
                                           const std::shared_ptr<ImportJournal>& journal) {
  auto dir = state->data_directory();
  auto job = base::run_blocking([dir, journal] { return write_journal(dir, *journal); });
  co_return co_await std::move(job);
}

std::vector<std::string> root_paths(const std::vector<protocol::Root>& roots) {
  std::vector<std::string> out;
  out.reserve(roots.size());
  for (const auto& r : roots) out.push_back(r.path);
  return out;
}

}  // namespace

fs::path journal_path(const fs::path& data_directory) { return data_directory / kJournalName; }

base::Result<void> write_journal(const fs::path& data_directory, const ImportJournal& journal) {
  std::string text = RAZ_TRY(protocol::write_json(journal));
  auto written = base::write_file_atomically(journal_path(data_directory), text, 0600);
  // The record may hold keys: the copy in memory goes with it.
  std::fill(text.begin(), text.end(), '\0');
  return written;
}

base::Result<ImportJournal> parse_journal(std::string_view text) {
  return protocol::read_json<ImportJournal>(text, protocol::ReadPath::text);
}

base::Result<std::optional<ImportJournal>> read_journal(const fs::path& data_directory) {
  fs::path path = journal_path(data_directory);
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return std::optional<ImportJournal>{};
    return base::fail(base::Error(std::string(kJournalUnreadable)).caused_by(std::strerror(errno)));
  }
  auto text = base::read_regular_file(path, kMaxJournalBytes);
  if (!text) return base::fail(text.error().context(std::string(kJournalUnreadable)));
  auto journal = parse_journal(*text);
  std::fill(text->begin(), text->end(), '\0');
  if (!journal) return base::fail(journal.error().context(std::string(kJournalUnreadable)));
  return std::optional<ImportJournal>(std::move(*journal));
}

void remove_journal(const fs::path& data_directory) {
  ::unlink(journal_path(data_directory).c_str());
  base::remove_interrupted_writes(data_directory, {kJournalName});
}

std::string applied_summary(const ImportJournal& journal) {
  std::vector<std::string> parts;
  if (journal.settings_saved) parts.emplace_back("设置与密钥");
  if (journal.quick_applied) parts.emplace_back("快捷搜索设置");
  if (journal.roots_added) parts.emplace_back("文件夹");
  if (parts.empty()) return std::string(kImportNothingApplied);
  std::string out(kImportApplied);
  for (size_t i = 0; i < parts.size(); ++i) out += (i ? "、" : "") + parts[i];
  return out;
}

void kill_point([[maybe_unused]] std::string_view step) {
#ifdef RAZ_TEST_SEAMS
  const char* at = std::getenv("RAZ_TEST_IMPORT_KILL_AFTER");
  if (at && step == at) ::kill(::getpid(), SIGKILL);
#endif
}

asio::awaitable<base::Result<void>> run_journal(std::shared_ptr<AppState> state,
                                                std::shared_ptr<ImportJournal> shared) {
  ImportJournal& journal = *shared;
  Backup& backup = journal.backup;
  if (!journal.settings_saved) {
    // The keys go into the request, not a copy of them: the record on disk
    // keeps them until the save is marked, and a failure ends the import.
    protocol::op::SaveSettings save{backup.settings, std::move(backup.answer), std::move(backup.vux),
                                    std::move(backup.mineru), std::move(backup.mcp)};
    RAZ_CO_TRY_VOID(tell(state, std::move(save)));
    kill_point("settings");
    journal.settings_saved = true;
    // Saved: the record need not keep the keys any longer.
    backup.answer.clear();
    backup.vux.clear();
    backup.mineru.clear();
    backup.mcp.clear();
    RAZ_CO_TRY_VOID(record(state, shared));
  }
  if (!journal.quick_applied) {
    // Carried out on the main thread, which the caller waits for (and the
    // preferences file is written): from the blocking pool, never a worker
    // of the runtime.
    shell::App* app = &state->app_handle();
    auto apply = base::run_blocking(
        [app, quick = backup.quick]() mutable { return apply_quick_search_preferences(*app, std::move(quick)); });
    RAZ_CO_TRY_VOID(std::move(apply));
    kill_point("quick");
    journal.quick_applied = true;
    RAZ_CO_TRY_VOID(record(state, shared));
  }
  if (!journal.roots_added) {
    // The roots registered now, so that a root added before an interruption
    // is not added twice.
    RAZ_CO_TRY(auto registered, fetch_current_roots(state));
    // The plan is read where it lies, on the blocking pool, while this
    // task waits.
    auto paths = std::make_shared<std::vector<protocol::Root>>(std::move(registered));
    auto decide = base::run_blocking([shared, paths] { return roots_to_register(shared->roots, root_paths(*paths)); });
    RAZ_CO_TRY(auto requests, std::move(decide));
    for (size_t i = 0; i < requests.size(); ++i) {
      // Each request is an operation of its own kind: its reply is not read.
      RAZ_CO_TRY_VOID(relay(state, std::move(requests[i])));
      if (i == 0) kill_point("root");
    }
    kill_point("roots");
    journal.roots_added = true;
    RAZ_CO_TRY_VOID(record(state, shared));
  }
  // Opening the database reads and may create its file.
  auto opening = base::run_blocking([state] { return open_site_store("main", *state); });
  RAZ_CO_TRY(auto store, std::move(opening));
  auto sites = std::make_shared<std::vector<SiteRecord>>(std::move(backup.sites));
  auto db = std::shared_ptr<SiteStore>(std::move(store));
  auto insert = base::run_blocking([db, sites] { return insert_new_sites(*db, std::move(*sites)); });
  RAZ_CO_TRY_VOID(std::move(insert));
  kill_point("sites");
  auto dir = state->data_directory();
  auto remove = base::run_blocking([dir] { remove_journal(dir); });
  co_await std::move(remove);
  co_return base::Result<void>{};
}

namespace {
std::atomic<bool> g_import_running{false};
}  // namespace

ImportTurn::~ImportTurn() {
  if (held_) g_import_running.store(false);
}

std::optional<ImportTurn> ImportTurn::try_take() {
  bool expected = false;
  if (!g_import_running.compare_exchange_strong(expected, true)) return std::nullopt;
  return ImportTurn();
}

asio::awaitable<ImportTurn> ImportTurn::take() {
  // A resume ends when the service has answered its few steps: waiting in
  // short sleeps costs nothing meanwhile.
  asio::steady_timer timer(co_await asio::this_coro::executor);
  for (;;) {
    if (auto turn = try_take()) co_return std::move(*turn);
    timer.expires_after(std::chrono::milliseconds(20));
    co_await timer.async_wait(asio::use_awaitable);
  }
}

asio::awaitable<Resumed> resume_interrupted_import(std::shared_ptr<AppState> state) {
  // An import running now in this process finishes its own record.
  auto turn = ImportTurn::try_take();
  if (!turn) co_return Resumed{};
  auto dir = state->data_directory();
  // What a killed export left beside the file the user chose goes first.
  auto exports = base::run_blocking([dir] { return remove_interrupted_exports(dir); });
  (void)co_await std::move(exports);
  auto read = base::run_blocking([dir] { return read_journal(dir); });
  auto found = co_await std::move(read);
  Resumed out;
  if (!found) {
    // Left in place, as every state file that does not read.
    out.found = true;
    out.failure = found.error().to_string();
    report_app_error(state->app_handle(), *out.failure);
    co_return out;
  }
  if (!*found) {
    // A kill while the first record was written leaves its temporary file
    // (it holds the backup's keys) and no record.
    auto remove = base::run_blocking([dir] { remove_journal(dir); });
    co_await std::move(remove);
    co_return out;
  }
  out.found = true;
  auto journal = std::make_shared<ImportJournal>(std::move(**found));
  auto run = run_journal(state, journal);
  auto finished = co_await std::move(run);
  if (finished) co_return out;
  std::string summary = applied_summary(*journal);
  // Told once: the steps that were applied stay applied, as after any
  // import that fails part-way.
  out.failure = std::string(kImportUnfinished) + finished.error().to_string() + "。" + summary;
  auto remove = base::run_blocking([dir] { remove_journal(dir); });
  co_await std::move(remove);
  report_app_error(state->app_handle(), *out.failure);
  co_return out;
}

}  // namespace raz::app::config
