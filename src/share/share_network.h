// The share commands that reach the share service, and the HTTPS client
// they use.
#pragma once

#include <memory>
#include <string>

#include "base/asio.h"
#include "base/error.h"
#include "client/network/http_client.h"
#include "client/share/package.h"
#include "client/share/service.h"
#include "src/share/shares.h"

namespace raz::app {

inline constexpr std::string_view kPreparedGone = "分享准备已失效，请重新选择";
inline constexpr std::string_view kUploadedNotRecorded = "分享已上传，但本地记录保存失败";

asio::awaitable<base::Result<client::share::UploadedShare>> upload_share(std::string id,
                                                                         std::shared_ptr<Shares> shares);
asio::awaitable<base::Result<client::share::ReceivedShare>> receive_share(std::string code, std::string directory);
asio::awaitable<base::Result<void>> cancel_share(std::string code);

}  // namespace raz::app
