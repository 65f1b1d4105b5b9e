#include "src/shell/migration/migration.h"

#include <chrono>

#include "base/blocking_pool.h"
#include "base/text.h"
#include "client/connection.h"
#include "client/service_process.h"
#include "src/shell/data_directory/data_directory.h"

namespace raz::app {
namespace {

using base::trimmed;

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

base::Result<base::ProcessOutput> migrate_data_folder(const std::filesystem::path& cli,
                                                      const std::filesystem::path& source,
                                                      const std::string& destination) {
  base::Command command;
  command.program = cli.string();
  command.args = {"service", "migrate", "--source", source.string(), "--destination", destination};
  command.in = base::Stdio::pipe;  // closed at once, as the output is collected
  return base::run_process(command);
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
  if (!moved->status.success()) co_return release(base::Error(std::string(kMigrationFailed) + trimmed(moved->err)));
  state->app_handle().restart();
  co_return base::Result<void>{};
}

}  // namespace raz::app
