// The endpoint record that a running service leaves in its data directory,
// the build record of a program, and the rules by which one build may serve
// another.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "protocol/codec.h"
#include "protocol/results/service_info.h"
#include "raz/build_info.h"

namespace raz::client {

inline constexpr uint32_t kProtocolVersion = build::kProtocolVersion;
inline constexpr std::string_view kEndpointFile = "raz-service.json";
inline constexpr std::string_view kEndpointInvalid = "RAZ 服务连接记录无效";
inline constexpr std::string_view kReleaseChannel = "release";

inline constexpr std::string_view kProtocolMismatch = "RAZ 服务协议不兼容，请升级桌面端和 CLI；现有服务未修改";
inline constexpr std::string_view kChannelMismatch =
    "RAZ 服务构建类型为 {}，当前客户端为 {}。请使用相同构建，或通过 RAZ_DATA_DIR 隔离开发数据。";
inline constexpr std::string_view kVersionMissing =
    "RAZ 服务未提供版本号，无法安全判断升级顺序。请更新 CLI 并重启服务。";
inline constexpr std::string_view kVersionInvalid = "RAZ 版本号无效";
inline constexpr std::string_view kVersionTooOld = "RAZ 服务版本 {} 低于客户端要求的 {}，请升级 CLI；现有服务未修改";
inline constexpr std::string_view kBuildMismatch = "RAZ 服务文件与当前客户端构建不同，请使用同一批开发产物";

struct Endpoint {
  uint32_t protocol_version = 0;
  uint16_t port = 0;
  uint32_t pid = 0;
  std::string token;  // a secret: sent in the hello frame, never shown
};

struct BuildInfo {
  std::optional<std::string> version;
  std::string build_id;
  std::string channel;
  uint32_t protocol_version = 0;

  friend bool operator==(const BuildInfo&, const BuildInfo&) = default;
};

base::Result<Endpoint> read_endpoint(std::string_view bytes);
base::Result<BuildInfo> read_build_info(std::string_view bytes);

// This program's own build.
BuildInfo current_build_info();
BuildInfo clone_build_info(const protocol::ServiceInfo& info);

base::Result<void> check_protocol_and_channel(const BuildInfo& candidate, const BuildInfo& reference);
base::Result<void> check_build_compatibility(const BuildInfo& candidate, const BuildInfo& reference);
base::Result<std::string> required_version(const BuildInfo& b);
base::Result<std::weak_ordering> compare_versions(std::string_view first, std::string_view second);

// The bytes of an endpoint record file, and whether it is a regular file
// owned by this user that nobody else may read or write.
struct EndpointFile {
  std::string text;
  bool is_private = false;
};

// Reads the endpoint record of a data directory: nullopt when there is none.
// The record holds the service's access token, so it is trusted only when it
// is private (see EndpointFile); any other regular file is reported as
// invalid. Other read failures (a folder under the name) are the system's.
base::Result<std::optional<std::string>> read_endpoint_file(const std::filesystem::path& data_directory);
// The same without refusing a record that is not private: a caller may still
// learn from it that its service is gone. The text of a record that is not
// private is never trusted for its token.
base::Result<std::optional<EndpointFile>> load_endpoint_file(const std::filesystem::path& data_directory);
base::Error not_private_record();

// Whether the process `pid` is a `raz service serve` of `data_directory`:
// its last two arguments are "service" and "serve" and its environment
// names the directory in RAZ_DATA_DIR. A process whose arguments or
// environment cannot be read (another user's) is not.
bool serves_data_directory(uint32_t pid, const std::filesystem::path& data_directory);

}  // namespace raz::client

namespace raz::protocol {
template <>
struct RecordDef<client::Endpoint> {
  static constexpr std::string_view expecting = "struct Endpoint";
  static constexpr bool deny_unknown = true;
  static constexpr auto fields = std::tuple{
      required("protocol_version", &client::Endpoint::protocol_version),
      required("port", &client::Endpoint::port),
      required("pid", &client::Endpoint::pid),
      required("token", &client::Endpoint::token),
  };
};
template <>
struct RecordDef<client::BuildInfo> {
  static constexpr std::string_view expecting = "struct BuildInfo";
  static constexpr auto fields = std::tuple{
      default_none("version", &client::BuildInfo::version),
      required("build_id", &client::BuildInfo::build_id),
      required("channel", &client::BuildInfo::channel),
      required("protocol_version", &client::BuildInfo::protocol_version),
  };
};
}  // namespace raz::protocol
