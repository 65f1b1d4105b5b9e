// The update cycle the interface drives: check the manifest, download and
// verify the archive with progress messages, install it and relaunch.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/asio.h"
#include "base/error.h"
#include "protocol/settings/preferences.h"
#include "shell/shell.h"
#include "src/app_state.h"
#include "src/dispatcher/arguments.h"
#include "src/shell/url/url.h"
#include "src/updates/update_session.h"

namespace raz::app {

inline constexpr std::string_view kCodeHost = "github.com";
inline constexpr std::string_view kManifestPath = "/releases/latest/download/latest-v2.json";

inline constexpr std::string_view kBadUpdateUrl = "更新地址无效";
inline constexpr std::string_view kUpdateUrlNotHttps = "更新地址必须使用 HTTPS，且不能包含账号或密码";
inline constexpr std::string_view kBadProjectUrl = "请填写 GitHub 项目地址";
inline constexpr std::string_view kCheckStatus = "更新检查失败（HTTP {}）";
inline constexpr std::string_view kBadCurrentVersion = "当前版本号无效";
inline constexpr std::string_view kBadReleaseVersion = "发布版本号无效";
inline constexpr std::string_view kPreRelease = "更新源返回了预发布版本";
inline constexpr std::string_view kNoPackage = "新版本尚未提供当前系统的安装包";
inline constexpr std::string_view kUpdateBusy = "更新操作正在进行";
inline constexpr std::string_view kNoSignedUpdate = "无法获取已签名的更新，请确认更新清单和签名已发布";
inline constexpr std::string_view kAlreadyLatest = "当前已是最新版本，请重新检查更新";
inline constexpr std::string_view kReleaseChanged = "发布版本已变化，请重新检查更新";
inline constexpr std::string_view kDownloadFailed = "更新下载或签名校验失败";
inline constexpr std::string_view kNothingDownloaded = "请先下载更新";
inline constexpr std::string_view kDownloadedOtherVersion = "下载的更新版本不一致，请重新下载";
inline constexpr std::string_view kRelaunchFailed = "更新已安装，无法自动重启。请重新打开 RAZ Zodu：{}";
inline constexpr std::string_view kBodyDecoding = "error decoding response body";

// The script the relaunch runs under /bin/sh: wait for the old process to
// end, then open the new application.
inline constexpr std::string_view kRelaunchScript = R"(
pid=$1
shift
attempts=0
while kill -0 "$pid" 2>/dev/null; do
    if [ "$attempts" -ge 100 ]; then
        /usr/bin/logger -t raz-zodu "Timed out waiting for RAZ Zodu to exit after an update"
        exit 1
    fi
    attempts=$((attempts + 1))
    /bin/sleep 0.1
done
if ! "$@"; then
    /usr/bin/logger -t raz-zodu "Could not reopen RAZ Zodu after an update"
    exit 1
fi
)";

struct UpdateCheck {
  std::string current_version;
  std::string latest_version;
  bool available = false;
  std::string notes;
  std::optional<std::string> download_url;
};

// The text trimmed, parsed, and refused unless it is https with a host and
// without user information.
base::Result<Url> check_update_url(std::string_view text);
base::Result<Url> update_manifest_url(const protocol::UpdateSettings& settings);

// The update settings of one JSON value (the interface path's reasons).
base::Result<protocol::UpdateSettings> read_update_settings(std::string_view json);

// A channel of the page that called: messages go to that window as the
// event "raz-channel" {"id", "message"}. The page passes "__CHANNEL__:<id>".
struct ProgressChannel {
  shell::App* app = nullptr;
  std::string window;
  std::uint64_t id = 0;
  base::Result<void> send(std::string_view message_json) const;
};

namespace dispatch {
struct ChannelKey {
  using value_type = ProgressChannel;
  std::string_view key;
  ArgResult<ProgressChannel> read(Call& call) const;
};
}  // namespace dispatch

// One progress message, {"stage","downloaded","total"}.
std::string update_progress_json(std::string_view stage, std::uint64_t downloaded, std::optional<std::uint64_t> total);

// The command line that waits for `pid` to end and starts `executable`
// with `args`.
std::vector<std::string> relaunch_command(int pid, const std::filesystem::path& executable,
                                          const std::vector<std::string>& args);

asio::awaitable<base::Result<UpdateCheck>> check_app_update(protocol::UpdateSettings config,
                                                            std::shared_ptr<AppState> state);
asio::awaitable<base::Result<void>> download_app_update(protocol::UpdateSettings config, std::string version,
                                                        ProgressChannel on_progress, std::shared_ptr<AppState> state,
                                                        std::shared_ptr<UpdateSession> session);
asio::awaitable<base::Result<void>> install_app_update(std::string version, std::shared_ptr<UpdateSession> session,
                                                       std::reference_wrapper<shell::App> app);

// The pieces under the commands, with the data directory and version given.
base::Result<UpdateCheck> run_update_check(const protocol::UpdateSettings& config,
                                           const std::filesystem::path& data_directory,
                                           std::string_view current_version);

}  // namespace raz::app

namespace raz::protocol {
template <>
struct RecordDef<app::UpdateCheck> {
  static constexpr std::string_view expecting = "struct UpdateCheck";
  static constexpr auto fields = std::tuple{
      required("current_version", &app::UpdateCheck::current_version),
      required("latest_version", &app::UpdateCheck::latest_version),
      required("available", &app::UpdateCheck::available),
      required("notes", &app::UpdateCheck::notes),
      optional("download_url", &app::UpdateCheck::download_url),
  };
};
}  // namespace raz::protocol
