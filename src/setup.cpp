#include "src/setup.h"

#include <cstdio>
#include <memory>
#include <system_error>

#include "base/atomic_file.h"
#include "base/blocking_pool.h"
#include "base/private_folder.h"
#include "client/service_client.h"
#include "protocol/wire/operation.h"
#include "src/cli/cli_commands.h"
#include "src/config/import_journal.h"
#include "src/context/app_context.h"
#include "src/dispatcher/relay.h"
#include "src/runtime.h"
#include "src/share/share_commands.h"
#include "src/shell/data_directory/data_directory.h"
#include "src/shell/data_directory/recovery.h"
#include "src/shell/language/language_state.h"
#include "src/shell/migration/migration.h"
#include "src/shell/quick_search/preferences.h"
#include "src/shell/tray/tray.h"
#include "src/tools/note_import/note_import.h"
#include "src/windows.h"

namespace raz::app {

base::Result<void> app_setup(shell::App& app) {
  // First, before the data directory is known: the loop resolves it on
  // every run and keeps going even when setup stops at the dialog.
  runtime().spawn(prune_share_records_loop(), "prune_share_records_loop");
  // A data-folder move that an ended start left is settled first: until its
  // tool has ended, neither folder is known to be the one to serve.
  base::Result<void> settled;
  if (auto config = configuration_folder()) {
    settled = settle_interrupted_migration(*config);
    // After the move's tool has ended: a write of its own that it left
    // still holds its lock until then.
    base::remove_interrupted_writes(*config, {kLocationRecordName, kMigrationJournalName});
  }

  auto data_directory = settled ? resolve_data_directory() : base::fail(settled.error());
  if (!data_directory) {
    shell::Window* main = app.window(kMainWindow);
    if (main) RAZ_TRY_VOID(main->hide());
    show_data_folder_unavailable_dialog(app, data_directory.error().to_string());
    return {};
  }

  // The knowledge base and the settings are this user's alone: the folder
  // is made 0700, and one that an earlier start left open to others is
  // closed.
  if (auto made = base::make_directory_private(*data_directory); !made)
    std::fprintf(stderr, "%s\n", made.error().to_string().c_str());
  base::remove_interrupted_writes(*data_directory, {kPreferencesFileName});
  runtime().spawn(sweep_interrupted_receives(*data_directory), "sweep_interrupted_receives");
  auto quick_search = RAZ_TRY(load_quick_search(app, *data_directory));
  app.manage(quick_search);

  auto database = *data_directory / kDatabaseName;
  std::error_code ec;
  auto database_status = std::filesystem::status(database, ec);
  bool first_run = database_status.type() == std::filesystem::file_type::not_found ||
                   ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory;
  if (ec && !first_run) return base::fail(base::Error(ec.message()).context("无法检查 " + database.string()));

  auto bundled_cli = RAZ_TRY(resource_cli_path(app));
  RAZ_TRY_VOID(create_tray(app));

  auto state = std::make_shared<AppState>(app, *data_directory);
  auto language = std::make_shared<LanguageState>();
  shell::App* handle = &app;
  state->interface_events().on_language(
      [handle, language](const std::string& code) { rebuild_tray_menu(*handle, *language, code); });
  app.manage(state);

  // Keep the installed command-line tool and agent skills in step with this
  // build, then choose which copy of the tool runs the service: on the
  // blocking pool, once the first page is there. Reading the installed and
  // the bundled tool whole (tens of megabytes), and the service's start
  // that waits for the choice, would otherwise share the disk and the
  // processors with the window's first picture. A failure is kept as text
  // for the interface and never stops the start; a relay that must start
  // the service waits for the choice.
  // The home is read here, on the main thread, as every start-up input is.
  app.after_first_page([state, home = home_folder(), bundled = std::move(bundled_cli)]() mutable {
    runtime().spawn(run_startup_upkeep(state, std::move(home), std::move(bundled)), "run_startup_upkeep");
  });

  runtime().spawn(startup_task(state, first_run), "startup_task");
  // Note imports a kill cut short: their copies are undone or finished.
  runtime().spawn(recover_note_imports_at_start(state), "recover_note_imports_at_start");
  runtime().spawn(client::run_event_relay(state->service()), "run_event_relay");
  return {};
}

asio::awaitable<void> startup_task(std::shared_ptr<AppState> state, bool first_run) {
  // Awaitables are named before they are awaited: this compiler destroys
  // some temporaries of an awaited expression twice.
  // Sent to have the service running: its reply is not read.
  auto asking = tell(state, protocol::op::GetSettings{});
  auto settings = co_await std::move(asking);
  if (!settings) {
    std::fprintf(stderr, "%s%s\n", std::string(kStartupConnectFailed).c_str(), settings.error().to_string().c_str());
    co_return;
  }
  // A settings import that did not end is finished now, or the user is
  // told what it applied.
  auto resume = config::resume_interrupted_import(state);
  (void)co_await std::move(resume);
  if (!first_run) co_return;
  shell::App& app = state->app_handle();
  // The folder is looked up and made on the blocking pool: file work.
  auto making = base::run_blocking([]() -> base::Result<std::filesystem::path> {
    auto documents = documents_folder();
    if (!documents) return base::fail(std::string(kNoDocumentsFolder));
    auto clippings = *documents / "raz-zodu" / "clippings";
    std::error_code ec;
    std::filesystem::create_directories(clippings, ec);
    if (ec) return base::fail(ec.message());
    return clippings;
  });
  auto clippings = co_await std::move(making);
  if (!clippings) {
    report_app_error(app, clippings.error().to_string());
    co_return;
  }
  protocol::op::AddRoot add;
  add.path = clippings->string();
  // Only a refusal counts: whatever success the service answers is
  // discarded.
  auto adding = tell(state, std::move(add));
  auto added = co_await std::move(adding);
  if (!added) report_app_error(app, added.error().to_string());
}

}  // namespace raz::app
