// Moving the knowledge base to another folder: the running service is
// stopped, the command-line tool that runs it performs the move ("service
// migrate"), and the application restarts on the new folder.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "base/asio.h"
#include "base/error.h"
#include "base/process.h"
#include "src/app_state.h"

namespace raz::app {

inline constexpr std::string_view kMigrationOverridden =
    "数据位置由环境变量指定，请移除 RAZ_DATA_DIR / RAZ_DESKTOP_DATA_DIR 后重启再调整";
inline constexpr std::string_view kMigrationBusy = "RAZ 正在退出或迁移数据";
inline constexpr std::string_view kMigrationFailed = "迁移失败：";
inline constexpr std::string_view kMigrationNotAbsolute = "迁移目标必须是完整路径：";

// Runs "CLI service migrate --source SOURCE --destination DESTINATION" and
// collects its status and standard error.
base::Result<base::ProcessOutput> migrate_data_folder(const std::filesystem::path& cli,
                                                      const std::filesystem::path& source,
                                                      const std::string& destination);

// The command. Refused while the environment fixes the data directory and
// while another move holds `stopping`; any failure clears `stopping` again.
// A destination that is not an absolute path is refused before the service
// is stopped.
asio::awaitable<base::Result<void>> migrate_data_directory(std::string directory, std::shared_ptr<AppState> state);

}  // namespace raz::app
