// The two commands of the settings backup: exporting the whole
// configuration to a file chosen in the save dialog, and importing such a
// file in up to three calls (does it need a password, what does it hold,
// apply it with the folders the user chose).
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/asio.h"
#include "base/error.h"
#include "protocol/codec.h"
#include "protocol/settings/settings.h"
#include "protocol/settings/shared_records.h"
#include "src/app_state.h"
#include "src/config/backup_record.h"
#include "src/dispatcher/arguments.h"
#include "src/dispatcher/relay.h"

namespace raz::app::config {

// The export's key store that cannot be read: the file and, as its cause,
// the system's or the JSON reader's text.
inline constexpr std::string_view kKeyStoreUnreadable = "无法读取本地密钥文件 credentials.json";
inline constexpr std::string_view kSelectionChanged = "配置文件已更改，请重新选择";
inline constexpr std::string_view kPathUnavailable = "路径不可用：";
inline constexpr std::string_view kBadSubscriptionFolder = "无效订阅目录";

// The import's last call: the file it previewed and, per folder of the
// backup, where it now lives (none: not restored).
struct Selection {
  std::string digest;
  std::map<std::string, std::optional<std::string>> paths;
};

// The service's settings and roots, as both commands read them.
asio::awaitable<base::Result<protocol::Settings>> fetch_current_settings(std::shared_ptr<AppState> state);

// The site tables live in the service's database, which the service
// creates: a command of the main window that reads them before the
// service's first run starts the service first, as every relayed command
// starts it. (Whether the database is there is asked on the blocking pool.)
asio::awaitable<base::Result<void>> start_service_before_sites(std::string window, std::shared_ptr<AppState> state);
using app::fetch_current_roots;

// true when the file was written, false when the dialog was closed.
asio::awaitable<base::Result<bool>> export_config(std::string password, bool gallery, bool discover,
                                                  bool discover_first, dispatch::Caller caller,
                                                  std::shared_ptr<AppState> state);

// The blocking part of the export: the dialog, the record and the file
// (its temporary name recorded in `data_directory` while it has one, see
// store_backup_file).
base::Result<bool> export_backup_worker(shell::App& app, const Backup& backup, const std::string& password,
                                        const std::filesystem::path& data_directory = {});

// {"passwordRequired": true}, the preview, or the backup's interface flags.
asio::awaitable<base::Result<protocol::RawJson>> import_config(std::string path, std::string password,
                                                               std::optional<Selection> selection,
                                                               dispatch::Caller caller,
                                                               std::shared_ptr<AppState> state);

}  // namespace raz::app::config

namespace raz::protocol {
template <>
struct RecordDef<app::config::Selection> {
  static constexpr std::string_view expecting = "struct Selection";
  static constexpr auto fields = std::tuple{
      required("digest", &app::config::Selection::digest),
      required("paths", &app::config::Selection::paths),
  };
};
}  // namespace raz::protocol
