/*
 * Finds the user's folders and the data directory from the environment, the account record and
 * small configuration files, read afresh on each call. Resolution goes from the environment
 * variables through the recorded location to a default folder, and the first source that is
 * present decides: a bad value there is an error, not a reason to try the next. The folder lookups
 * return nothing when no home is known; resolve_data_directory turns that into an error.
 */
#include "src/shell/data_directory/data_directory.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "base/atomic_file.h"
#include "protocol/codec.h"

namespace raz::app {
namespace {

constexpr std::string_view kNoDataFolder = "无法获取用户数据目录";
constexpr std::string_view kLocationUnreadable = "无法读取应用数据位置配置";
constexpr std::string_view kLocationInvalid = "应用数据位置配置无效";
constexpr std::string_view kUnavailable = "应用数据目录不可用：{}";

// Unset gives nothing, while a variable set to an empty string gives an empty string; the callers
// depend on that difference.
std::optional<std::string> environment(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  return std::string(v);
}

// A directory named by the environment is used as it stands, as long as it
// is an absolute path: an empty or relative value would put the knowledge
// base into the working folder of whoever started the program.
base::Result<std::filesystem::path> from_environment(const std::string& value) {
  if (value.empty() || value.front() != '/') return base::fail(fmt::format(kUnavailable, value));
  return std::filesystem::path(value);
}

// One line of the user-dirs file: XDG_DOCUMENTS_DIR="$HOME/Documents".
std::optional<std::filesystem::path> documents_from_user_dirs(const std::filesystem::path& home) {
  std::filesystem::path config;
  if (auto xdg = environment("XDG_CONFIG_HOME"); xdg && !xdg->empty() && xdg->front() == '/') config = *xdg;
  else config = home / ".config";
  // A missing file is no error: the stream fails, the loop does not run, and documents_folder uses
  // its default.
  std::ifstream in(config / "user-dirs.dirs");
  std::string line;
  constexpr std::string_view key = "XDG_DOCUMENTS_DIR=";
  while (std::getline(in, line)) {
    // The first line that begins with the key decides, since every path after this test returns.
    // An indented or commented-out entry is skipped.
    if (!line.starts_with(key)) continue;
    std::string value = line.substr(key.size());
    // The size test keeps a lone quote from passing as both the opening and the closing one, and
    // keeps the subtraction below from wrapping.
    if (value.size() < 2 || value.front() != '"' || value.back() != '"') return std::nullopt;
    value = value.substr(1, value.size() - 2);
    if (value.starts_with("$HOME")) {
      std::string rest = value.substr(5);
      // Only a slash may follow the variable: "$HOMEWORK/x" leaves "WORK/x", which belongs to
      // another name and is refused.
      if (!rest.empty() && rest.front() != '/') return std::nullopt;
      // "$HOME/" alone names the home folder itself: not a documents folder.
      if (rest.find_first_not_of('/') == std::string::npos) return std::nullopt;
      // The slash is dropped because joining an absolute path would discard home. With home
      // "/home/u", "$HOME/Documents" leaves "/Documents" and gives "/home/u/Documents".
      return home / rest.substr(1);
    }
    if (!value.empty() && value.front() == '/') return std::filesystem::path(value);
    return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::filesystem::path> home_folder() {
  if (auto home = environment("HOME"); home && !home->empty()) return std::filesystem::path(*home);
  // The account record sits in storage that a later lookup may overwrite, so the folder is copied
  // into a path at once.
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir && *pw->pw_dir) return std::filesystem::path(pw->pw_dir);
  return std::nullopt;
}

std::optional<std::filesystem::path> configuration_folder() {
  if (auto xdg = environment("XDG_DATA_HOME"); xdg && !xdg->empty() && xdg->front() == '/')
    return std::filesystem::path(*xdg);
  auto home = home_folder();
  if (!home) return std::nullopt;
  return *home / ".local" / "share";
}

std::optional<std::filesystem::path> documents_folder() {
  auto home = home_folder();
  if (!home) return std::nullopt;
  if (auto documents = documents_from_user_dirs(*home)) return documents;
  return *home / "Documents";
}

base::Result<std::filesystem::path> resolve_data_directory() {
  // A variable that is present ends the search even when its value is refused; the second name is
  // read only when the first is unset.
  for (const char* name : {"RAZ_DATA_DIR", "RAZ_DESKTOP_DATA_DIR"})
    if (auto value = environment(name)) return from_environment(*value);

  auto config = configuration_folder();
  if (!config) return base::fail(std::string(kNoConfigurationFolder));
  // A record that exists but cannot be read or parsed stops here. Going on to the default folder
  // would start with other data than the user's recorded folder.
  auto recorded = RAZ_TRY(recorded_data_directory(*config));
  if (!recorded) {
    auto folder = configuration_folder();
    if (!folder) return base::fail(std::string(kNoDataFolder));
    return *folder / kDataDirectoryName;
  }
  // With an error code, a drive that is not mounted makes the file test false instead of throwing,
  // so it ends in the "unavailable" message.
  std::error_code ec;
  if (recorded->empty() || !recorded->is_absolute() || !std::filesystem::is_regular_file(*recorded / kDatabaseName, ec))
    return base::fail(fmt::format(kUnavailable, recorded->string()));
  return *recorded;
}

base::Result<std::optional<std::filesystem::path>> recorded_data_directory(const std::filesystem::path& configuration) {
  auto record = configuration / kLocationRecordName;
  std::error_code ec;
  // The link itself is examined, not its target, so a dangling link counts as a record that is
  // present and goes on to the read.
  auto record_status = std::filesystem::symlink_status(record, ec);
  if (record_status.type() == std::filesystem::file_type::not_found || ec == std::errc::no_such_file_or_directory ||
      ec == std::errc::not_a_directory)
    return std::optional<std::filesystem::path>{};
  auto bytes = base::read_data_file(record);
  if (!bytes) return base::fail(bytes.error().context(std::string(kLocationUnreadable)));
  // The record is a single JSON string. Its path is not checked here: an empty or relative one is
  // returned, and resolve_data_directory refuses it.
  auto recorded = protocol::read_json<std::string>(*bytes, protocol::ReadPath::text);
  if (!recorded) return base::fail(recorded.error().context(std::string(kLocationInvalid)));
  return std::optional<std::filesystem::path>(std::filesystem::path(*recorded));
}

bool data_directory_overridden() {
  return std::getenv("RAZ_DATA_DIR") != nullptr || std::getenv("RAZ_DESKTOP_DATA_DIR") != nullptr;
}

base::Result<std::filesystem::path> resource_cli_path(shell::App& app) {
  auto resources = app.resource_dir();
  if (!resources) return base::fail(resources.error().to_string());
  return *resources / "bin" / "raz";
}

}  // namespace raz::app
