// The proxy behind every outgoing request of the desktop: the settings the
// service keeps (read, never written), their resolution into a rule set,
// the per-request choice, and the shared HTTPS client built from them.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "client/network/http_client.h"
#include "protocol/settings/model_proxy.h"
#include "shell/system_proxy.h"

namespace raz::app::network {
namespace net = ::raz::client::net;

// Messages of the settings source.
inline constexpr std::string_view kOpenDatabaseFailed = "无法打开代理设置数据库";
inline constexpr std::string_view kReadSettingsFailed = "无法读取代理设置";
inline constexpr std::string_view kBadKeyFile = "本地密钥文件格式无效";

// Messages of the resolution. The system ones name the desktop's own proxy
// settings in general words.
inline constexpr std::string_view kEmptyCustomUrl = "请填写代理地址，例如 http://127.0.0.1:7890";
inline constexpr std::string_view kBadCustomUrl =
    "代理地址须为 http://、https:// 或 socks5:// 地址，例如 http://proxy.example.com:8080";
inline constexpr std::string_view kCredentialsInUrl = "代理地址不能包含用户名或密码";
inline constexpr std::string_view kBadUsername = "代理用户名无效";
inline constexpr std::string_view kBadPassword = "代理密码无效";
inline constexpr std::string_view kSystemUnreadable = "无法读取系统代理设置";
inline constexpr std::string_view kSystemBypassList = "系统代理绕过列表无效";
inline constexpr std::string_view kSystemBypassEntry = "系统代理绕过地址无效";
inline constexpr std::string_view kSystemNoHost = "系统代理缺少地址";
inline constexpr std::string_view kSystemBadPort = "系统代理端口无效";
inline constexpr std::string_view kBadProxyAddress = "系统或环境变量中的代理地址无效";
inline constexpr std::string_view kUnsupportedProxy = "仅支持 HTTP、HTTPS 和 SOCKS5 代理";
inline constexpr std::string_view kBadBypassRule = "系统代理绕过规则无效";

// `s` without Unicode white space at either end.
std::string_view trim_unicode(std::string_view s);

// The proxy settings with the stored password filled in (row 1 of
// `preferences` in raz.sqlite, the "proxy" entry of credentials.json).
base::Result<protocol::ModelProxySettings> load_proxy_settings(const std::filesystem::path& data_directory);

// A shell-style host pattern: ?, *, [set], [!set], ranges; ** only alone.
class HostPattern {
 public:
  static base::Result<HostPattern> compile(std::string_view text);
  // The whole host, ASCII letters without regard to case.
  bool matches(std::string_view host) const;
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

struct IpNetwork {
  bool v6 = false;
  std::array<uint8_t, 16> address{};  // IPv4 in the first four bytes
  int prefix = 0;
  bool contains(bool v6, const std::array<uint8_t, 16>& address) const;
};

struct ProxyRules {
  std::vector<IpNetwork> networks;
  std::vector<HostPattern> patterns;
  std::vector<std::string> domains;
  bool simple_hosts_direct = false;
  std::optional<std::string> proxy_for_http;
  std::optional<std::string> proxy_for_https;
};

// None: connect directly. Reads the environment and the desktop's proxy
// settings afresh on every call.
base::Result<std::optional<ProxyRules>> resolve_proxy(const protocol::ModelProxySettings& settings);
base::Result<std::optional<std::string>> parse_proxy_address(const std::optional<std::string>& text);
std::optional<std::string> read_env_proxy_var(const char* upper, const char* lower);

// The proxy URL for a request URL, or none for direct.
std::optional<std::string> match_proxy(const ProxyRules& rules, std::string_view url);

// Installs the proxy choice on client options: the rule set through
// match_proxy, or direct for every request.
void apply_proxy(net::ClientOptions& options, std::optional<ProxyRules> rules);

// The client of the share transfers: proxy from the settings, redirects
// never followed, 15 s to connect, 150 s a request.
base::Result<std::shared_ptr<net::HttpClient>> build_http_client();

#ifdef RAZ_TEST_SEAMS
// Test builds only: the CA file and connect-to entries every client built
// here is given (from RAZ_TEST_CA_FILE and RAZ_TEST_CONNECT_TO, comma
// separated), so whole runs can reach loopback servers.
void apply_test_redirection(net::ClientOptions& options);
#endif

}  // namespace raz::app::network
