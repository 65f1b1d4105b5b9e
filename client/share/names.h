// What a share package may hold, applied alike by the sender and the
// receiver: portable names, package names below the share folder, the
// extensions of notes and images, the content check, and the name key by
// which two names count as the same.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace raz::client::share {

inline constexpr std::string_view kNotPortable = "文件或目录名称不兼容，请重命名：";
inline constexpr std::string_view kOutsideShare = "文件路径超出分享目录";
inline constexpr std::string_view kNotUnicode = "文件名必须为 Unicode";
inline constexpr std::string_view kNotUtf8 = "Markdown 必须为 UTF-8 编码";
inline constexpr std::string_view kNulInNote = "Markdown 包含无效字符：";
inline constexpr std::string_view kNotAllowed = "分享包只允许 Markdown 和图片";
inline constexpr std::string_view kImageMismatch = "图片内容与格式不符：";

base::Result<void> check_portable_name(std::string_view path);
// check_portable_name for a name that came from elsewhere (a package entry,
// the share service's name): the same message, with the name as it stands
// when it is safe to show and escaped (escaped_name) when it holds a
// control character, a byte that is not UTF-8 or a bidirectional control,
// which could hide or reorder what the message shows.
base::Result<void> check_received_name(std::string_view path);
// A name as a person can read it whatever its bytes: valid UTF-8 as it
// stands, a control byte or a byte that is not UTF-8 as \xHH, a C1
// control or a bidirectional control character as \uHHHH.
std::string escaped_name(std::string_view name);
base::Result<std::string> relative_share_name(const std::filesystem::path& relative);
// The extension with A-Z lower-cased; empty without one, for a leading dot
// alone, for a trailing dot, or when it is not UTF-8.
std::string lowercase_extension(std::string_view path);
std::optional<std::string_view> image_mime_for_extension(std::string_view extension);
base::Result<void> check_package_content(std::string_view name, std::string_view bytes);

// NFC, then full lower-casing (final sigma included).
std::string name_key(std::string_view name);

// The MIME type named by the first file signature that matches, if any.
std::optional<std::string_view> sniff_mime(std::string_view bytes);

// None when `text` is valid UTF-8, else the decoder's description.
std::optional<std::string> utf8_error(std::string_view text);

}  // namespace raz::client::share
