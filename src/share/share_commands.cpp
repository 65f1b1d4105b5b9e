/*
 * Prepares share packages and keeps them in Shares until they are closed, and reads and writes the
 * share settings and history in the data directory. The directory is resolved anew on each call,
 * so no path is cached here. Building, sweeping and the periodic pruning run on the blocking pool,
 * while the settings, clipboard and history commands do their file work on the caller's thread.
 */
#include "src/share/share_commands.h"

#include <chrono>
#include <cstdio>

#include "base/blocking_pool.h"
#include "base/timer.h"
#include "client/share/receive_journal.h"
#include "src/shell/data_directory/data_directory.h"

namespace raz::app {

namespace share = client::share;

asio::awaitable<base::Result<PreparedSummary>> prepare_share(std::string path, std::shared_ptr<Shares> shares) {
  // The package's folder is journaled with the receptions, so that the
  // next start removes the folder of a build or a prepared package that a
  // kill left behind.
  std::optional<std::filesystem::path> journal;
  // Without a data directory the journal stays empty and the package is still built.
  if (auto dir = resolve_data_directory()) journal = *dir / share::kReceiveJournalFolder;
  auto job = base::run_blocking([path, journal] { return share::build_share_package(path, journal); });
  RAZ_CO_TRY(auto built, std::move(job));
  auto record = std::make_shared<PreparedShare>(std::move(built));
  PreparedSummary summary{
      record->id, record->name, record->markdown_count, record->image_count, record->removed_nul_count, record->size};
  std::string id = record->id;
  // The summary and the id were copied out beforehand, because record is given away here.
  shares->insert(std::move(id), std::move(record));
  co_return summary;
}

base::Result<share::ShareSettings> get_share_settings() {
  auto dir = RAZ_TRY(resolve_data_directory());
  return share::load_share_settings(dir);
}

base::Result<void> save_share_settings(share::ShareSettings settings) {
  // The empty check comes first, since front() on an empty string is undefined. "share" is refused
  // and "/in" passes; whether the folder exists is not checked.
  if (settings.directory.empty() || settings.directory.front() != '/')
    return base::fail(std::string(share::kNeedFullDirectory));
  auto dir = RAZ_TRY(resolve_data_directory());
  return share::save_share_settings_file(dir, settings);
}

base::Result<std::optional<std::string>> share_clipboard(shell::App& app) {
  auto dir = RAZ_TRY(resolve_data_directory());
  return share::clipboard_share_code(dir, [&app] { return app.read_clipboard_text(); });
}

base::Result<std::vector<share::ShareHistoryEntry>> get_share_history() {
  auto dir = RAZ_TRY(resolve_data_directory());
  return share::ShareHistory(dir).load();
}

asio::awaitable<void> sweep_interrupted_receives(std::filesystem::path data_directory) {
  auto job = base::run_blocking(
      [folder = data_directory / share::kReceiveJournalFolder] { share::sweep_interrupted_receives(folder); });
  (void)co_await std::move(job);
}

asio::awaitable<void> prune_share_records_loop() {
  // Loading the history prunes it: file work, on the blocking pool.
  auto prune = []() -> base::Result<std::vector<share::ShareHistoryEntry>> {
    // Resolved in each round, so a directory that was unavailable at start is picked up later.
    auto dir = resolve_data_directory();
    if (!dir) return base::unexpected(dir.error());
    return share::ShareHistory(*dir).load();
  };
  while (true) {
    auto job = base::run_blocking(prune);
    auto pruned = co_await std::move(job);
    if (!pruned)
      std::fprintf(stderr, "%s%s\n", std::string(share::kPruneFailed).c_str(), pruned.error().to_string().c_str());
    // The wait starts after the round has ended, so two rounds never overlap, and a failed round
    // is simply tried again.
    co_await base::sleep_for(std::chrono::seconds(30));
  }
}

base::Result<void> close_share(std::string id, std::shared_ptr<Shares> shares) {
  // The package goes (if this was its last reference) outside the lock.
  shares->take(id);
  return {};
}

}  // namespace raz::app
