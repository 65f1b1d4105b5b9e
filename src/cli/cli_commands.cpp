#include "src/cli/cli_commands.h"

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "base/blocking_pool.h"
#include "cli/install.h"
#include "cli/skills.h"
#include "client/endpoint.h"
#include "protocol/wire/operation.h"
#include "src/dispatcher/relay.h"
#include "src/shell/data_directory/data_directory.h"

namespace raz::app {

namespace fs = std::filesystem;
namespace op = protocol::op;

namespace {

// Installs and removals run one at a time, whichever integration they
// touch: two jobs on the same files would race on their receipts.
std::mutex& install_jobs() {
  static std::mutex m;
  return m;
}

base::Result<fs::path> home() {
  auto h = home_folder();
  if (!h) return base::fail(std::string(cli::kNoHome));
  return *h;
}

base::Result<cli::InstallationState> tool_state(const fs::path& home_dir) {
  auto data = RAZ_TRY(resolve_data_directory());
  auto path = RAZ_TRY(cli::cli_install_path(home_dir, data));
  return cli::installation_state("cli", path);
}

base::Result<std::vector<cli::InstallationState>> installations() {
  auto home_dir = RAZ_TRY(home());
  std::vector<cli::InstallationState> all;
  all.push_back(RAZ_TRY(tool_state(home_dir)));
  for (auto harness : cli::kHarnesses) {
    auto skill = RAZ_TRY(cli::skill_file_path(home_dir, harness));
    all.push_back(RAZ_TRY(cli::installation_state(std::string(harness), skill)));
  }
  return all;
}

base::Result<uint16_t> service_port(const fs::path& data_directory) {
  auto text = RAZ_TRY(client::read_endpoint_file(data_directory));
  if (!text) {
    return base::fail(cli::os_error_text(ENOENT, data_directory / client::kEndpointFile));
  }
  auto endpoint = RAZ_TRY(client::read_endpoint(*text));
  return endpoint.port;
}

// What the blocking job of an install does.
base::Result<std::string> install_job(const std::string& target, bool uninstall, const fs::path& home_dir,
                                      const fs::path& bundled, std::shared_ptr<AppState> state) {
  std::lock_guard lock(install_jobs());
  const std::string_view verb = uninstall ? kRemovedVerb : kInstalledVerb;
  if (target == "cli") {
    auto data = RAZ_TRY(resolve_data_directory());
    auto current = RAZ_TRY(cli::cli_install_path(home_dir, data));
    if (uninstall) {
      auto removed = RAZ_TRY(cli::uninstall_cli(home_dir, data, current));
      state->set_install_error(std::nullopt);
      return fmt::format("{}：{}", verb, cli::path_text(removed));
    }
    auto installed = RAZ_TRY(cli::install_cli(home_dir, bundled, data, current, false));
    state->set_install_error(std::nullopt);
    return fmt::format("{}：{}{}", verb, cli::path_text(installed), kCliInstalledTail);
  }
  auto skill = RAZ_TRY(cli::install_skill(home_dir, target, uninstall));
  return fmt::format(fmt::runtime(kSkillDone), verb, cli::path_text(skill));
}

}  // namespace

asio::awaitable<base::Result<CliSettings>> get_cli_settings(std::shared_ptr<AppState> state) {
  // The start-up upkeep installs or refreshes the tool and the skills, then
  // chooses the tool: what is installed, and the upkeep's message, are
  // read once it has.
  auto upkeep = state->service().tool_path();
  (void)co_await std::move(upkeep);
  // What is installed is read from the files (an installed tool is compared
  // with the bundled one): on the blocking pool.
  auto read_installations = [] { return installations(); };
  RAZ_CO_TRY(auto states, base::run_blocking(read_installations));
  // The payload is read as the switch; one that does not fit gives the
  // reader's text.
  RAZ_CO_TRY(protocol::Access access, ask_payload(state, op::GetAccess{}));
  auto read_port = [folder = fs::path(state->data_directory())] { return service_port(folder); };
  RAZ_CO_TRY(auto port, base::run_blocking(std::move(read_port)));
  CliSettings settings;
  settings.access = std::move(access);
  settings.installations = std::move(states);
  settings.install_error = state->install_error();
  settings.skill_url = fmt::format(fmt::runtime(kSkillUrl), port);
  co_return settings;
}

asio::awaitable<base::Result<protocol::RawJson>> save_cli_settings(protocol::Access access,
                                                                   std::shared_ptr<AppState> state) {
  auto job = relay(std::move(state), op::SetAccess{std::move(access)});
  co_return co_await std::move(job);
}

asio::awaitable<base::Result<std::string>> install_cli_integration(std::string target, bool uninstall,
                                                                   std::shared_ptr<AppState> state) {
  RAZ_CO_CHECK(auto home_dir, home());
  RAZ_CO_CHECK(auto bundled, resource_cli_path(state->app_handle()));
  auto job = [target = std::move(target), uninstall, home_dir = std::move(home_dir), bundled = std::move(bundled),
              state] { return install_job(target, uninstall, home_dir, bundled, state); };
  auto done = co_await base::run_blocking(std::move(job));
  co_return done;
}

asio::awaitable<base::Result<std::optional<std::string>>> download_cli_skill(std::string title,
                                                                             std::shared_ptr<AppState> state) {
  shell::App* app = &state->app_handle();
  auto job = [title = std::move(title), app] {
    auto pick = [app](const std::string& dialog_title) {
      shell::FileDialog dialog;
      dialog.title = dialog_title;
      dialog.parent_window = "main";
      return app->pick_folder_blocking(std::move(dialog));
    };
    return cli::export_skill_folder(title, pick);
  };
  auto done = co_await base::run_blocking(std::move(job));
  co_return done;
}

asio::awaitable<base::Result<std::string>> test_cli_connection(std::shared_ptr<AppState> state) {
  // The service's identity is shown as it wrote it, indented.
  RAZ_CO_TRY(protocol::RawJson reply, relay(std::move(state), op::Info{}));
  protocol::json::Writer pretty(true);
  pretty.raw(reply.text);
  co_return std::string(kServiceConnected) + pretty.take();
}

#ifdef RAZ_TEST_SEAMS
namespace {

// Test builds only: the upkeep waits while the file that
// RAZ_TEST_UPKEEP_HOLD names exists (a minute at most), so that a test can
// hold it while the windows come up and commands are asked for.
void hold_upkeep_for_tests() {
  const char* hold = std::getenv("RAZ_TEST_UPKEEP_HOLD");
  if (!hold || !*hold) return;
  const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  std::error_code ec;
  while (fs::exists(hold, ec) && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

}  // namespace
#endif

StartupTool startup_upkeep_and_choice(std::optional<fs::path> home, const fs::path& data_directory,
                                      const fs::path& bundled) {
#ifdef RAZ_TEST_SEAMS
  hold_upkeep_for_tests();
#endif
  std::lock_guard lock(install_jobs());
  auto outcome = cli::startup_upkeep_outcome(cli::UpkeepInputs{std::move(home), bundled, data_directory});
  StartupTool tool;
  tool.cli_path = outcome.installed_tool ? std::move(*outcome.installed_tool) : bundled;
  tool.install_error = std::move(outcome.message);
  return tool;
}

asio::awaitable<void> run_startup_upkeep(std::shared_ptr<AppState> state, std::optional<fs::path> home,
                                         fs::path bundled) {
  auto job = [home, data = fs::path(state->data_directory()), bundled] {
    return startup_upkeep_and_choice(home, data, bundled);
  };
  auto done = co_await base::run_blocking(std::move(job));
  if (!done) {
    state->upkeep_ended(done.error().to_string(), std::move(bundled));
    co_return;
  }
  state->upkeep_ended(std::move(done->install_error), std::move(done->cli_path));
}

}  // namespace raz::app
