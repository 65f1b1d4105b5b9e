// Moving the knowledge base to another folder: the running service is
// stopped, the command-line tool that runs it performs the move ("service
// migrate"), and the application restarts on the new folder.
//
// The move is journaled: before the tool starts, a record of the move
// ("com.raz.desktop-migration" in the configuration folder, beside the
// location record) is written and locked, and the tool inherits the lock and
// ends with the application (a parent-death signal). The lock is thus held
// for exactly as long as a process of the move may still change something.
// A start that finds the record waits for the lock, then settles the move:
// when the location record names the destination the move finished, else
// what it left in the destination is removed, so that the old folder is the
// one served and a retry to the same destination finds it as it was.
#pragma once

#include <chrono>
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
// A start that finds a move whose tool still runs after the wait.
inline constexpr std::string_view kMigrationStillRunning = "数据目录迁移仍在进行，请等它结束后再启动 RAZ";
inline constexpr std::string_view kMigrationJournalUnreadable = "无法读取数据目录迁移记录";
inline constexpr std::string_view kMigrationUndoFailed = "无法清除中断的数据目录迁移留下的文件";
inline constexpr std::string_view kMigrationJournalName = "com.raz.desktop-migration";

// Runs "CLI service migrate --source SOURCE --destination DESTINATION",
// journaled as above, and collects its status and standard error. A tool
// that fails has what it left in the destination removed before this
// returns. Without a configuration folder nothing is run.
base::Result<base::ProcessOutput> migrate_data_folder(const std::filesystem::path& cli,
                                                      const std::filesystem::path& source,
                                                      const std::string& destination);

// At start, before the data directory is resolved: settles a move that an
// ended application left (see above), waiting at most `wait` for its tool.
// No record: nothing to do. A record that cannot be read tells nothing to
// undo and is removed.
base::Result<void> settle_interrupted_migration(const std::filesystem::path& configuration,
                                                std::chrono::milliseconds wait = std::chrono::seconds(10));

// The command. Refused while the environment fixes the data directory and
// while another move holds `stopping`; any failure clears `stopping` again.
// A destination that is not an absolute path is refused before the service
// is stopped.
asio::awaitable<base::Result<void>> migrate_data_directory(std::string directory, std::shared_ptr<AppState> state);

}  // namespace raz::app
