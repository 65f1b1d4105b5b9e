// The commands that hand an indexed file or folder to the desktop. A path
// from the interface is never handed over itself: the service authorises
// it first and only the path it answers with is revealed or opened.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/asio.h"
#include "base/error.h"
#include "src/app_state.h"

namespace raz::app::library {

inline constexpr std::string_view kSourceUnavailable = "原文件不可用";
inline constexpr std::string_view kNoInstallLog = "尚未生成安装日志";

// Reveals the path that the service authorises for `path`.
asio::awaitable<base::Result<void>> reveal_path(std::string path, std::shared_ptr<AppState> state);
// Opens the path that the service authorises for `path`, when that is an
// absolute path to a regular file (symbolic links followed).
asio::awaitable<base::Result<void>> open_source_file(std::string path, std::shared_ptr<AppState> state);
// Reveals docling/install-diagnostics.log of the data directory.
asio::awaitable<base::Result<void>> reveal_docling_log(std::shared_ptr<AppState> state);
// Opens the file of index history entry `id` that the service authorises,
// under the same conditions as open_source_file.
asio::awaitable<base::Result<void>> open_index_history_file(int64_t id, std::string path,
                                                            std::shared_ptr<AppState> state);

}  // namespace raz::app::library
