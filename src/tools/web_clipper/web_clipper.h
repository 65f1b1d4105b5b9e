// The web clipper: the browser-extension packages this build carries (in
// the resource folder's "clipper"), exporting one where the user chooses,
// and choosing the folder the clipper writes to, indexed as a root.
//
// The Linux build carries the Chrome package only, a small placeholder
// package of our own; Safari has no package here.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/asio.h"
#include "base/error.h"
#include "protocol/codec.h"
#include "shell/shell.h"

namespace raz::app {

class AppState;

inline constexpr std::string_view kUnsupportedBrowser = "不支持的浏览器";
inline constexpr std::string_view kNoClipperPackage = "当前版本未附带此浏览器的扩展安装包";

struct WebClipperPackages {
  std::vector<std::string> packages;
};

base::Result<std::filesystem::path> clipper_package_path(shell::App& app, std::string_view browser);

base::Result<WebClipperPackages> get_web_clipper(std::shared_ptr<AppState> state);
asio::awaitable<base::Result<std::optional<std::string>>> export_web_clipper(std::string browser,
                                                                             std::shared_ptr<AppState> state);
asio::awaitable<base::Result<std::optional<std::string>>> add_web_clipper_folder(std::shared_ptr<AppState> state);

}  // namespace raz::app

namespace raz::protocol {
template <>
struct RecordDef<app::WebClipperPackages> {
  static constexpr std::string_view expecting = "struct WebClipperPackages";
  static constexpr auto fields = std::tuple{required("packages", &app::WebClipperPackages::packages)};
};
}  // namespace raz::protocol
