#include "standin/settings.h"

#include <curl/curl.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>

#include "base/process.h"
#include "base/text.h"
#include "client/network/http_client.h"
#include "protocol/codec.h"
#include "protocol/json/document.h"

namespace raz::standin {

namespace op = protocol::op;
namespace out = protocol::output;

namespace {

constexpr std::string_view kProxyEmpty = "代理地址为空";
constexpr std::string_view kProxyScheme = "不支持的代理协议：{}（可用 http、https、socks5、socks5h）";
constexpr std::string_view kProxyInvalid = "代理地址无效：{}";
constexpr std::string_view kProxyCustomOk = "代理设置有效：{}://{}:{}";
constexpr std::string_view kProxyUnreachable = "无法通过代理连接：{}:{}（{}）";
constexpr std::string_view kProxyRefused = "代理拒绝了连接请求：{}:{}（HTTP {}）";
constexpr std::string_view kProxyProbeFailed = "无法测试代理：{}";
constexpr std::string_view kProxySystemOk = "将使用系统代理设置";
constexpr std::string_view kProxyNoneOk = "不使用代理，直接连接";
constexpr std::string_view kModelUrlInvalid = "模型服务地址无效：{}";
constexpr std::string_view kModelKeyMissing = "缺少 API 密钥";
constexpr std::string_view kModelOk = "连接成功：{}（{}）";
constexpr std::string_view kModelListed = "，服务列出 {} 个模型";
constexpr std::string_view kModelNotListed = "，其中没有 {}";
constexpr std::string_view kModelUnreachable = "无法连接模型服务：{}（{}）";
constexpr std::string_view kModelKeyRefused = "模型服务拒绝了密钥：{}（HTTP {}）";
constexpr std::string_view kModelStatus = "模型服务回答了 HTTP {}：{}";
constexpr std::string_view kModelHeaderInvalid = "模型服务的请求头无效：{}";
constexpr std::string_view kModelBadList = "模型服务的回答不是模型列表：{}（{}）";
constexpr std::string_view kMineruDisabled = "MinerU 未启用";
constexpr std::string_view kMineruCommandEmpty = "本地 MinerU 命令为空";
constexpr std::string_view kMineruLocalOk = "本地 MinerU 命令：{}";
constexpr std::string_view kMineruUrlInvalid = "MinerU 服务地址无效：{}";
constexpr std::string_view kMineruKeyMissing = "缺少 MinerU 密钥";
constexpr std::string_view kMineruOk = "MinerU 服务可用";
constexpr std::string_view kMineruOkDetail = "：{} 回答了 HTTP {}（只检查了地址与密钥，未提交文档）";
constexpr std::string_view kMineruLocalFound = "（{}；未运行）";
constexpr std::string_view kMineruCommandMissing = "找不到本地 MinerU 命令：{}";
constexpr std::string_view kMineruUrlEmpty = "未能检查 MinerU 服务：未填写服务地址（只检查了设置与密钥）";
constexpr std::string_view kMineruUnreachable = "无法连接 MinerU 服务：{}（{}）";
constexpr std::string_view kMineruKeyRefused = "MinerU 服务拒绝了密钥：{}（HTTP {}）";
constexpr std::string_view kMineruStatus = "MinerU 服务回答了 HTTP {}：{}";
constexpr std::string_view kToolUrlEmpty = "工具服务器地址为空";
constexpr std::string_view kToolUrlInvalid = "工具服务器地址无效：{}";
constexpr std::string_view kToolCommandEmpty = "工具服务器命令为空";
constexpr std::string_view kToolStartFailed = "无法启动工具服务器：{}（{}）";
constexpr std::string_view kToolUnreachable = "无法连接工具服务器：{}（{}）";
constexpr std::string_view kToolRefused = "工具服务器拒绝了凭据：{}（HTTP {}）";
constexpr std::string_view kToolStatus = "工具服务器回答了 HTTP {}：{}";
constexpr std::string_view kToolNoAnswer = "工具服务器没有回答 {}：{}";
constexpr std::string_view kToolEnded = "工具服务器在回答 {} 之前结束了：{}";
constexpr std::string_view kToolBadAnswer = "工具服务器对 {} 的回答无效：{}";
constexpr std::string_view kToolTimedOut = "工具服务器在 {} 秒内没有回答 {}：{}";
constexpr std::string_view kToolHeaderInvalid = "工具服务器的请求头无效：{}";
constexpr std::string_view kReplyTooLarge = "回答过大（超过 4 MiB）";
constexpr std::string_view kRpcNotObject = "不是 JSON-RPC 消息";
constexpr std::string_view kRpcVersion = "不是 JSON-RPC 2.0 消息";
constexpr std::string_view kRpcError = "工具服务器报告错误 {}：{}";
constexpr std::string_view kRpcNoResult = "回答既无 result 也无 error";
constexpr std::string_view kToolsMissing = "result 中没有工具列表 tools";
constexpr std::string_view kToolNameMissing = "工具缺少名称 name";
constexpr std::string_view kModelsMissing = "缺少模型列表 data";
constexpr std::string_view kModelIdMissing = "模型条目缺少 id";
constexpr std::string_view kNotObject = "不是 JSON 对象";
constexpr std::string_view kFolderEmpty = "聊天导入文件夹不能为空";

// The default chat import folder, inside the data directory.
constexpr std::string_view kChatImportFolder = "chat-imports";
constexpr std::string_view kChatImportFolderKey = "chat_import_folder";
constexpr std::string_view kScheduleKeyPrefix = "chat_import_schedule.";
constexpr std::string_view kApiRunningKey = "api_running";

bool valid_host(std::string_view host) {
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
    return std::all_of(host.begin() + 1, host.end() - 1,
                       [](unsigned char c) { return std::isxdigit(c) || c == ':' || c == '.'; });
  }
  return !host.empty() && std::all_of(host.begin(), host.end(), [](unsigned char c) {
    return std::isalnum(c) || c == '.' || c == '-' || c == '_' || c >= 0x80;
  });
}

struct Address {
  std::string scheme;
  std::string host;
  unsigned port = 0;
};

// "[scheme://][user[:password]@]host[:port][/]"; the default port is the
// scheme's. The failure never repeats a user name or password.
base::Result<Address> parse_address(std::string_view text, std::string_view default_scheme,
                                    const std::vector<std::string_view>& schemes, bool port_required) {
  Address a;
  std::string_view rest = text;
  if (auto at = rest.find("://"); at != std::string_view::npos) {
    a.scheme = std::string(rest.substr(0, at));
    std::transform(a.scheme.begin(), a.scheme.end(), a.scheme.begin(), [](unsigned char c) { return std::tolower(c); });
    rest.remove_prefix(at + 3);
  } else {
    a.scheme = std::string(default_scheme);
  }
  if (std::find(schemes.begin(), schemes.end(), a.scheme) == schemes.end())
    return base::fail(fmt::format(fmt::runtime(kProxyScheme), a.scheme));
  std::string_view shown = rest;
  if (auto at = rest.rfind('@'); at != std::string_view::npos) {
    rest.remove_prefix(at + 1);
    shown = rest;
  }
  if (auto slash = rest.find('/'); slash != std::string_view::npos) {
    if (rest.find_first_not_of('/', slash) != std::string_view::npos && port_required)
      return base::fail(fmt::format(fmt::runtime(kProxyInvalid), shown));
    rest = rest.substr(0, slash);
  }
  std::string_view host = rest, port;
  auto colon = rest.rfind(':');
  if (colon != std::string_view::npos && rest.find(']', colon) == std::string_view::npos) {
    host = rest.substr(0, colon);
    port = rest.substr(colon + 1);
  }
  if (!valid_host(host)) return base::fail(fmt::format(fmt::runtime(kProxyInvalid), shown));
  a.host = std::string(host);
  if (port.empty()) {
    if (port_required && colon != std::string_view::npos)
      return base::fail(fmt::format(fmt::runtime(kProxyInvalid), shown));
    a.port = a.scheme == "https" ? 443 : a.scheme == "http" ? 80 : 1080;
    return a;
  }
  if (port.size() > 5 || !std::all_of(port.begin(), port.end(), [](unsigned char c) { return std::isdigit(c); }))
    return base::fail(fmt::format(fmt::runtime(kProxyInvalid), shown));
  a.port = static_cast<unsigned>(std::stoul(std::string(port)));
  if (a.port == 0 || a.port > 65535) return base::fail(fmt::format(fmt::runtime(kProxyInvalid), shown));
  return a;
}

// The custom proxy's address, checked; none for the other modes, which
// have nothing to check here.
base::Result<std::optional<Address>> custom_proxy(const protocol::ModelProxySettings& p) {
  if (p.mode != protocol::ProxyMode::custom) return std::optional<Address>{};
  std::string url = base::trimmed(p.url);
  if (url.empty()) return base::fail(std::string(kProxyEmpty));
  return std::optional<Address>{RAZ_TRY(parse_address(url, "http", {"http", "https", "socks5", "socks5h"}, true))};
}

// The message of a proxy mode that needs no connection.
std::string mode_message(protocol::ProxyMode mode) {
  return std::string(mode == protocol::ProxyMode::none ? kProxyNoneOk : kProxySystemOk);
}

// A loopback port that accepts connections (the kernel completes them
// from the backlog; nobody reads): the target the proxy is asked to reach.
class LoopbackTarget {
 public:
  LoopbackTarget() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof a;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 4) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &size) != 0)
      return;
    port_ = ntohs(a.sin_port);
  }
  ~LoopbackTarget() {
    if (fd_ >= 0) ::close(fd_);
  }
  LoopbackTarget(const LoopbackTarget&) = delete;
  LoopbackTarget& operator=(const LoopbackTarget&) = delete;
  unsigned port() const { return port_; }

 private:
  int fd_ = -1;
  unsigned port_ = 0;
};

// The user name and password written in the proxy's address
// ("http://user:password@host:port"), still percent-encoded; empty when
// it has none.
std::string_view address_userinfo(std::string_view url) {
  if (auto at = url.find("://"); at != std::string_view::npos) url.remove_prefix(at + 3);
  url = url.substr(0, url.find('/'));
  auto at = url.rfind('@');
  return at == std::string_view::npos ? std::string_view{} : url.substr(0, at);
}

// Opens a connection through the proxy to a loopback target, as a model
// request would: a CONNECT for http and https proxies, the SOCKS handshake
// for the others. The failure names the proxy and the library's reason,
// never the user name or the password.
base::Result<void> connect_through(const Address& proxy, const protocol::ModelProxySettings& p,
                                   std::chrono::milliseconds limit) {
  LoopbackTarget target;
  if (target.port() == 0) return base::fail(fmt::format(fmt::runtime(kProxyProbeFailed), "no loopback port"));
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> easy(curl_easy_init(), curl_easy_cleanup);
  if (!easy) return base::fail(fmt::format(fmt::runtime(kProxyProbeFailed), "curl_easy_init"));
  CURL* e = easy.get();
  std::string url = fmt::format("http://127.0.0.1:{}/", target.port());
  std::string host =
      proxy.host.find(':') != std::string::npos && proxy.host.front() != '[' ? "[" + proxy.host + "]" : proxy.host;
  // Credentials of the fields go as options; those of the address stay in
  // it, where the library decodes their percent escapes.
  std::string_view userinfo = p.username.empty() ? address_userinfo(p.url) : std::string_view{};
  std::string proxy_url = userinfo.empty() ? fmt::format("{}://{}:{}", proxy.scheme, host, proxy.port)
                                           : fmt::format("{}://{}@{}:{}", proxy.scheme, userinfo, host, proxy.port);
  curl_easy_setopt(e, CURLOPT_URL, url.c_str());
  curl_easy_setopt(e, CURLOPT_PROXY, proxy_url.c_str());
  // Loopback addresses go through the proxy too, whatever the environment.
  curl_easy_setopt(e, CURLOPT_NOPROXY, "");
  curl_easy_setopt(e, CURLOPT_HTTPPROXYTUNNEL, 1L);
  curl_easy_setopt(e, CURLOPT_CONNECT_ONLY, 1L);
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limit.count()));
  curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(limit.count()));
  if (!p.username.empty()) {
    curl_easy_setopt(e, CURLOPT_PROXYUSERNAME, p.username.c_str());
    const std::string& password = p.password ? *p.password : std::string();
    curl_easy_setopt(e, CURLOPT_PROXYPASSWORD, password.c_str());
  }
  CURLcode code = curl_easy_perform(e);
  long connect_code = 0;
  curl_easy_getinfo(e, CURLINFO_HTTP_CONNECTCODE, &connect_code);
  if (connect_code >= 300)
    return base::fail(fmt::format(fmt::runtime(kProxyRefused), proxy.host, proxy.port, connect_code));
  if (code != CURLE_OK)
    return base::fail(fmt::format(fmt::runtime(kProxyUnreachable), proxy.host, proxy.port, curl_easy_strerror(code)));
  return {};
}

// An endpoint address of a model or a service: http or https with a host.
bool valid_endpoint(const std::string& url) {
  std::string_view s = url;
  if (s.rfind("http://", 0) != 0 && s.rfind("https://", 0) != 0) return false;
  return parse_address(s, "https", {"http", "https"}, false).has_value();
}

// ---- reaching the servers under test ---------------------------------------

using client::net::Header;
using Clock = std::chrono::steady_clock;

// The cut text of a server's answer, for a message: at most `max` bytes,
// never ending inside a UTF-8 sequence, one line.
std::string excerpt(std::string_view text, size_t max = 200) {
  std::string out;
  for (size_t i = 0; i < text.size() && out.size() < max;) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
    if (i + n > text.size() || out.size() + n > max) break;
    if (n == 1 && (c < 0x20 || c == 0x7f || c >= 0x80)) out.push_back(c >= 0x80 ? '?' : ' ');
    else out.append(text.substr(i, n));
    i += n;
  }
  if (!simdjson::validate_utf8(out.data(), out.size())) return "?";
  return out;
}

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

// The host of an address, lower case, without brackets, user or port.
std::string host_of(std::string_view url) {
  if (auto at = url.find("://"); at != std::string_view::npos) url.remove_prefix(at + 3);
  url = url.substr(0, url.find_first_of("/?#"));
  if (auto at = url.rfind('@'); at != std::string_view::npos) url.remove_prefix(at + 1);
  std::string_view host = url;
  if (!url.empty() && url.front() == '[') {
    host = url.substr(1, url.find(']') == std::string_view::npos ? url.size() - 1 : url.find(']') - 1);
  } else if (auto colon = url.rfind(':'); colon != std::string_view::npos) {
    host = url.substr(0, colon);
  }
  return lower(host);
}

// Whether a host goes direct by a bypass list ("localhost, .example.com,
// *.corp"; "*" for every host).
bool bypassed(const std::string& host, std::string_view list) {
  size_t i = 0;
  while (i < list.size()) {
    size_t end = list.find_first_of(",; \t\r\n", i);
    if (end == std::string_view::npos) end = list.size();
    std::string entry = lower(list.substr(i, end - i));
    i = end + 1;
    if (entry.starts_with("*.")) entry.erase(0, 2);
    else if (entry.starts_with(".")) entry.erase(0, 1);
    if (entry == "*") return true;
    if (entry.empty()) continue;
    if (host == entry ||
        (host.size() > entry.size() && host.ends_with(entry) && host[host.size() - entry.size() - 1] == '.'))
      return true;
  }
  return false;
}

std::string escaped(const std::string& text) {
  char* e = curl_easy_escape(nullptr, text.data(), static_cast<int>(text.size()));
  std::string out = e ? e : "";
  curl_free(e);
  return out;
}

const char* environment(const char* upper, const char* lower) {
  const char* v = std::getenv(lower);
  if (!v || !*v) v = std::getenv(upper);
  return v && *v ? v : nullptr;
}

using ProxyRule = std::function<std::optional<std::string>(std::string_view url)>;

// The proxy of each request of a test, as the service's own requests go:
// a custom proxy (with the typed password, else the saved one) unless the
// host is in its bypass list; for the system mode the proxy variables of
// the service's environment, which stand for the system's settings on
// Linux; direct for none.
base::Result<ProxyRule> proxy_rule(const protocol::ModelProxySettings& p, const std::string& saved_password) {
  if (p.mode == protocol::ProxyMode::none) return ProxyRule{};
  if (p.mode == protocol::ProxyMode::system) {
    return ProxyRule([](std::string_view url) -> std::optional<std::string> {
      const char* bypass = environment("NO_PROXY", "no_proxy");
      if (bypass && bypassed(host_of(url), bypass)) return std::nullopt;
      const char* v = url.starts_with("https:") ? environment("HTTPS_PROXY", "https_proxy")
                                                : environment("HTTP_PROXY", "http_proxy");
      if (!v) v = environment("ALL_PROXY", "all_proxy");
      if (!v) return std::nullopt;
      return std::string(v);
    });
  }
  auto a = *RAZ_TRY(custom_proxy(p));
  std::string host = a.host.find(':') != std::string::npos && a.host.front() != '[' ? "[" + a.host + "]" : a.host;
  std::string userinfo;
  if (!p.username.empty()) {
    const std::string& password = p.password && !p.password->empty() ? *p.password : saved_password;
    userinfo = escaped(p.username) + (password.empty() ? "" : ":" + escaped(password)) + "@";
  } else if (auto written = address_userinfo(p.url); !written.empty()) {
    userinfo = std::string(written) + "@";
  }
  std::string proxy = fmt::format("{}://{}{}:{}", a.scheme, userinfo, host, a.port);
  return ProxyRule([proxy, bypass = p.bypass](std::string_view url) -> std::optional<std::string> {
    if (bypassed(host_of(url), bypass)) return std::nullopt;
    return proxy;
  });
}

// What a test's requests go with: the proxy and the time left.
struct Reach {
  ProxyRule proxy;
  Clock::time_point deadline;
  std::chrono::milliseconds left() const {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return std::max(ms, std::chrono::milliseconds{1});
  }
  client::net::HttpClient client() const {
    client::net::ClientOptions o;
    o.connect_timeout = left();
    o.total_timeout = left();
    o.proxy = proxy;
    return client::net::HttpClient(std::move(o));
  }
};

// A test given no proxy goes through the saved one; a proxy given without a
// password uses the saved password, as the service's requests do.
base::Result<Reach> reach_for(Store& store, const std::optional<protocol::ModelProxySettings>& given,
                              std::chrono::seconds limit) {
  auto settings = RAZ_TRY(store.settings());
  protocol::ModelProxySettings p = given ? *given : settings.model_proxy;
  std::string saved;
  if (p.mode == protocol::ProxyMode::custom && !p.username.empty() && !(p.password && !p.password->empty())) {
    auto keys = RAZ_TRY(store.stored_keys());
    if (auto it = keys.find("proxy"); it != keys.end()) saved = it->second;
  }
  return Reach{RAZ_TRY(proxy_rule(p, saved)), Clock::now() + std::max(limit, std::chrono::seconds{1})};
}

// The key a test uses: the one typed, else the one kept under `name`.
base::Result<std::string> key_for(Store& store, const std::string& typed, const std::string& name) {
  if (!typed.empty()) return typed;
  auto keys = RAZ_TRY(store.stored_keys());
  auto it = keys.find(name);
  return it == keys.end() ? std::string() : it->second;
}

// The key-file entry of a model test's kind: the vision test tries the
// answer endpoint.
std::string model_key_name(const std::string& kind) { return kind == "vux" ? "vux" : "answer"; }

bool header_safe(std::string_view text) {
  return std::none_of(text.begin(), text.end(), [](char c) { return c == '\r' || c == '\n' || c == '\0'; });
}

// A GET whose body is kept up to kMaxReplyBytes.
base::Result<client::net::Response> get_bounded(const Reach& reach, std::string url, std::vector<Header> headers) {
  client::net::Request r;
  r.url = std::move(url);
  r.headers = std::move(headers);
  std::string body;
  r.on_body = [&body](std::string_view piece) -> base::Result<void> {
    if (body.size() + piece.size() > kMaxReplyBytes) return base::fail(std::string(kReplyTooLarge));
    body.append(piece);
    return {};
  };
  auto response = RAZ_TRY(reach.client().send(std::move(r)));
  response.body = std::move(body);
  return response;
}

std::string without_trailing_slashes(std::string url) {
  while (url.size() > 1 && url.back() == '/') url.pop_back();
  return url;
}

// Asks a model endpoint for its models: GET <url>/models, the key as a
// Bearer token (unless the endpoint takes none), the endpoint's own headers.
base::Result<std::vector<std::string>> ask_models(const protocol::ModelConfig& c, const std::string& key,
                                                  const Reach& reach) {
  std::string base_url = without_trailing_slashes(base::trimmed(c.url));
  if (!valid_endpoint(base_url)) return base::fail(fmt::format(fmt::runtime(kModelUrlInvalid), c.url));
  const bool bearer = c.auth_mode == protocol::AuthMode::bearer;
  if (bearer && key.empty()) return base::fail(std::string(kModelKeyMissing));
  std::string shown = client::net::redact_url(base_url);
  std::vector<Header> headers;
  if (c.headers) {
    for (const auto& [name, value] : *c.headers) {
      if (!header_safe(name) || !header_safe(value))
        return base::fail(fmt::format(fmt::runtime(kModelHeaderInvalid), excerpt(name)));
      // The key's own header is the one sent.
      if (bearer && lower(name) == "authorization") continue;
      headers.push_back({name, value});
    }
  }
  if (bearer) {
    if (!header_safe(key)) return base::fail(std::string(kModelKeyMissing));
    headers.push_back({"Authorization", "Bearer " + key});
  }
  headers.push_back({"Accept", "application/json"});
  auto response = get_bounded(reach, base_url + "/models", std::move(headers));
  if (!response) return base::fail(fmt::format(fmt::runtime(kModelUnreachable), shown, response.error().to_string()));
  if (response->status == 401 || response->status == 403)
    return base::fail(fmt::format(fmt::runtime(kModelKeyRefused), shown, response->status));
  if (response->status < 200 || response->status >= 300)
    return base::fail(fmt::format(fmt::runtime(kModelStatus), response->status, shown + "/models"));
  auto models = read_model_list(response->body);
  if (!models) return base::fail(fmt::format(fmt::runtime(kModelBadList), shown, models.error().to_string()));
  return std::move(*models);
}

std::string model_success(const protocol::ModelConfig& c, const std::vector<std::string>& models) {
  std::string text = fmt::format(fmt::runtime(kModelOk), c.model, client::net::redact_url(c.url));
  text += fmt::format(fmt::runtime(kModelListed), models.size());
  if (!c.model.empty() && std::find(models.begin(), models.end(), c.model) == models.end())
    text += fmt::format(fmt::runtime(kModelNotListed), c.model);
  return text;
}

// The program a command name runs, looked up as the process runner does.
std::optional<std::string> find_program(const std::string& command) {
  if (command.find('/') != std::string::npos)
    return ::access(command.c_str(), X_OK) == 0 ? std::optional<std::string>(command) : std::nullopt;
  const char* path = std::getenv("PATH");
  std::string_view dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
  size_t i = 0;
  while (i <= dirs.size()) {
    size_t end = dirs.find(':', i);
    if (end == std::string_view::npos) end = dirs.size();
    std::string dir(dirs.substr(i, end - i));
    i = end + 1;
    std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + command;
    struct stat st {};
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
      return candidate;
  }
  return std::nullopt;
}

// A MinerU test says what it saw: a local command found (not run), or the
// HTTP status the configured address answered with the key.
base::Result<std::string> test_mineru(const protocol::MineruConfig& c, const std::string& key, const Reach& reach) {
  if (!c.enabled) return base::fail(std::string(kMineruDisabled));
  if (c.provider == protocol::MineruProvider::local) {
    std::string command = base::trimmed(c.local_command);
    if (command.empty()) return base::fail(std::string(kMineruCommandEmpty));
    auto found = find_program(command);
    if (!found) return base::fail(fmt::format(fmt::runtime(kMineruCommandMissing), command));
    return fmt::format(fmt::runtime(kMineruLocalOk), c.local_command) +
           fmt::format(fmt::runtime(kMineruLocalFound), *found);
  }
  std::string url = base::trimmed(c.base_url);
  if (!url.empty() && !valid_endpoint(url)) return base::fail(fmt::format(fmt::runtime(kMineruUrlInvalid), c.base_url));
  if (key.empty()) return base::fail(std::string(kMineruKeyMissing));
  if (url.empty()) return base::fail(std::string(kMineruUrlEmpty));
  if (!header_safe(key)) return base::fail(std::string(kMineruKeyMissing));
  std::string shown = client::net::redact_url(url);
  auto response = get_bounded(reach, url, {{"Authorization", "Bearer " + key}});
  if (!response) return base::fail(fmt::format(fmt::runtime(kMineruUnreachable), shown, response.error().to_string()));
  if (response->status == 401 || response->status == 403)
    return base::fail(fmt::format(fmt::runtime(kMineruKeyRefused), shown, response->status));
  if (response->status < 200 || response->status >= 300)
    return base::fail(fmt::format(fmt::runtime(kMineruStatus), response->status, shown));
  return std::string(kMineruOk) + fmt::format(fmt::runtime(kMineruOkDetail), shown, response->status);
}

// ---- the tool-server test: MCP over standard streams or HTTP ---------------

constexpr std::string_view kMcpProtocolVersion = "2025-03-26";
// Pages of tools/list asked for at most, and messages of the server's own
// (notifications, requests) passed over while waiting for an answer.
constexpr int kMaxToolPages = 20;
constexpr int kMaxOtherMessages = 1000;

std::string rpc_request(int64_t id, std::string_view method, const std::optional<std::string>& cursor) {
  protocol::json::Writer w(false);
  w.begin_object();
  w.key("jsonrpc");
  w.string("2.0");
  w.key("id");
  w.i64(id);
  w.key("method");
  w.string(method);
  w.key("params");
  w.begin_object();
  if (method == "initialize") {
    w.key("protocolVersion");
    w.string(kMcpProtocolVersion);
    w.key("capabilities");
    w.begin_object();
    w.end_object();
    w.key("clientInfo");
    w.begin_object();
    w.key("name");
    w.string("raz");
    w.key("version");
    w.string("1");
    w.end_object();
  } else if (cursor) {
    w.key("cursor");
    w.string(*cursor);
  }
  w.end_object();
  w.end_object();
  return w.take();
}

constexpr std::string_view kInitialized = R"({"jsonrpc":"2.0","method":"notifications/initialized"})";

// One side of the exchange: sends a message, and waits for the answer to
// request `id`.
class McpPeer {
 public:
  virtual ~McpPeer() = default;
  virtual base::Result<void> notify(std::string_view message) = 0;
  virtual base::Result<std::string> call(int64_t id, std::string_view method, const std::string& message) = 0;
};

// initialize, the initialized notification, then tools/list page by page.
base::Result<std::vector<protocol::McpToolInfo>> list_tools(McpPeer& peer) {
  RAZ_TRY_VOID(peer.call(1, "initialize", rpc_request(1, "initialize", std::nullopt)));
  RAZ_TRY_VOID(peer.notify(kInitialized));
  std::vector<protocol::McpToolInfo> tools;
  std::optional<std::string> cursor;
  for (int page = 0; page < kMaxToolPages; ++page) {
    int64_t id = 2 + page;
    auto result = RAZ_TRY(peer.call(id, "tools/list", rpc_request(id, "tools/list", cursor)));
    auto read = read_tool_page(result);
    if (!read) return base::fail(fmt::format(fmt::runtime(kToolBadAnswer), "tools/list", read.error().to_string()));
    for (auto& t : read->tools) {
      if (tools.size() == kMaxListed) return tools;
      tools.push_back(std::move(t));
    }
    if (!read->next_cursor || read->next_cursor->empty()) break;
    cursor = std::move(read->next_cursor);
  }
  return tools;
}

// Reads one answer message for `id` as `method`'s: the result text, or why not.
base::Result<std::optional<std::string>> answer_of(std::string_view message, int64_t id, std::string_view method) {
  auto reply = read_rpc_reply(message, id);
  if (!reply) return base::fail(fmt::format(fmt::runtime(kToolBadAnswer), method, reply.error().to_string()));
  return std::move(*reply);
}

// A server started as a child process, one JSON message a line each way.
// Writing to a child that has ended must not end the service: SIGPIPE is
// held back on this thread while the exchange lasts.
class StdioPeer final : public McpPeer {
 public:
  StdioPeer(base::Child child, Clock::time_point deadline, std::chrono::seconds limit, std::string shown)
      : child_(std::move(child)), deadline_(deadline), limit_(limit), shown_(std::move(shown)) {
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &pipe, &old_mask_);
  }
  ~StdioPeer() override {
    child_.close_stdin();
    (void)child_.kill(SIGKILL);
    (void)child_.wait();
    // A SIGPIPE raised by a write is taken here, before the mask goes back.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    timespec zero{0, 0};
    while (::sigtimedwait(&pipe, nullptr, &zero) == SIGPIPE) {
    }
    ::pthread_sigmask(SIG_SETMASK, &old_mask_, nullptr);
  }

  base::Result<void> notify(std::string_view message) override {
    return write_line(message, "notifications/initialized");
  }

  base::Result<std::string> call(int64_t id, std::string_view method, const std::string& message) override {
    RAZ_TRY_VOID(write_line(message, method));
    read_ = 0;
    for (int other = 0; other <= kMaxOtherMessages; ++other) {
      auto line = RAZ_TRY(read_line(method));
      if (base::trimmed(line).empty()) continue;
      if (auto result = RAZ_TRY(answer_of(line, id, method))) return std::move(*result);
    }
    return base::fail(fmt::format(fmt::runtime(kToolNoAnswer), method, shown_));
  }

 private:
  base::Result<void> write_line(std::string_view message, std::string_view method) {
    std::string line = std::string(message) + "\n";
    size_t done = 0;
    while (done < line.size()) {
      RAZ_TRY_VOID(wait_for(child_.stdin_fd(), POLLOUT, method));
      ssize_t n = ::write(child_.stdin_fd(), line.data() + done, line.size() - done);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n <= 0) return base::fail(fmt::format(fmt::runtime(kToolEnded), method, shown_));
      done += static_cast<size_t>(n);
    }
    return {};
  }

  base::Result<std::string> read_line(std::string_view method) {
    for (;;) {
      if (auto nl = buffer_.find('\n'); nl != std::string::npos) {
        std::string line = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        return line;
      }
      if (buffer_.size() > kMaxReplyBytes || read_ > kMaxReplyBytes)
        return base::fail(fmt::format(fmt::runtime(kToolBadAnswer), method, kReplyTooLarge));
      RAZ_TRY_VOID(wait_for(child_.stdout_fd(), POLLIN, method));
      char chunk[65536];
      ssize_t n = ::read(child_.stdout_fd(), chunk, sizeof chunk);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n <= 0) return base::fail(fmt::format(fmt::runtime(kToolEnded), method, shown_));
      buffer_.append(chunk, static_cast<size_t>(n));
      read_ += static_cast<size_t>(n);
    }
  }

  base::Result<void> wait_for(int fd, short events, std::string_view method) {
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now()).count();
      if (left <= 0) return base::fail(fmt::format(fmt::runtime(kToolTimedOut), limit_.count(), method, shown_));
      pollfd p{fd, events, 0};
      int rc = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 1000)));
      if (rc < 0 && errno == EINTR) continue;
      if (rc < 0) return base::fail(fmt::format(fmt::runtime(kToolEnded), method, shown_));
      if (rc > 0) return {};
    }
  }

  base::Child child_;
  Clock::time_point deadline_;
  std::chrono::seconds limit_;
  std::string shown_;
  std::string buffer_;
  size_t read_ = 0;  // bytes read while waiting for the current answer
  sigset_t old_mask_{};
};

// A server at an address: each message one POST; the answer comes as JSON
// or as events of a text/event-stream, read only until the answer is in.
class HttpPeer final : public McpPeer {
 public:
  HttpPeer(const Reach& reach, std::string url, std::vector<Header> headers)
      : reach_(reach), url_(std::move(url)), shown_(client::net::redact_url(url_)), headers_(std::move(headers)) {}

  base::Result<void> notify(std::string_view message) override {
    // What a server makes of the notification shows in its next answer.
    (void)post(std::string(message), std::nullopt, "notifications/initialized");
    return {};
  }

  base::Result<std::string> call(int64_t id, std::string_view method, const std::string& message) override {
    auto result = RAZ_TRY(post(message, id, method));
    if (!result) return base::fail(fmt::format(fmt::runtime(kToolNoAnswer), method, shown_));
    return std::move(*result);
  }

 private:
  base::Result<std::optional<std::string>> post(const std::string& message, std::optional<int64_t> id,
                                                std::string_view method) {
    client::net::Request r;
    r.method = "POST";
    r.url = url_;
    r.headers = headers_;
    r.headers.push_back({"Content-Type", "application/json"});
    r.headers.push_back({"Accept", "application/json, text/event-stream"});
    if (session_) r.headers.push_back({"Mcp-Session-Id", *session_});
    if (id && *id > 1) r.headers.push_back({"MCP-Protocol-Version", std::string(kMcpProtocolVersion)});
    r.body = message;
    bool events = false;
    long status = 0;
    std::string body;
    EventStreamReader stream;
    std::optional<std::string> found;
    std::optional<base::Error> refused;
    int others = 0;
    size_t total = 0;
    r.on_head = [&](const client::net::Response& head) -> base::Result<void> {
      status = head.status;
      auto type = head.header("Content-Type");
      events = type && type->find("text/event-stream") != std::string_view::npos;
      if (auto session = head.header("Mcp-Session-Id"); session && header_safe(*session) && session->size() < 1024)
        session_ = std::string(*session);
      return {};
    };
    constexpr std::string_view kDone = "answered";
    r.on_body = [&](std::string_view piece) -> base::Result<void> {
      total += piece.size();
      if (total > kMaxReplyBytes) return base::fail(std::string(kReplyTooLarge));
      if (!events || status < 200 || status >= 300 || !id) {
        if (body.size() + piece.size() > kMaxReplyBytes) return base::fail(std::string(kReplyTooLarge));
        body.append(piece);
        return {};
      }
      for (auto& data : RAZ_TRY(stream.add(piece))) {
        auto reply = answer_of(data, *id, method);
        if (!reply) {
          refused = reply.error();
          return base::fail(std::string(kDone));
        }
        if (*reply) {
          found = std::move(**reply);
          return base::fail(std::string(kDone));
        }
        if (++others > kMaxOtherMessages) return base::fail(fmt::format(fmt::runtime(kToolNoAnswer), method, shown_));
      }
      return {};
    };
    auto sent = reach_.client().send(std::move(r));
    if (refused) return base::fail(std::move(*refused));
    if (found) return found;
    if (!sent) return base::fail(fmt::format(fmt::runtime(kToolUnreachable), shown_, sent.error().to_string()));
    if (status == 401 || status == 403) return base::fail(fmt::format(fmt::runtime(kToolRefused), shown_, status));
    if (status < 200 || status >= 300) return base::fail(fmt::format(fmt::runtime(kToolStatus), status, shown_));
    if (!id) return std::optional<std::string>{};
    if (events) return base::fail(fmt::format(fmt::runtime(kToolNoAnswer), method, shown_));
    return answer_of(body, *id, method);
  }

  const Reach& reach_;
  std::string url_;
  std::string shown_;
  std::vector<Header> headers_;
  std::optional<std::string> session_;
};

// The credentials a test uses: those given, else the saved ones of the
// server's id.
base::Result<protocol::McpCredentials> credentials_for(Store& store, const protocol::McpServer& s,
                                                       const std::optional<protocol::McpCredentials>& given) {
  if (given) return *given;
  auto keys = RAZ_TRY(store.stored_keys());
  auto it = keys.find("mcp:" + s.id);
  if (it == keys.end()) return protocol::McpCredentials{};
  return protocol::read_json<protocol::McpCredentials>(it->second, protocol::ReadPath::text);
}

base::Result<std::vector<protocol::McpToolInfo>> test_tool_server(const protocol::McpServer& s,
                                                                  const protocol::McpCredentials& credentials,
                                                                  const Reach& reach, std::chrono::seconds limit) {
  if (s.transport == "stdio") {
    std::string command = base::trimmed(s.command);
    if (command.empty()) return base::fail(std::string(kToolCommandEmpty));
    base::Command cmd{command, s.args};
    for (const auto& [name, value] : credentials.env) cmd.env.emplace_back(name, value);
    cmd.in = base::Stdio::pipe;
    cmd.out = base::Stdio::pipe;
    cmd.err = base::Stdio::null;
    cmd.die_with_parent = true;
    auto child = base::start_process(cmd);
    if (!child) return base::fail(fmt::format(fmt::runtime(kToolStartFailed), command, child.error().to_string()));
    StdioPeer peer(std::move(*child), reach.deadline, limit, command);
    return list_tools(peer);
  }
  std::string url = base::trimmed(s.url);
  if (url.empty()) return base::fail(std::string(kToolUrlEmpty));
  if (!valid_endpoint(url)) return base::fail(fmt::format(fmt::runtime(kToolUrlInvalid), s.url));
  std::vector<Header> headers;
  for (const auto& [name, value] : credentials.headers) {
    if (name.empty() || !header_safe(name) || !header_safe(value) || name.find(':') != std::string::npos)
      return base::fail(fmt::format(fmt::runtime(kToolHeaderInvalid), excerpt(name)));
    headers.push_back({name, value});
  }
  HttpPeer peer(reach, url, std::move(headers));
  return list_tools(peer);
}

// The runtime limits' form: their defaults and one entry per field.
protocol::RawJson runtime_schema() {
  protocol::json::Writer w(false);
  w.begin_object();
  w.key("defaults");
  protocol::write_value(w, protocol::RuntimeSettings{});
  w.key("fields");
  w.begin_array();
  for (auto key : protocol::RecordCodec<protocol::RuntimeSettings>::keys()) {
    w.begin_object();
    w.key("key");
    w.string(key);
    w.end_object();
  }
  w.end_array();
  w.end_object();
  return protocol::RawJson{w.take()};
}

template <class E>
void write_choices(protocol::json::Writer& w) {
  w.key("choices");
  w.begin_array();
  for (const auto& n : protocol::EnumDef<E>::names)
    if (n.written) w.string(n.name);
  w.end_array();
}

// The MinerU form: its defaults, one entry per field (with the choices of
// the fields that take one of a few names) and, per provider, whether a
// key is kept.
std::string mineru_schema(const std::map<std::string, std::string>& keys) {
  protocol::json::Writer w(false);
  w.begin_object();
  w.key("defaults");
  protocol::write_value(w, protocol::default_mineru_settings());
  w.key("fields");
  w.begin_array();
  for (auto key : protocol::RecordCodec<protocol::MineruConfig>::keys()) {
    if (key == "has_key") continue;
    w.begin_object();
    w.key("key");
    w.string(key);
    if (key == "provider") write_choices<protocol::MineruProvider>(w);
    if (key == "model_version") write_choices<protocol::MineruModelVersion>(w);
    w.end_object();
  }
  w.end_array();
  w.key("keys");
  w.begin_object();
  for (auto [name, provider] :
       {std::pair{"302", protocol::MineruProvider::p302}, std::pair{"official", protocol::MineruProvider::official},
        std::pair{"local", protocol::MineruProvider::local}}) {
    w.key(name);
    w.boolean(keys.contains(Store::mineru_key_name(provider)));
  }
  w.end_object();
  w.end_object();
  return w.take();
}

// The folder as kept: without trailing separators.
base::Result<std::string> set_chat_import_folder(Store& store, const std::string& path) {
  std::string folder = base::trimmed(path);
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  if (folder.empty()) return base::fail(std::string(kFolderEmpty));
  RAZ_TRY_VOID(store.set_state_value(std::string(kChatImportFolderKey), RAZ_TRY(protocol::write_json(folder))));
  return folder;
}

std::string schedule_key(protocol::ChatSource source) {
  return std::string(kScheduleKeyPrefix) + std::string(protocol::EnumCodec<protocol::ChatSource>::name_of(source));
}

base::Result<protocol::ChatImportScheduleStatus> schedule(Store& store, protocol::ChatSource source) {
  protocol::ChatImportScheduleStatus status;
  status.schedule.time = "03:00";
  if (auto kept = RAZ_TRY(store.state_value(schedule_key(source))))
    status.schedule = RAZ_TRY(protocol::read_json<protocol::ChatImportSchedule>(*kept));
  return status;
}

base::Result<protocol::RawJson> api(const protocol::api::ApiAction& action, Store& store) {
  auto name = protocol::TaggedCodec<protocol::api::ApiAction>::wire_name(action.index());
  if (name == "start" || name == "stop")
    RAZ_TRY_VOID(store.set_state_value(std::string(kApiRunningKey), name == "start" ? "true" : "false"));
  auto running = RAZ_TRY(store.state_value(std::string(kApiRunningKey)));
  protocol::json::Writer w(false);
  w.begin_object();
  w.key("action");
  w.string(name);
  w.key("running");
  w.boolean(running && *running == "true");
  w.end_object();
  return protocol::RawJson{w.take()};
}

}  // namespace

// ---- readers of the tested servers' answers --------------------------------

namespace {

using protocol::json::Element;

base::Result<Element> parse_bounded(protocol::json::Document& doc, std::string_view text) {
  if (text.size() > kMaxReplyBytes) return base::fail(std::string(kReplyTooLarge));
  return doc.parse(text);
}

}  // namespace

base::Result<std::vector<std::string>> read_model_list(std::string_view body) {
  protocol::json::Document doc;
  auto root = RAZ_TRY(parse_bounded(doc, body));
  simdjson::dom::object o;
  if (root.get_object().get(o)) return base::fail(std::string(kNotObject));
  simdjson::dom::array data;
  if (o["data"].get_array().get(data)) return base::fail(std::string(kModelsMissing));
  std::vector<std::string> models;
  for (Element item : data) {
    std::string_view id;
    if (item.type() != protocol::json::ElementType::OBJECT || item["id"].get_string().get(id))
      return base::fail(std::string(kModelIdMissing));
    if (models.size() < kMaxListed) models.emplace_back(id);
  }
  return models;
}

base::Result<std::optional<std::string>> read_rpc_reply(std::string_view message, int64_t id) {
  protocol::json::Document doc;
  auto root = RAZ_TRY(parse_bounded(doc, message));
  simdjson::dom::object o;
  if (root.get_object().get(o)) return base::fail(std::string(kRpcNotObject));
  std::string_view version;
  if (o["jsonrpc"].get_string().get(version) || version != "2.0") return base::fail(std::string(kRpcVersion));
  Element reply_id;
  if (o["id"].get(reply_id) || reply_id.is_null()) return std::optional<std::string>{};  // a notification
  int64_t number = 0;
  std::string_view text;
  bool ours = (!reply_id.get_int64().get(number) && number == id) ||
              (!reply_id.get_string().get(text) && text == std::to_string(id));
  // A request of the server's own carries a method; an answer to another id is not ours.
  if (!ours || o["method"].error() == simdjson::SUCCESS) return std::optional<std::string>{};
  Element error;
  if (!o["error"].get(error) && !error.is_null()) {
    int64_t code = 0;
    std::string_view said;
    (void)error["code"].get_int64().get(code);
    (void)error["message"].get_string().get(said);
    return base::fail(fmt::format(fmt::runtime(kRpcError), code, excerpt(said)));
  }
  Element result;
  if (o["result"].get(result)) return base::fail(std::string(kRpcNoResult));
  return std::optional<std::string>(protocol::json::to_compact(result));
}

base::Result<ToolPage> read_tool_page(std::string_view result) {
  protocol::json::Document doc;
  auto root = RAZ_TRY(parse_bounded(doc, result));
  simdjson::dom::object o;
  if (root.get_object().get(o)) return base::fail(std::string(kNotObject));
  simdjson::dom::array tools;
  if (o["tools"].get_array().get(tools)) return base::fail(std::string(kToolsMissing));
  ToolPage page;
  for (Element item : tools) {
    std::string_view name, description;
    if (item.type() != protocol::json::ElementType::OBJECT || item["name"].get_string().get(name) || name.empty())
      return base::fail(std::string(kToolNameMissing));
    (void)item["description"].get_string().get(description);
    if (page.tools.size() < kMaxListed) page.tools.push_back({std::string(name), std::string(description)});
  }
  std::string_view cursor;
  if (!o["nextCursor"].get_string().get(cursor)) page.next_cursor = std::string(cursor);
  return page;
}

base::Result<std::vector<std::string>> EventStreamReader::add(std::string_view piece) {
  std::vector<std::string> events;
  auto line_done = [&](std::string_view line) {
    if (line.empty()) {
      if (has_data_) events.push_back(std::move(data_));
      data_.clear();
      has_data_ = false;
      return;
    }
    if (line.front() == ':') return;  // a comment
    auto colon = line.find(':');
    std::string_view field = line.substr(0, colon);
    std::string_view value = colon == std::string_view::npos ? std::string_view{} : line.substr(colon + 1);
    if (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    if (field != "data") return;
    if (has_data_) data_.push_back('\n');
    data_.append(value);
    has_data_ = true;
  };
  size_t start = 0;
  for (size_t i = 0; i < piece.size(); ++i) {
    char c = piece[i];
    if (skip_lf_) {
      skip_lf_ = false;
      if (c == '\n') {
        start = i + 1;
        continue;
      }
    }
    if (c != '\n' && c != '\r') continue;
    if (pending_.empty()) {
      line_done(piece.substr(start, i - start));
    } else {
      pending_.append(piece.substr(start, i - start));
      line_done(pending_);
      pending_.clear();
    }
    skip_lf_ = c == '\r';
    start = i + 1;
  }
  pending_.append(piece.substr(start));
  if (pending_.size() > kMaxReplyBytes || data_.size() > kMaxReplyBytes) return base::fail(std::string(kReplyTooLarge));
  return events;
}

base::Result<std::string> test_proxy(const protocol::ModelProxySettings& p, std::chrono::milliseconds limit) {
  auto a = RAZ_TRY(custom_proxy(p));
  if (!a) return mode_message(p.mode);
  RAZ_TRY_VOID(connect_through(*a, p, limit));
  return fmt::format(fmt::runtime(kProxyCustomOk), a->scheme, a->host, a->port);
}

base::Result<std::string> chat_import_folder(Store& store) {
  if (auto kept = RAZ_TRY(store.state_value(std::string(kChatImportFolderKey))))
    return RAZ_TRY(protocol::read_json<std::string>(*kept));
  auto settings = RAZ_TRY(store.settings());
  if (settings.chat_import_folder && !settings.chat_import_folder->empty()) return *settings.chat_import_folder;
  return (store.directory() / kChatImportFolder).string();
}

// The settings' time limit of one request, for the model and tool-server
// tests.
static base::Result<std::chrono::seconds> request_limit(Store& store) {
  return std::chrono::seconds{RAZ_TRY(store.settings()).timeout_secs};
}

// A model test without a key of its own uses the kept one of its kind.
static base::Result<std::vector<std::string>> models_of(Store& store, const std::string& kind,
                                                        const protocol::ModelConfig& config, const std::string& typed,
                                                        const std::optional<protocol::ModelProxySettings>& proxy) {
  auto reach = RAZ_TRY(reach_for(store, proxy, RAZ_TRY(request_limit(store))));
  std::string key;
  if (config.auth_mode == protocol::AuthMode::bearer) key = RAZ_TRY(key_for(store, typed, model_key_name(kind)));
  return ask_models(config, key, reach);
}

std::optional<base::Result<Answer>> answer_settings_area(const protocol::Operation& operation, Store& store) {
  auto visitor = [&]<class T>(const T& a) -> std::optional<base::Result<Answer>> {
    auto done = [](auto&& result) -> std::optional<base::Result<Answer>> { return std::move(result); };
    if constexpr (std::is_same_v<T, op::TestProxyConnection>) {
      return done([&]() -> base::Result<Answer> { return Answer{out::Text{RAZ_TRY(test_proxy(a.proxy))}}; }());
    } else if constexpr (std::is_same_v<T, op::TestModel>) {
      return done([&]() -> base::Result<Answer> {
        auto models = RAZ_TRY(models_of(store, a.kind, a.config, a.key, a.model_proxy));
        return Answer{out::Text{model_success(a.config, models)}};
      }());
    } else if constexpr (std::is_same_v<T, op::ListAnswerModels>) {
      return done([&]() -> base::Result<Answer> {
        return Answer{out::Strings{RAZ_TRY(models_of(store, "answer", a.config, a.key, a.model_proxy))}};
      }());
    } else if constexpr (std::is_same_v<T, op::RuntimeSchema>) {
      return done(base::Result<Answer>(Answer{out::Api{runtime_schema()}}));
    } else if constexpr (std::is_same_v<T, op::MineruSchema>) {
      // A key file that cannot be read holds no key the form could name.
      auto keys = store.stored_keys();
      return done(
          base::Result<Answer>(Answer{out::Text{mineru_schema(keys ? *keys : std::map<std::string, std::string>{})}}));
    } else if constexpr (std::is_same_v<T, op::TestMineru>) {
      return done([&]() -> base::Result<Answer> {
        auto reach = RAZ_TRY(reach_for(store, a.model_proxy, std::chrono::seconds{a.config.request_timeout_secs}));
        std::string key;
        if (a.config.enabled && a.config.provider != protocol::MineruProvider::local)
          key = RAZ_TRY(key_for(store, a.key, Store::mineru_key_name(a.config.provider)));
        return Answer{out::Text{RAZ_TRY(test_mineru(a.config, key, reach))}};
      }());
    } else if constexpr (std::is_same_v<T, op::TestMcp>) {
      return done([&]() -> base::Result<Answer> {
        auto limit = RAZ_TRY(request_limit(store));
        // A tool server's requests go through the saved proxy.
        auto reach = RAZ_TRY(reach_for(store, std::nullopt, limit));
        auto credentials = RAZ_TRY(credentials_for(store, a.server, a.credentials));
        return Answer{out::McpTools{RAZ_TRY(test_tool_server(a.server, credentials, reach, limit))}};
      }());
    } else if constexpr (std::is_same_v<T, op::GetChatImportFolder>) {
      return done([&]() -> base::Result<Answer> { return Answer{out::Text{RAZ_TRY(chat_import_folder(store))}}; }());
    } else if constexpr (std::is_same_v<T, op::SetChatImportFolder>) {
      return done([&]() -> base::Result<Answer> {
        return Answer{out::Text{RAZ_TRY(set_chat_import_folder(store, a.path))}, false, true};
      }());
    } else if constexpr (std::is_same_v<T, op::GetChatImportSchedule>) {
      return done([&]() -> base::Result<Answer> {
        return Answer{out::ChatImportSchedule{RAZ_TRY(schedule(store, a.source))}};
      }());
    } else if constexpr (std::is_same_v<T, op::SaveChatImportSchedule>) {
      return done([&]() -> base::Result<Answer> {
        RAZ_TRY_VOID(store.set_state_value(schedule_key(a.source), RAZ_TRY(protocol::write_json(a.schedule))));
        return Answer{out::ChatImportSchedule{RAZ_TRY(schedule(store, a.source))}, false, true};
      }());
    } else if constexpr (std::is_same_v<T, op::Api>) {
      return done([&]() -> base::Result<Answer> { return Answer{out::Api{RAZ_TRY(api(a.action, store))}}; }());
    } else {
      (void)a;
      return std::nullopt;
    }
  };
  return std::visit(visitor, operation);
}

}  // namespace raz::standin
