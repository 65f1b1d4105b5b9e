// The settings area of the stand-in: the flags of the settings records say
// what its key file holds, and its model, converter and tool-server tests
// report only what they saw of the server they reached.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "protocol/codec.h"
#include "standin/answers.h"
#include "standin/settings.h"
#include "standin/store.h"

namespace raz::standin {
namespace {

namespace fs = std::filesystem;
namespace op = protocol::op;
namespace out = protocol::output;

struct TempDir {
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "raz-settings-XXXXXX").string();
    path = ::mkdtemp(tmpl.data());
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  fs::path path;
};

// A data folder with its store, opened again as a restarted service would.
class Service {
 public:
  explicit Service(const fs::path& dir) : dir_(dir) { restart(); }
  void restart() {
    store_.reset();
    auto opened = Store::open(dir_);
    ASSERT_TRUE(opened.has_value()) << opened.error().to_string();
    store_ = std::move(*opened);
  }
  Store& store() { return *store_; }
  base::Result<protocol::Output> call(const protocol::Operation& operation) {
    auto a = answer(operation, *store_, protocol::ServiceInfo{});
    if (!a) return base::fail(a.error());
    return std::move(a->output);
  }
  // The settings the service answers with, for get_settings and snapshot.
  protocol::Settings get() {
    auto o = call(op::GetSettings{});
    EXPECT_TRUE(o.has_value()) << o.error().to_string();
    return o ? std::get<out::Settings>(*o).value : protocol::Settings{};
  }
  protocol::Settings snapshot() {
    auto o = call(op::Snapshot{});
    EXPECT_TRUE(o.has_value()) << o.error().to_string();
    return o ? std::get<out::Snapshot>(*o).value.settings : protocol::Settings{};
  }
  // Saves and gives the settings the save answered with.
  protocol::Settings save(op::SaveSettings s) {
    auto o = call(protocol::Operation(std::move(s)));
    EXPECT_TRUE(o.has_value()) << o.error().to_string();
    return o ? std::get<out::Settings>(*o).value : protocol::Settings{};
  }

 private:
  fs::path dir_;
  std::unique_ptr<Store> store_;
};

constexpr const char* kServerId = "files";

// One kind of secret: how a save hands it over, how the user clears it, and
// the flag that tells whether it is kept.
struct KeyKind {
  const char* name;
  std::function<void(op::SaveSettings&, const std::string&)> give;
  std::function<protocol::Operation(const protocol::Settings&)> clear;
  std::function<bool(const protocol::Settings&)> flag;
};

// Settings as the interface sends them back: the last record answered,
// with the tool server it lists.
op::SaveSettings save_of(protocol::Settings s) {
  if (s.mcp_servers.empty()) {
    protocol::McpServer server;
    server.id = kServerId;
    server.url = "http://127.0.0.1:9/mcp";
    s.mcp_servers.push_back(server);
  }
  op::SaveSettings save;
  save.settings = std::move(s);
  return save;
}

std::vector<KeyKind> key_kinds() {
  auto save_cleared = [](auto&& edit) {
    return [edit](const protocol::Settings& s) -> protocol::Operation {
      auto save = save_of(s);
      edit(save);
      return save;
    };
  };
  return {
      {"answer", [](op::SaveSettings& s, const std::string& k) { s.answer_key = k; },
       [](const protocol::Settings&) -> protocol::Operation { return op::ClearModelKey{"answer"}; },
       [](const protocol::Settings& s) { return s.answer.has_key; }},
      {"vux", [](op::SaveSettings& s, const std::string& k) { s.vux_key = k; },
       [](const protocol::Settings&) -> protocol::Operation { return op::ClearModelKey{"vux"}; },
       [](const protocol::Settings& s) { return s.vux.has_key; }},
      {"mineru", [](op::SaveSettings& s, const std::string& k) { s.mineru_key = k; },
       [](const protocol::Settings& s) -> protocol::Operation { return op::ClearMineruKey{s.mineru}; },
       [](const protocol::Settings& s) { return s.mineru.has_key; }},
      {"proxy", [](op::SaveSettings& s, const std::string& k) { s.settings.model_proxy.password = k; },
       save_cleared([](op::SaveSettings& s) { s.settings.model_proxy.password = ""; }),
       [](const protocol::Settings& s) { return s.model_proxy.has_password; }},
      {"tool server",
       [](op::SaveSettings& s, const std::string& k) {
         protocol::McpCredentials c;
         c.headers["Authorization"] = k;
         s.mcp_credentials.emplace();
         (*s.mcp_credentials)[kServerId] = c;
       },
       save_cleared([](op::SaveSettings& s) {
         s.mcp_credentials.emplace();
         (*s.mcp_credentials)[kServerId] = protocol::McpCredentials{};
       }),
       [](const protocol::Settings& s) { return !s.mcp_servers.empty() && s.mcp_servers[0].has_credentials; }},
  };
}

// Every answer that carries the settings says whether each key is kept:
// after the save that typed it, after a save that left it alone, after a
// restart, after the user cleared it, and after a backup import, whose
// record says what the exporting machine held while the keys come beside it.
TEST(StandinKeys, TheFlagsSayWhatTheKeyFileHolds) {
  for (const auto& kind : key_kinds()) {
    SCOPED_TRACE(kind.name);
    TempDir dir;
    Service service(dir.path);
    EXPECT_FALSE(kind.flag(service.get()));

    auto typed = save_of(service.get());
    kind.give(typed, "sk-typed");
    EXPECT_TRUE(kind.flag(service.save(typed))) << "the save's own answer";
    EXPECT_TRUE(kind.flag(service.get())) << "get_settings after the save";
    EXPECT_TRUE(kind.flag(service.snapshot())) << "snapshot after the save";

    // The interface sends the record back with no key typed.
    EXPECT_TRUE(kind.flag(service.save(save_of(service.get())))) << "a save that left the key alone";
    service.restart();
    EXPECT_TRUE(kind.flag(service.get())) << "after a restart";

    auto cleared = service.call(kind.clear(service.get()));
    ASSERT_TRUE(cleared.has_value()) << cleared.error().to_string();
    EXPECT_FALSE(kind.flag(std::get<out::Settings>(*cleared).value)) << "the clear's own answer";
    EXPECT_FALSE(kind.flag(service.get())) << "after the clear";
    service.restart();
    EXPECT_FALSE(kind.flag(service.get())) << "after the clear and a restart";
  }
}

TEST(StandinKeys, ABackupImportShowsTheKeysItBrought) {
  for (const auto& kind : key_kinds()) {
    SCOPED_TRACE(kind.name);
    // The exported record claims every key; the backup holds this one's.
    protocol::Settings exported = save_of(protocol::default_settings()).settings;
    exported.answer.has_key = exported.vux.has_key = exported.mineru.has_key = true;
    exported.model_proxy.has_password = true;
    exported.mcp_servers[0].has_credentials = true;
    for (bool brought : {true, false}) {
      SCOPED_TRACE(brought ? "the backup holds the key" : "the backup holds no key");
      TempDir dir;
      Service service(dir.path);
      auto import = save_of(exported);
      if (brought) kind.give(import, "sk-imported");
      EXPECT_EQ(kind.flag(service.save(import)), brought);
      EXPECT_EQ(kind.flag(service.get()), brought);
      service.restart();
      EXPECT_EQ(kind.flag(service.get()), brought);
    }
  }
}

// ---- the tests of models, MinerU and tool servers --------------------------

// One request as a loopback server received it.
struct Received {
  std::string head;  // request line and headers
  std::string body;
  bool has(std::string_view text) const { return head.find(text) != std::string::npos; }
};

// A small HTTP server on loopback: each connection's request is handed to
// `reply`, whose text is sent whole; the connection then closes, unless
// the reply asks to be held open (a stream that never ends).
class LoopbackHttp {
 public:
  struct Reply {
    std::string text;
    bool hold_open = false;
  };
  using Handler = std::function<Reply(const Received&)>;

  explicit LoopbackHttp(Handler reply) : reply_(std::move(reply)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof a;
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_EQ(::listen(fd_, 16), 0);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &size);
    port_ = ntohs(a.sin_port);
    accepter_ = std::thread([this] { accept_loop(); });
  }
  ~LoopbackHttp() {
    ::shutdown(fd_, SHUT_RDWR);
    accepter_.join();
    std::lock_guard lock(mu_);
    for (int c : open_) ::shutdown(c, SHUT_RDWR);
    for (auto& t : workers_) t.join();
    for (int c : open_) ::close(c);
    ::close(fd_);
  }
  unsigned port() const { return port_; }
  std::string url(std::string_view path = "") const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
  }
  std::vector<Received> received() {
    std::lock_guard lock(mu_);
    return received_;
  }

 private:
  void accept_loop() {
    for (;;) {
      int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) return;
      std::lock_guard lock(mu_);
      open_.push_back(c);
      workers_.emplace_back([this, c] { serve(c); });
    }
  }
  void serve(int c) {
    std::string data;
    char buf[4096];
    size_t end = std::string::npos;
    while ((end = data.find("\r\n\r\n")) == std::string::npos) {
      ssize_t n = ::read(c, buf, sizeof buf);
      if (n <= 0) return;
      data.append(buf, static_cast<size_t>(n));
    }
    Received r{data.substr(0, end + 2), data.substr(end + 4)};
    size_t length = 0;
    for (std::string_view name : {"Content-Length: ", "content-length: "})
      if (auto at = r.head.find(name); at != std::string::npos) length = std::stoul(r.head.substr(at + name.size()));
    while (r.body.size() < length) {
      ssize_t n = ::read(c, buf, sizeof buf);
      if (n <= 0) break;
      r.body.append(buf, static_cast<size_t>(n));
    }
    {
      std::lock_guard lock(mu_);
      received_.push_back(r);
    }
    Reply reply = reply_(r);
    (void)!::write(c, reply.text.data(), reply.text.size());
    if (!reply.hold_open) ::shutdown(c, SHUT_WR);
  }

  Handler reply_;
  int fd_ = -1;
  unsigned port_ = 0;
  std::thread accepter_;
  std::mutex mu_;
  std::vector<int> open_;
  std::vector<std::thread> workers_;
  std::vector<Received> received_;
};

std::string http_reply(int status, std::string_view type, std::string_view body, std::string_view extra_headers = "") {
  return "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Type: " + std::string(type) +
         "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n" +
         std::string(extra_headers) + "\r\n" + std::string(body);
}

constexpr std::string_view kDeadAddress = "http://127.0.0.1:9";

std::string text_of(const base::Result<protocol::Output>& o) {
  if (!o) return "error: " + o.error().to_string();
  if (auto* t = std::get_if<out::Text>(&*o)) return t->value;
  return "another result";
}

protocol::ModelConfig model_at(const std::string& url) {
  protocol::ModelConfig c;
  c.url = url;
  c.model = "qwen-a";
  c.models = {"saved-only"};
  return c;
}

LoopbackHttp::Reply models_reply(const Received& r) {
  if (!r.has("GET /v1/models ")) return {http_reply(404, "text/plain", "no")};
  if (!r.has("Authorization: Bearer sk-right")) return {http_reply(401, "application/json", "{}")};
  return {http_reply(200, "application/json", R"({"object":"list","data":[{"id":"qwen-a"},{"id":"qwen-b"}]})")};
}

// The model test asks the address for its models with the key, and says
// success only for an answer that lists them; the model list is what the
// address answered, not the saved one.
TEST(StandinServerTests, TheModelTestAsksTheAddress) {
  LoopbackHttp good(models_reply);
  LoopbackHttp garbage([](const Received&) { return LoopbackHttp::Reply{http_reply(200, "text/html", "<html>")}; });
  struct Case {
    const char* title;
    std::string url;
    std::string key;
    std::string says;  // the start of the answer, or of the error
  } cases[] = {
      {"the right key", good.url("/v1"), "sk-right", "连接成功：qwen-a（" + good.url("/v1") + "），服务列出 2 个模型"},
      {"a key the address refuses", good.url("/v1/"), "sk-wrong", "error: 模型服务拒绝了密钥：" + good.url("/v1")},
      {"no key", good.url("/v1"), "", "error: 缺少 API 密钥"},
      {"an address that answers no model list", garbage.url("/v1"), "sk-right", "error: 模型服务的回答不是模型列表"},
      {"a dead address", std::string(kDeadAddress) + "/v1", "sk-right",
       "error: 无法连接模型服务：http://127.0.0.1:9/v1"},
      {"an address of another scheme", "ftp://127.0.0.1/v1", "sk-right", "error: 模型服务地址无效"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    TempDir dir;
    Service service(dir.path);
    auto said = text_of(service.call(op::TestModel{"answer", model_at(c.url), c.key, std::nullopt}));
    EXPECT_TRUE(said.starts_with(c.says)) << said;
    EXPECT_EQ(said.find("sk-"), std::string::npos) << "no key in the text: " << said;
    auto listed = service.call(op::ListAnswerModels{model_at(c.url), c.key, std::nullopt});
    if (c.says.starts_with("error: ")) {
      ASSERT_FALSE(listed.has_value());
      EXPECT_EQ("error: " + listed.error().to_string(), said);
    } else {
      ASSERT_TRUE(listed.has_value()) << listed.error().to_string();
      EXPECT_EQ(std::get<out::Strings>(*listed).value, (std::vector<std::string>{"qwen-a", "qwen-b"}));
    }
  }
  EXPECT_TRUE(good.received().size() >= 4);
  for (const auto& r : good.received()) EXPECT_TRUE(r.has("GET /v1/models HTTP/1.1")) << r.head;
}

// A test without a typed key uses the kept key of its kind, and goes
// through the saved proxy when it is given none.
TEST(StandinServerTests, TheModelTestUsesTheKeptKeyAndTheSavedProxy) {
  // A proxy is asked for the whole address.
  LoopbackHttp proxy([](const Received& r) {
    if (!r.has("GET http://models.invalid/v1/models HTTP/1.1"))
      return LoopbackHttp::Reply{http_reply(404, "text/plain", "")};
    return models_reply(Received{"GET /v1/models " + r.head.substr(r.head.find(" HTTP/1.1")), r.body});
  });
  TempDir dir;
  Service service(dir.path);
  auto save = save_of(service.get());
  save.vux_key = "sk-right";
  save.settings.model_proxy.mode = protocol::ProxyMode::custom;
  save.settings.model_proxy.url = proxy.url();
  service.save(save);
  // The host is reached through the proxy alone: it does not resolve.
  auto said = text_of(service.call(op::TestModel{"vux", model_at("http://models.invalid/v1"), "", std::nullopt}));
  EXPECT_TRUE(said.starts_with("连接成功：qwen-a（http://models.invalid/v1）")) << said;
  auto seen = proxy.received();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_TRUE(seen[0].has("GET http://models.invalid/v1/models HTTP/1.1")) << seen[0].head;
  // The answer model's key is not the auxiliary one's.
  said = text_of(service.call(op::TestModel{"answer", model_at("http://models.invalid/v1"), "", std::nullopt}));
  EXPECT_EQ(said, "error: 缺少 API 密钥");
  // A proxy given with the test goes first: none means direct.
  protocol::ModelProxySettings direct;
  direct.mode = protocol::ProxyMode::none;
  said = text_of(service.call(op::TestModel{"vux", model_at("http://models.invalid/v1"), "", direct}));
  EXPECT_TRUE(said.starts_with("error: 无法连接模型服务")) << said;
}

// The MinerU test reports the HTTP status its address answered with the
// key, and says what it did not check.
TEST(StandinServerTests, TheMineruTestAsksItsAddress) {
  LoopbackHttp up([](const Received& r) {
    return LoopbackHttp::Reply{r.has("Authorization: Bearer mk-right") ? http_reply(200, "application/json", "{}")
                                                                       : http_reply(401, "application/json", "{}")};
  });
  LoopbackHttp missing([](const Received&) { return LoopbackHttp::Reply{http_reply(404, "text/plain", "")}; });
  struct Case {
    const char* title;
    std::string url;
    std::string key;
    std::string says;
  } cases[] = {
      {"the right key", up.url("/api"), "mk-right", "MinerU 服务可用：" + up.url("/api") + " 回答了 HTTP 200"},
      {"a refused key", up.url("/api"), "mk-wrong", "error: MinerU 服务拒绝了密钥"},
      {"an address that is not the service", missing.url("/api"), "mk-right", "error: MinerU 服务回答了 HTTP 404"},
      {"a dead address", std::string(kDeadAddress), "mk-right", "error: 无法连接 MinerU 服务"},
      {"no address", "", "mk-right", "error: 未能检查 MinerU 服务：未填写服务地址"},
      {"no key", up.url("/api"), "", "error: 缺少 MinerU 密钥"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    TempDir dir;
    Service service(dir.path);
    protocol::MineruConfig config = protocol::default_mineru_settings();
    config.enabled = true;
    config.base_url = c.url;
    EXPECT_TRUE(text_of(service.call(op::TestMineru{config, c.key, std::nullopt})).starts_with(c.says))
        << text_of(service.call(op::TestMineru{config, c.key, std::nullopt}));
  }
}

// ---- tool servers ----

std::string rpc_method(const std::string& body) {
  auto at = body.find("\"method\":\"");
  if (at == std::string::npos) return "";
  at += 10;
  return body.substr(at, body.find('"', at) - at);
}

constexpr std::string_view kToolsResult =
    R"({"tools":[{"name":"search","description":"Finds notes","inputSchema":{"type":"object"}},{"name":"bare"}]})";

// An MCP server over HTTP that answers tools/list as JSON or as an event
// stream (held open, as a server that keeps its stream may).
LoopbackHttp::Handler mcp_handler(bool events) {
  return [events](const Received& r) -> LoopbackHttp::Reply {
    std::string method = rpc_method(r.body);
    if (method == "initialize")
      return {http_reply(200, "application/json",
                         R"({"jsonrpc":"2.0","id":1,"result":{"protocolVersion":"2025-03-26","capabilities":{}}})",
                         "Mcp-Session-Id: s-42\r\n")};
    if (method == "notifications/initialized") return {http_reply(202, "text/plain", "")};
    if (method != "tools/list" || !r.has("Mcp-Session-Id: s-42")) return {http_reply(400, "text/plain", "")};
    std::string reply = R"({"jsonrpc":"2.0","id":2,"result":)" + std::string(kToolsResult) + "}";
    if (!events) return {http_reply(200, "application/json", reply)};
    return {std::string(
                "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n\r\n: ping\r\n\r\nevent: message\r\ndata: ") +
                R"({"jsonrpc":"2.0","method":"notifications/message","params":{}})" + "\r\n\r\ndata: " + reply +
                "\r\n\r\n",
            true};
  };
}

const std::vector<protocol::McpToolInfo> kTools = {{"search", "Finds notes"}, {"bare", ""}};

std::string tools_or_error(const base::Result<protocol::Output>& o) {
  if (!o) return "error: " + o.error().to_string();
  std::string s;
  for (const auto& t : std::get<out::McpTools>(*o).value) s += t.name + "|" + t.description + ";";
  return s;
}

// A stdio MCP server: a short Python program of the test's own.
fs::path write_script(const fs::path& dir, std::string_view body) {
  fs::path path = dir / "server.py";
  std::ofstream(path) << "import json, os, sys\n" << body;
  return path;
}

constexpr std::string_view kStdioServer = R"(
open(os.path.join(os.path.dirname(sys.argv[0]), "pid"), "w").write(str(os.getpid()))
for line in sys.stdin:
    m = json.loads(line)
    if m.get("method") == "initialize":
        print(json.dumps({"jsonrpc": "2.0", "method": "notifications/message", "params": {}}), flush=True)
        print(json.dumps({"jsonrpc": "2.0", "id": m["id"], "result": {"protocolVersion": "2025-03-26"}}), flush=True)
    elif m.get("method") == "tools/list":
        page = m.get("params", {}).get("cursor")
        if page is None:
            r = {"tools": [{"name": "search", "description": os.environ.get("NOTES_TOKEN", "none")}], "nextCursor": "2"}
        else:
            r = {"tools": [{"name": "bare"}]}
        print(json.dumps({"jsonrpc": "2.0", "id": m["id"], "result": r}), flush=True)
)";

protocol::McpServer stdio_server(const fs::path& script, std::string id = "local") {
  protocol::McpServer s;
  s.id = std::move(id);
  s.transport = "stdio";
  s.command = "/usr/bin/python3";
  s.args = {script.string()};
  return s;
}

protocol::McpServer http_server(const std::string& url) {
  protocol::McpServer s;
  s.id = "web";
  s.url = url;
  s.tools = std::vector<protocol::McpToolInfo>{{"made-up", "never asked"}};
  return s;
}

// The tool-server test lists the tools the server said, over HTTP (JSON
// or an event stream) and over standard streams, and fails with a reason
// for a dead address or a server that answers garbage.
TEST(StandinServerTests, TheToolServerTestSpeaksMcp) {
  LoopbackHttp json(mcp_handler(false));
  LoopbackHttp events(mcp_handler(true));
  // Answers every request with an empty result.
  LoopbackHttp garbage([](const Received& r) {
    auto at = r.body.find("\"id\":");
    std::string id = at == std::string::npos ? "0" : r.body.substr(at + 5, r.body.find_first_of(",}", at) - at - 5);
    return LoopbackHttp::Reply{
        http_reply(200, "application/json", R"({"jsonrpc":"2.0","id":)" + id + R"(,"result":{}})")};
  });
  LoopbackHttp html([](const Received&) { return LoopbackHttp::Reply{http_reply(200, "text/html", "<html>")}; });
  TempDir scripts;
  auto good = write_script(scripts.path, kStdioServer);
  fs::create_directory(scripts.path / "bad");
  auto bad = write_script(scripts.path / "bad", "sys.stdin.readline()\nprint('hello', flush=True)\n");
  fs::create_directory(scripts.path / "quits");
  auto quits = write_script(scripts.path / "quits", "sys.exit(3)\n");
  struct Case {
    const char* title;
    protocol::McpServer server;
    std::string says;
  } cases[] = {
      {"an address answering JSON", http_server(json.url("/mcp")), "search|Finds notes;bare|;"},
      {"an address answering an event stream", http_server(events.url("/mcp")), "search|Finds notes;bare|;"},
      {"a command", stdio_server(good), "search|none;bare|;"},
      {"an address answering without tools", http_server(garbage.url("/mcp")),
       "error: 工具服务器对 tools/list 的回答无效：result 中没有工具列表 tools"},
      {"an address answering no JSON", http_server(html.url("/mcp")), "error: 工具服务器对 initialize 的回答无效"},
      {"a dead address", http_server(std::string(kDeadAddress) + "/mcp"),
       "error: 无法连接工具服务器：http://127.0.0.1:9/mcp"},
      {"a command answering garbage", stdio_server(bad), "error: 工具服务器对 initialize 的回答无效"},
      {"a command that ends at once", stdio_server(quits), "error: 工具服务器在回答 initialize 之前结束了"},
      {"a command that is not there", stdio_server(scripts.path / "none"),
       "error: 工具服务器在回答 initialize 之前结束了"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.title);
    TempDir dir;
    Service service(dir.path);
    auto said = tools_or_error(service.call(op::TestMcp{c.server, std::nullopt}));
    EXPECT_TRUE(said.starts_with(c.says)) << said;
  }
  // The event stream was read until the answer came, not to its end.
  for (const auto& r : events.received()) {
    if (rpc_method(r.body) == "tools/list") {
      EXPECT_TRUE(r.has("MCP-Protocol-Version: 2025-03-26")) << r.head;
    }
  }
}

// Credentials given with the test, else the saved ones, reach the server:
// the environment of a command, the headers of an address.
TEST(StandinServerTests, TheToolServerTestUsesItsCredentials) {
  TempDir scripts;
  auto script = write_script(scripts.path, kStdioServer);
  TempDir dir;
  Service service(dir.path);
  protocol::McpCredentials given;
  given.env["NOTES_TOKEN"] = "typed";
  EXPECT_EQ(tools_or_error(service.call(op::TestMcp{stdio_server(script), given})), "search|typed;bare|;");

  auto save = save_of(service.get());
  save.settings.mcp_servers.push_back(stdio_server(script));
  protocol::McpCredentials saved;
  saved.env["NOTES_TOKEN"] = "kept";
  save.mcp_credentials.emplace();
  (*save.mcp_credentials)["local"] = saved;
  service.save(save);
  EXPECT_EQ(tools_or_error(service.call(op::TestMcp{stdio_server(script), std::nullopt})), "search|kept;bare|;");

  LoopbackHttp web([](const Received& r) {
    if (!r.has("X-Token: secret")) return LoopbackHttp::Reply{http_reply(401, "text/plain", "")};
    return mcp_handler(false)(r);
  });
  protocol::McpCredentials headers;
  headers.headers["X-Token"] = "secret";
  EXPECT_EQ(tools_or_error(service.call(op::TestMcp{http_server(web.url("/mcp")), headers})),
            "search|Finds notes;bare|;");
  auto refused = tools_or_error(service.call(op::TestMcp{http_server(web.url("/mcp")), std::nullopt}));
  EXPECT_TRUE(refused.starts_with("error: 工具服务器拒绝了凭据")) << refused;
  EXPECT_EQ(refused.find("secret"), std::string::npos);
}

// A command that never answers is given the settings' time limit, then
// killed and reaped.
TEST(StandinServerTests, ASilentCommandIsStoppedAtTheTimeLimit) {
  TempDir scripts;
  auto script = write_script(scripts.path, R"(
open(os.path.join(os.path.dirname(sys.argv[0]), "pid"), "w").write(str(os.getpid()))
import time
time.sleep(600)
)");
  TempDir dir;
  Service service(dir.path);
  auto save = save_of(service.get());
  save.settings.timeout_secs = 1;
  service.save(save);
  auto said = tools_or_error(service.call(op::TestMcp{stdio_server(script), std::nullopt}));
  EXPECT_TRUE(said.starts_with("error: 工具服务器在 1 秒内没有回答 initialize")) << said;
  std::ifstream pid_file(scripts.path / "pid");
  pid_t pid = 0;
  pid_file >> pid;
  // The test does not answer before the child is reaped.
  ASSERT_GT(pid, 0);
  EXPECT_NE(::kill(pid, 0), 0);
}

// ---- the readers of the answers ----

TEST(StandinServerReplies, ReadersTakeOnlyWhatTheyExpect) {
  EXPECT_EQ(read_model_list(R"({"data":[{"id":"a"},{"id":"b","owned_by":"x"}]})").value(),
            (std::vector<std::string>{"a", "b"}));
  for (std::string_view bad : {"", "[]", R"({"data":{}})", R"({"data":[{"name":"a"}]})", R"({"data":[1]})"})
    EXPECT_FALSE(read_model_list(bad).has_value()) << bad;

  EXPECT_EQ(read_rpc_reply(R"({"jsonrpc":"2.0","id":3,"result":{"a":1}})", 3).value(), R"({"a":1})");
  EXPECT_EQ(read_rpc_reply(R"({"jsonrpc":"2.0","id":"3","result":[]})", 3).value(), "[]");
  for (std::string_view other : {R"({"jsonrpc":"2.0","method":"ping"})", R"({"jsonrpc":"2.0","id":4,"result":1})",
                                 R"({"jsonrpc":"2.0","id":3,"method":"roots/list"})"})
    EXPECT_EQ(read_rpc_reply(other, 3).value(), std::nullopt) << other;
  auto error = read_rpc_reply(R"({"jsonrpc":"2.0","id":3,"error":{"code":-32601,"message":"no\nsuch"}})", 3);
  ASSERT_FALSE(error.has_value());
  EXPECT_EQ(error.error().to_string(), "工具服务器报告错误 -32601：no such");
  for (std::string_view bad : {"x", R"({"id":3,"result":1})", R"({"jsonrpc":"2.0","id":3})"})
    EXPECT_FALSE(read_rpc_reply(bad, 3).has_value()) << bad;

  auto page = read_tool_page(R"({"tools":[{"name":"a","description":"d"},{"name":"b"}],"nextCursor":"n"})").value();
  EXPECT_EQ(page.tools, (std::vector<protocol::McpToolInfo>{{"a", "d"}, {"b", ""}}));
  EXPECT_EQ(page.next_cursor, "n");
  for (std::string_view bad : {"{}", R"({"tools":[{"description":"d"}]})", R"({"tools":[{"name":""}]})"})
    EXPECT_FALSE(read_tool_page(bad).has_value()) << bad;
  std::string many = R"({"tools":[)";
  for (size_t i = 0; i < kMaxListed + 5; ++i) many += (i ? "," : "") + std::string(R"({"name":"t"})");
  EXPECT_EQ(read_tool_page(many + "]}").value().tools.size(), kMaxListed);
}

TEST(StandinServerReplies, AnEventStreamIsReadPieceByPiece) {
  std::string stream = ": hi\r\nevent: message\r\ndata: {\"a\":\r\ndata: 1}\r\n\r\nid: 2\ndata:x\n\ndata: y\r\r";
  // Cut at every place, the same events come out.
  for (size_t cut = 0; cut <= stream.size(); ++cut) {
    EventStreamReader reader;
    std::vector<std::string> events;
    for (auto part : {std::string_view(stream).substr(0, cut), std::string_view(stream).substr(cut)}) {
      auto got = reader.add(part);
      ASSERT_TRUE(got.has_value()) << got.error().to_string();
      events.insert(events.end(), got->begin(), got->end());
    }
    EXPECT_EQ(events, (std::vector<std::string>{"{\"a\":\n1}", "x", "y"})) << cut;
  }
  EventStreamReader endless;
  EXPECT_FALSE(endless.add(std::string(kMaxReplyBytes + 1, 'a')).has_value());
}

}  // namespace
}  // namespace raz::standin
