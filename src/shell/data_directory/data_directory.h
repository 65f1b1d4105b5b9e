// The data directory: the folder of the service database, the endpoint
// record and the application's own state files; where it is found, and the
// folders of this user that the application starts from.
#pragma once

#include <filesystem>
#include <optional>

#include "base/error.h"
#include "client/data_files.h"
#include "shell/shell.h"

namespace raz::app {

inline constexpr std::string_view kDataDirectoryName = "com.raz.desktop";
inline constexpr std::string_view kLocationRecordName = "com.raz.desktop-location.json";
inline constexpr std::string_view kNoConfigurationFolder = "无法获取用户配置目录";
using client::kDatabaseName;

// The HOME variable when set and not empty, else the account record's home.
std::optional<std::filesystem::path> home_folder();
// Where the application's configuration and default data live:
// $XDG_DATA_HOME when it is absolute, else home/.local/share.
std::optional<std::filesystem::path> configuration_folder();
// The user's documents folder: XDG_DOCUMENTS_DIR of the user-dirs file,
// else home/Documents.
std::optional<std::filesystem::path> documents_folder();

// The data directory, in this order: RAZ_DATA_DIR, RAZ_DESKTOP_DATA_DIR,
// the folder the location record names (it must hold the regular file
// "raz.sqlite"), the default folder (not tested: a first start creates it).
// A variable set to an empty or relative value is refused rather than
// writing into whatever folder the program was started from.
base::Result<std::filesystem::path> resolve_data_directory();

// The folder the location record in `configuration` names, as it stands;
// nothing when there is no record.
base::Result<std::optional<std::filesystem::path>> recorded_data_directory(const std::filesystem::path& configuration);

// Whether the environment chooses the data directory: RAZ_DATA_DIR or
// RAZ_DESKTOP_DATA_DIR is present, whatever its value.
bool data_directory_overridden();

// The command-line tool inside the application's resource folder.
base::Result<std::filesystem::path> resource_cli_path(shell::App& app);

}  // namespace raz::app
