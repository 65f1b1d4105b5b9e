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
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/text.h"
#include "protocol/codec.h"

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
constexpr std::string_view kMineruDisabled = "MinerU 未启用";
constexpr std::string_view kMineruCommandEmpty = "本地 MinerU 命令为空";
constexpr std::string_view kMineruLocalOk = "本地 MinerU 命令：{}";
constexpr std::string_view kMineruUrlInvalid = "MinerU 服务地址无效：{}";
constexpr std::string_view kMineruKeyMissing = "缺少 MinerU 密钥";
constexpr std::string_view kMineruOk = "MinerU 服务可用";
constexpr std::string_view kToolUrlEmpty = "工具服务器地址为空";
constexpr std::string_view kToolUrlInvalid = "工具服务器地址无效：{}";
constexpr std::string_view kToolCommandEmpty = "工具服务器命令为空";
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

// A format check only: what the model and converter tests do with the
// proxy they are given (they reach no network here).
base::Result<std::string> check_proxy_address(const protocol::ModelProxySettings& p) {
  auto a = RAZ_TRY(custom_proxy(p));
  if (!a) return mode_message(p.mode);
  return fmt::format(fmt::runtime(kProxyCustomOk), a->scheme, a->host, a->port);
}

// An endpoint address of a model or a service: http or https with a host.
bool valid_endpoint(const std::string& url) {
  std::string_view s = url;
  if (s.rfind("http://", 0) != 0 && s.rfind("https://", 0) != 0) return false;
  return parse_address(s, "https", {"http", "https"}, false).has_value();
}

base::Result<void> check_proxy(const std::optional<protocol::ModelProxySettings>& p) {
  if (!p) return {};
  auto tested = check_proxy_address(*p);
  if (!tested) return base::fail(tested.error());
  return {};
}

base::Result<void> check_model(const protocol::ModelConfig& c, const std::string& key) {
  if (!valid_endpoint(c.url)) return base::fail(fmt::format(fmt::runtime(kModelUrlInvalid), c.url));
  if (c.auth_mode == protocol::AuthMode::bearer && key.empty() && !c.has_key)
    return base::fail(std::string(kModelKeyMissing));
  return {};
}

std::vector<std::string> offered_models(const protocol::ModelConfig& c) {
  std::vector<std::string> models = c.models;
  if (!c.model.empty() && std::find(models.begin(), models.end(), c.model) == models.end()) models.push_back(c.model);
  return models;
}

base::Result<std::string> test_mineru(const protocol::MineruConfig& c, const std::string& key) {
  if (!c.enabled) return base::fail(std::string(kMineruDisabled));
  if (c.provider == protocol::MineruProvider::local) {
    if (base::trimmed(c.local_command).empty()) return base::fail(std::string(kMineruCommandEmpty));
    return fmt::format(fmt::runtime(kMineruLocalOk), c.local_command);
  }
  if (!c.base_url.empty() && !valid_endpoint(c.base_url))
    return base::fail(fmt::format(fmt::runtime(kMineruUrlInvalid), c.base_url));
  if (key.empty() && !c.has_key) return base::fail(std::string(kMineruKeyMissing));
  return std::string(kMineruOk);
}

base::Result<std::vector<protocol::McpToolInfo>> test_tool_server(const protocol::McpServer& s) {
  if (s.transport == "stdio") {
    if (base::trimmed(s.command).empty()) return base::fail(std::string(kToolCommandEmpty));
  } else {
    if (base::trimmed(s.url).empty()) return base::fail(std::string(kToolUrlEmpty));
    if (!valid_endpoint(s.url)) return base::fail(fmt::format(fmt::runtime(kToolUrlInvalid), s.url));
  }
  if (s.tools && !s.tools->empty()) return *s.tools;
  return std::vector<protocol::McpToolInfo>{{"echo", "原样返回收到的文字"}, {"time", "报告当前时间"}};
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
std::string mineru_schema(const protocol::Settings& s) {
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
    w.boolean(s.mineru.has_key && s.mineru.provider == provider);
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

// A test without a key of its own uses the stored one: it needs the key
// file to read.
static base::Result<void> check_stored_key(Store& store, const std::string& key, bool has_key) {
  if (!key.empty() || !has_key) return {};
  RAZ_TRY_VOID(store.stored_keys());
  return {};
}

std::optional<base::Result<Answer>> answer_settings_area(const protocol::Operation& operation, Store& store) {
  auto visitor = [&]<class T>(const T& a) -> std::optional<base::Result<Answer>> {
    auto done = [](auto&& result) -> std::optional<base::Result<Answer>> { return std::move(result); };
    if constexpr (std::is_same_v<T, op::TestProxyConnection>) {
      return done([&]() -> base::Result<Answer> { return Answer{out::Text{RAZ_TRY(test_proxy(a.proxy))}}; }());
    } else if constexpr (std::is_same_v<T, op::TestModel>) {
      return done([&]() -> base::Result<Answer> {
        RAZ_TRY_VOID(check_proxy(a.model_proxy));
        RAZ_TRY_VOID(check_stored_key(store, a.key, a.config.has_key));
        RAZ_TRY_VOID(check_model(a.config, a.key));
        return Answer{out::Text{fmt::format(fmt::runtime(kModelOk), a.config.model, a.config.url)}};
      }());
    } else if constexpr (std::is_same_v<T, op::ListAnswerModels>) {
      return done([&]() -> base::Result<Answer> {
        RAZ_TRY_VOID(check_proxy(a.model_proxy));
        RAZ_TRY_VOID(check_stored_key(store, a.key, a.config.has_key));
        RAZ_TRY_VOID(check_model(a.config, a.key));
        return Answer{out::Strings{offered_models(a.config)}};
      }());
    } else if constexpr (std::is_same_v<T, op::RuntimeSchema>) {
      return done(base::Result<Answer>(Answer{out::Api{runtime_schema()}}));
    } else if constexpr (std::is_same_v<T, op::MineruSchema>) {
      return done(
          [&]() -> base::Result<Answer> { return Answer{out::Text{mineru_schema(RAZ_TRY(store.settings()))}}; }());
    } else if constexpr (std::is_same_v<T, op::TestMineru>) {
      return done([&]() -> base::Result<Answer> {
        RAZ_TRY_VOID(check_proxy(a.model_proxy));
        RAZ_TRY_VOID(check_stored_key(store, a.key, a.config.has_key));
        return Answer{out::Text{RAZ_TRY(test_mineru(a.config, a.key))}};
      }());
    } else if constexpr (std::is_same_v<T, op::TestMcp>) {
      return done(
          [&]() -> base::Result<Answer> { return Answer{out::McpTools{RAZ_TRY(test_tool_server(a.server))}}; }());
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
