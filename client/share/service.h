// The client of the share service: uploading a prepared package, asking
// for the download information of a code, checking the signed download
// request, downloading the package with a size cap and a digest check, and
// cancelling a share. Every call here blocks: run it on the blocking pool.
//
// The package key leaves the machine in the upload's X-Share-Encryption-Key
// header because the service's protocol requires it; the service can
// therefore read the packages it stores.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "client/network/http_client.h"
#include "client/public_http/url_parts.h"
#include "client/share/container.h"
#include "client/share/package.h"
#include "protocol/codec.h"

namespace raz::client::share {

inline constexpr std::string_view kTooManyRequests = "请求过于频繁，请稍后重试";
inline constexpr std::string_view kShareTooLarge = "分享文件不能超过 50 MB";
inline constexpr std::string_view kShareGone = "分享不可用或已过期";
inline constexpr std::string_view kServiceFailed = "分享服务请求失败，请稍后重试";
inline constexpr std::string_view kUploadTooLarge = "分享内容不能超过 50 MB";
inline constexpr std::string_view kUploadFailed = "上传失败，请检查网络后重试";
inline constexpr std::string_view kBadServiceData = "分享服务返回无效数据";
inline constexpr std::string_view kCannotConnect = "无法连接分享服务";
inline constexpr std::string_view kInfoTooLarge = "分享信息过大";
inline constexpr std::string_view kInfoBroken = "读取分享信息失败";
inline constexpr std::string_view kInfoInvalid = "分享信息无效";
inline constexpr std::string_view kBadName = "分享名称无效";
inline constexpr std::string_view kBadDownloadUrl = "分享下载地址无效";
inline constexpr std::string_view kBadDownloadHeader = "分享下载请求头无效";
inline constexpr std::string_view kRepeatedDownloadHeader = "分享下载请求头重复";
inline constexpr std::string_view kMissingDownloadHeader = "分享下载请求头不完整";
inline constexpr std::string_view kDownloadFailed = "下载失败，请重试";
inline constexpr std::string_view kDownloadTooLarge = "分享文件超过大小限制";
inline constexpr std::string_view kDownloadBroken = "下载中断，请重试";
inline constexpr std::string_view kDownloadMismatch = "下载文件校验失败，请重试";
inline constexpr std::string_view kCancelFailed = "取消分享失败，请检查网络后重试";
inline constexpr std::string_view kNotManager = "无法验证此分享的管理权限";

inline constexpr std::size_t kMaxInfoBody = 32'768;

// Where the service lives: build settings of the application.
struct ShareEndpoints {
  std::string api_host;                     // the base address is https://<api_host>/share
  std::vector<std::string> download_hosts;  // exactly the hosts a package may come from
  std::string base_address() const { return "https://" + api_host + "/share"; }
};
const ShareEndpoints& default_endpoints();

struct UploadedShare {
  std::string code;
  std::string name;
  std::uint64_t size = 0;
  std::string expires_at;
};

struct DownloadRequest {
  std::string url;
  std::map<std::string, std::string> headers;
};

struct DownloadInfo {
  std::string name;
  std::uint64_t size = 0;
  std::string sha256;
  DownloadRequest download;
  std::optional<EncryptionInfo> encryption;
};

// A new client for one operation (the shared builder of the application).
using ClientFactory = std::function<base::Result<std::shared_ptr<net::HttpClient>>()>;

base::Error share_status_error(long status);

base::Result<UploadedShare> upload_share_package(const PreparedShare& share, const ClientFactory& make_client,
                                                 const ShareEndpoints& endpoints = default_endpoints());

base::Result<DownloadInfo> fetch_share_info(const net::HttpClient& client, std::string_view code,
                                            const ShareEndpoints& endpoints = default_endpoints());

inline constexpr std::array<std::string_view, 4> kDownloadHeaders = {"authorization", "x-oss-date",
                                                                     "x-oss-content-sha256", "x-oss-security-token"};
bool has_required_headers(const std::map<std::string, std::string>& headers);

struct CheckedDownload {
  net::UrlParts url;
  std::map<std::string, std::string> headers;  // names in lower case
};
base::Result<CheckedDownload> check_download_request(const DownloadRequest& request,
                                                     const ShareEndpoints& endpoints = default_endpoints());

base::Result<std::string> download_share_package(const net::HttpClient& client, const DownloadInfo& info,
                                                 const ShareEndpoints& endpoints = default_endpoints());

base::Result<void> cancel_remote_share(std::string_view code, std::string_view request_id, std::string_view request_key,
                                       const ClientFactory& make_client,
                                       const ShareEndpoints& endpoints = default_endpoints());

bool is_header_name(std::string_view name);
bool is_header_value(std::string_view value);

}  // namespace raz::client::share

namespace raz::protocol {
template <>
struct RecordDef<client::share::UploadedShare> {
  using R = client::share::UploadedShare;
  static constexpr std::string_view expecting = "struct UploadedShare";
  static constexpr auto fields = std::tuple{
      required("code", &R::code),
      required("name", &R::name),
      required("size", &R::size),
      required("expiresAt", &R::expires_at),
  };
};
template <>
struct RecordDef<client::share::EncryptionInfo> {
  using R = client::share::EncryptionInfo;
  static constexpr std::string_view expecting = "struct EncryptionInfo";
  static constexpr auto fields = std::tuple{
      required("algorithm", &R::algorithm),
      required("key", &R::key),
  };
};
template <>
struct RecordDef<client::share::DownloadRequest> {
  using R = client::share::DownloadRequest;
  static constexpr std::string_view expecting = "struct DownloadRequest";
  static constexpr auto fields = std::tuple{
      required("url", &R::url),
      required("headers", &R::headers),
  };
};
template <>
struct RecordDef<client::share::DownloadInfo> {
  using R = client::share::DownloadInfo;
  static constexpr std::string_view expecting = "struct DownloadInfo";
  static constexpr auto fields = std::tuple{
      required("name", &R::name),
      required("size", &R::size),
      required("sha256", &R::sha256),
      required("download", &R::download),
      default_none("encryption", &R::encryption),
  };
};
}  // namespace raz::protocol
