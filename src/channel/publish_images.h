// Preparing a note's images before the interface publishes it to a channel
// site: every image of the Markdown body is loaded (a file inside the
// publish folder, or a remote https image through the public-address
// guard), checked, named by the SHA-256 of its bytes and its reference
// rewritten to the site's media address. The interface uploads the images
// it gets back; remote addresses already resolved are not downloaded again.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "base/asio.h"
#include "base/error.h"
#include "client/public_http/guarded_client.h"
#include "protocol/codec.h"
#include "src/app_state.h"
#include "src/dispatcher/arguments.h"

namespace raz::app::channel {

inline constexpr std::string_view kPublishFolderInvalid = "发布目录无效";
inline constexpr std::string_view kRemoteImageFailed = "无法下载正文图片，请检查图片链接和格式";
inline constexpr std::string_view kCannotReadImage = "无法读取图片 ";
inline constexpr std::string_view kUseRelativePath = "请使用发布文件夹内的相对图片路径";
inline constexpr std::string_view kDocumentPathInvalid = "文档路径无效";
inline constexpr std::string_view kImagePathInvalid = "图片路径无效";
inline constexpr std::string_view kImageOutsideRoot = "图片超出发布目录";
inline constexpr std::string_view kHiddenImage = "不能发布隐藏图片";
inline constexpr std::string_view kLinkedImage = "不能发布链接指向的文件";
inline constexpr std::string_view kImageInvalidOrLarge = "图片无效或超过 8 MiB";
inline constexpr std::string_view kAuthorisedPathDiffers = "图片路径与授权路径不一致";
inline constexpr std::string_view kUnsupportedOrLarge = "图片格式不支持或超过 8 MiB";
inline constexpr std::string_view kTooManyImages = "单篇文档的图片过多或超过 16 MiB";

inline constexpr size_t kMaxPublishTotal = 16 * 1024 * 1024;
inline constexpr size_t kMaxPublishImages = 500;

// The channel site's https base address ("https://" + the build's host).
const std::string& channel_base();

struct PublishRequest {
  std::string root;  // the publish folder
  std::string path;  // the note, inside `root`
  std::string code;  // the published site's code
  std::string body;
  std::map<std::string, std::string> known;  // reference hash -> image name
};

struct PreparedImages {
  std::string body;
  std::map<std::string, std::string> images;  // image name -> standard base64
  std::map<std::string, std::string> remote;  // reference hash -> image name
};

// Asks the service to authorise a local image path; the authorised path.
using Authorizer = std::function<base::Result<std::string>(const std::string& path)>;

// Path-component prefix: "/a/b" is inside "/a", "/ab" is not.
bool path_inside(std::string_view path, std::string_view root);

// Blocking: the whole preparation after the window check.
base::Result<PreparedImages> prepare_images(const PublishRequest& request, const client::net::GuardedClient& client,
                                            const Authorizer& authorize);

// The guarded client of the commands that download images: in test builds
// it trusts RAZ_TEST_CA_FILE, connects as RAZ_TEST_CONNECT_TO says, and
// takes host addresses from RAZ_TEST_RESOLVE ("host=address,..."), falling
// back to the system resolver for any other host.
base::Result<client::net::GuardedClient> command_guarded_client();

asio::awaitable<base::Result<PreparedImages>> prepare_publish_images(dispatch::Caller caller,
                                                                     std::shared_ptr<AppState> state, std::string root,
                                                                     std::string path, std::string code,
                                                                     std::string body,
                                                                     std::map<std::string, std::string> known);

}  // namespace raz::app::channel

namespace raz::protocol {

template <>
struct RecordDef<app::channel::PreparedImages> {
  static constexpr std::string_view expecting = "struct PreparedImages";
  static constexpr auto fields = std::tuple{
      required("body", &app::channel::PreparedImages::body),
      required("images", &app::channel::PreparedImages::images),
      required("remote", &app::channel::PreparedImages::remote),
  };
};

}  // namespace raz::protocol
