// The interface's commands for the command-line tool: the state of every
// integration and of command-line access, the access switch, installing or
// removing the tool or a harness's skill, saving a copy of the skill, and
// the connection test. Also the start-up upkeep as setup runs it.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/asio.h"
#include "base/error.h"
#include "cli/receipt.h"
#include "protocol/codec.h"
#include "protocol/settings/shared_records.h"
#include "shell/shell.h"
#include "src/app_state.h"

namespace raz::app {

inline constexpr std::string_view kSkillUrl = "http://127.0.0.1:{}/raz-zodu.md";
inline constexpr std::string_view kInstalledVerb = "已安装";
inline constexpr std::string_view kRemovedVerb = "已卸载";
inline constexpr std::string_view kCliInstalledTail = "。终端路径已自动配置，请新开终端运行 raz。";
inline constexpr std::string_view kSkillDone = "{}：{}。请重新启动对应 Harness。";
inline constexpr std::string_view kServiceConnected = "RAZ 服务已连接\n";

struct CliSettings {
  protocol::Access access;
  std::vector<cli::InstallationState> installations;
  std::optional<std::string> install_error;
  std::string skill_url;
};

asio::awaitable<base::Result<CliSettings>> get_cli_settings(std::shared_ptr<AppState> state);
asio::awaitable<base::Result<protocol::RawJson>> save_cli_settings(protocol::Access access,
                                                                   std::shared_ptr<AppState> state);
asio::awaitable<base::Result<std::string>> install_cli_integration(std::string target, bool uninstall,
                                                                   std::shared_ptr<AppState> state);
asio::awaitable<base::Result<std::optional<std::string>>> download_cli_skill(std::string title,
                                                                             std::shared_ptr<AppState> state);
asio::awaitable<base::Result<std::string>> test_cli_connection(std::shared_ptr<AppState> state);

// What the start-up upkeep ends with: its message (or none) and the tool
// that runs the service: the installed copy when the upkeep left no message
// and the copy is ours and unchanged, else the bundled tool.
struct StartupTool {
  std::optional<std::string> install_error;
  std::filesystem::path cli_path;
};
// The upkeep and the choice, blocking (each copy of the tool is read at
// most once); one at a time with the interface's installs. The home and
// the data directory are the ones setup found.
StartupTool startup_upkeep_and_choice(std::optional<std::filesystem::path> home,
                                      const std::filesystem::path& data_directory,
                                      const std::filesystem::path& bundled);
// Setup's step, started while the windows come up: the upkeep and the
// choice on the blocking pool, then AppState::upkeep_ended. Whatever
// happens the state learns a tool (the bundled one as the fallback), so
// that no relay waits for good.
asio::awaitable<void> run_startup_upkeep(std::shared_ptr<AppState> state, std::optional<std::filesystem::path> home,
                                         std::filesystem::path bundled);

}  // namespace raz::app

namespace raz::protocol {
template <>
struct RecordDef<app::CliSettings> {
  static constexpr std::string_view expecting = "struct CliSettings";
  static constexpr auto fields = std::tuple{
      required("access", &app::CliSettings::access),
      required("installations", &app::CliSettings::installations),
      default_none("install_error", &app::CliSettings::install_error),
      required("skill_url", &app::CliSettings::skill_url),
  };
};
}  // namespace raz::protocol
