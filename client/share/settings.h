// The share settings (where received shares go, whether the clipboard may
// be read for a code) and the reading of share codes.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "protocol/codec.h"

namespace raz::client::share {

inline constexpr std::string_view kSettingsFile = "share-settings.json";
inline constexpr std::string_view kSettingsDamaged = "分享设置文件损坏";
inline constexpr std::string_view kNoDocuments = "无法获取文档目录";
inline constexpr std::string_view kNeedFullDirectory = "请选择完整的接收目录";
inline constexpr std::string_view kBadCode = "请输入有效的 8 位分享码";

struct ShareSettings {
  std::string directory;
  bool clipboard = true;
  friend bool operator==(const ShareSettings&, const ShareSettings&) = default;
};

// HOME when set and not empty, else the user database's home folder.
std::optional<std::filesystem::path> home_folder();
// home/Documents/raz-zodu/share as text.
base::Result<std::string> default_share_folder();

base::Result<ShareSettings> load_share_settings(const std::filesystem::path& data_directory);
base::Result<void> save_share_settings_file(const std::filesystem::path& data_directory, const ShareSettings& settings);

// Replaces `name` in `folder` through a new ".tmp??????" file of mode 0600
// that is renamed over it.
base::Result<void> replace_private_file(const std::filesystem::path& folder, std::string_view name,
                                        std::string_view content);

base::Result<std::string> parse_share_code(std::string_view text);

// The clipboard's text, none when it holds none, or the clipboard's error.
using ClipboardReader = std::function<base::Result<std::optional<std::string>>()>;
// The code offered from the clipboard: only when the setting allows it
// (else the clipboard is not read) and the text carries a label or prefix.
base::Result<std::optional<std::string>> clipboard_share_code(const std::filesystem::path& data_directory,
                                                              const ClipboardReader& read_clipboard);

}  // namespace raz::client::share

namespace raz::protocol {
template <>
struct RecordDef<client::share::ShareSettings> {
  static constexpr std::string_view expecting = "struct ShareSettings";
  static constexpr auto fields = std::tuple{
      required("directory", &client::share::ShareSettings::directory),
      required("clipboard", &client::share::ShareSettings::clipboard),
  };
};
}  // namespace raz::protocol
