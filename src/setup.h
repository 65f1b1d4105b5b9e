// The setup hook: the window shell calls it once, on the main thread, when
// the event loop is ready and both windows exist.
#pragma once

#include <memory>

#include "base/asio.h"
#include "base/error.h"
#include "shell/shell.h"
#include "src/app_state.h"

namespace raz::app {

inline constexpr std::string_view kStartupConnectFailed = "启动时连接 RAZ 服务失败：";
inline constexpr std::string_view kNoDocumentsFolder = "无法获取文稿目录";

base::Result<void> app_setup(shell::App& app);

// Brings the service up with a first request; on a first run then creates
// Documents/raz-zodu/clippings and adds it as a root.
asio::awaitable<void> startup_task(std::shared_ptr<AppState> state, bool first_run);

}  // namespace raz::app
