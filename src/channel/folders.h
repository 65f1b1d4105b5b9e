// Subscription folders: where the documents of a subscribed site are
// mirrored (Documents/raz-zodu/subscriptions/<name>), how a folder is
// claimed for one site (an empty marker file ".raz-" + code inside it), and
// the checks every later write into such a folder passes.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "src/dispatcher/arguments.h"

namespace raz::app::channel {

inline constexpr std::string_view kFoldersDenied = "无权访问订阅目录";
inline constexpr std::string_view kBadSite = "网站无效";
inline constexpr std::string_view kBadFolderName = "无效订阅目录";
inline constexpr std::string_view kNoDocuments = "无法获取文稿目录";
inline constexpr std::string_view kFolderAbnormal = "订阅目录异常";
inline constexpr std::string_view kFolderTaken = "订阅文件夹已被占用";

inline constexpr std::string_view kMarkerPrefix = ".raz-";

// Exactly 12 bytes, each A-Z or 0-9.
bool valid_site_code(std::string_view code);
// 1 to 220 bytes; not starting with "."; no "/", "\" or ":"; no control
// character (U+0000-U+001F, U+007F-U+009F).
bool valid_folder_name(std::string_view name);
// Any control character of those ranges in UTF-8 text.
bool has_control_character(std::string_view text);

// The gate of every subscription-folder operation: the main window, a
// valid code and a valid folder name, checked in that order.
base::Result<void> check_subscription_target(std::string_view window_label, std::string_view code,
                                             std::string_view folder);

// Creates the directory with its missing parents; then it must be a
// directory itself, not a link to one ("订阅目录异常").
base::Result<std::filesystem::path> ensure_plain_directory(const std::filesystem::path& path);

// Documents/raz-zodu/subscriptions, each level created and checked.
base::Result<std::filesystem::path> subscriptions_root(const std::filesystem::path& documents);

// The older place of subscription folders, in the application's own data
// folder: <data folder>/Subscriptions. None when there is no such folder.
std::optional<std::filesystem::path> legacy_application_folder();

// Claims the folder `folder` (or "folder (code)" when the first is taken
// by something else) under the subscriptions root for `code`, or finds the
// one it already holds. The path as text.
base::Result<std::string> allocate_subscription_folder(std::string_view window_label, std::string_view code,
                                                       std::string_view folder);

// The command.
base::Result<std::string> channel_folder(dispatch::Caller caller, std::string channel, std::string folder);

}  // namespace raz::app::channel
