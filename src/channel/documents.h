// Saving a document of a subscribed site into its subscription folder: the
// folder is checked against its claim, the document's https images are
// fetched into "assets" (at most four at a time) and their references
// rewritten, and the Markdown file is written atomically without ever
// overwriting a file the user changed since the last synchronisation (the
// new text then goes under a conflict name).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/asio.h"
#include "base/error.h"
#include "client/public_http/guarded_client.h"
#include "protocol/codec.h"
#include "src/channel/images.h"
#include "src/dispatcher/arguments.h"

namespace raz::app::channel {

inline constexpr std::string_view kBadOrigin = "无效的订阅服务";
inline constexpr std::string_view kAssetsAbnormal = "图片目录异常";
inline constexpr std::string_view kBadMarkdown = "无效 Markdown 文件";
inline constexpr std::string_view kDocumentAbnormal = "订阅文件异常";
inline constexpr std::string_view kCachedFileAbnormal = "本地图片文件异常";
inline constexpr std::string_view kCachedFormatAbnormal = "本地图片格式异常";
inline constexpr std::string_view kImageChecksum = "图片校验失败";
inline constexpr std::string_view kImageDownloadFailed = "订阅图片下载失败：";
inline constexpr std::string_view kConnectionFailed = "连接失败";

inline constexpr size_t kMaxDocumentName = 240;
inline constexpr size_t kMaxDocumentBytes = 5'242'880;
inline constexpr size_t kImageTasks = 4;

// The address the local development server of the channel service answers
// on; accepted only by builds made with RAZ_CHANNEL_DEV_ORIGIN.
inline constexpr std::string_view kDevelopmentOrigin = "http://127.0.0.1:4191";

struct ChannelDocument {
  std::string channel;
  std::string folder;
  std::string local_path;
  std::string name;
  std::string body;
  std::optional<std::string> previous;
  std::string origin;
  std::optional<std::string> credential;
};

struct SavedDocument {
  std::string name;
  std::string local_sha256;
  uint64_t missing_images = 0;
};

// The channel site's own origin, or the development one where the build
// accepts it.
bool accepted_origin(std::string_view origin);

// The Markdown file name and text rules.
bool valid_document_name(std::string_view name);

// The authorization header of a protected site. Its value never appears in
// a message or a log line.
client::net::Header bearer_header(std::string_view credential);

// Where one image task takes the image from when it is the site's own
// media.
struct SiteMedia {
  std::string url;
  std::optional<std::string> credential;
};
// The site's media address of `reference` for `channel`, from `origin`, or
// none when the reference is not the site's media.
std::optional<SiteMedia> site_media(std::string_view reference, std::string_view channel, std::string_view origin,
                                    const std::optional<std::string>& credential);

// One image task: the cached file in `assets`, else the download; the file
// name inside `assets`.
ImageResult<std::string> fetch_site_image(const std::filesystem::path& assets, const std::string& reference,
                                          const std::optional<SiteMedia>& media,
                                          const client::net::GuardedClient& client);

// Blocking: the whole save after the target check of `window_label`.
base::Result<SavedDocument> save_document(std::string_view window_label, const ChannelDocument& document);

asio::awaitable<base::Result<SavedDocument>> save_channel_document(
    dispatch::Caller caller, std::string channel, std::string folder, std::string local_path, std::string name,
    std::string body, std::optional<std::string> previous, std::string origin, std::optional<std::string> credential);

}  // namespace raz::app::channel

namespace raz::protocol {

template <>
struct RecordDef<app::channel::SavedDocument> {
  static constexpr std::string_view expecting = "struct SavedDocument";
  static constexpr auto fields = std::tuple{
      required("name", &app::channel::SavedDocument::name),
      required("localSha256", &app::channel::SavedDocument::local_sha256),
      required("missingImages", &app::channel::SavedDocument::missing_images),
  };
};

}  // namespace raz::protocol
