// The stand-in's proxy test connects through the proxy it is given: a
// proxy that is not there, that refuses the tunnel or that never answers
// is reported as such, and only a proxy that opens the tunnel is valid.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "base/text.h"
#include "standin/settings.h"

namespace raz::standin {
namespace {

using namespace std::chrono_literals;

int loopback_listener(unsigned& port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof a;
  EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  EXPECT_EQ(::listen(fd, 4), 0);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size);
  port = ntohs(a.sin_port);
  return fd;
}

// A port on which nothing listens (one that was free a moment ago).
unsigned closed_port() {
  unsigned port = 0;
  ::close(loopback_listener(port));
  return port;
}

// A proxy that answers one request with `reply` (nothing at all when the
// reply is empty) and keeps what it received.
class OneShotProxy {
 public:
  explicit OneShotProxy(std::string reply) : reply_(std::move(reply)) {
    fd_ = loopback_listener(port_);
    thread_ = std::thread([this] { serve(); });
  }
  ~OneShotProxy() {
    done_ = true;
    thread_.join();
    ::close(fd_);
  }
  unsigned port() const { return port_; }
  std::string received() {
    done_ = true;
    thread_.join();
    thread_ = std::thread([] {});
    return received_;
  }

 private:
  void serve() {
    pollfd p{fd_, POLLIN, 0};
    while (!done_ && ::poll(&p, 1, 20) == 0) {
    }
    if (done_) return;
    int c = ::accept(fd_, nullptr, nullptr);
    char buffer[2048];
    while (!done_ && received_.find("\r\n\r\n") == std::string::npos) {
      pollfd q{c, POLLIN, 0};
      if (::poll(&q, 1, 20) <= 0) continue;
      auto n = ::read(c, buffer, sizeof buffer);
      if (n <= 0) break;
      received_.append(buffer, static_cast<size_t>(n));
    }
    if (!reply_.empty()) (void)!::write(c, reply_.data(), reply_.size());
    while (!done_) std::this_thread::sleep_for(10ms);
    ::close(c);
  }

  std::string reply_;
  int fd_ = -1;
  unsigned port_ = 0;
  std::atomic<bool> done_{false};
  std::string received_;
  std::thread thread_;
};

protocol::ModelProxySettings custom(std::string url) {
  protocol::ModelProxySettings p;
  p.mode = protocol::ProxyMode::custom;
  p.url = std::move(url);
  return p;
}

std::string outcome(const base::Result<std::string>& r) { return r ? "ok " + *r : "failed " + r.error().to_string(); }

struct ProxyCase {
  std::string title;
  std::string reply;  // what the proxy answers; "-" for no proxy at all
  std::string scheme;
  std::string expected;  // with {port} for the proxy's port
};

class StandinProxyTest : public ::testing::TestWithParam<ProxyCase> {};

TEST_P(StandinProxyTest, ConnectsThroughTheProxy) {
  const auto& c = GetParam();
  std::optional<OneShotProxy> proxy;
  unsigned port = 0;
  if (c.reply == "-") {
    port = closed_port();
  } else {
    proxy.emplace(c.reply);
    port = proxy->port();
  }
  auto p = custom(c.scheme + "://127.0.0.1:" + std::to_string(port));
  p.username = "walker";
  p.password = "hidden-pass";
  auto started = std::chrono::steady_clock::now();
  auto r = test_proxy(p, 800ms);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
  std::string expected = c.expected;
  if (auto at = expected.find("{port}"); at != std::string::npos) expected.replace(at, 6, std::to_string(port));
  EXPECT_EQ(outcome(r), expected);
  EXPECT_EQ(outcome(r).find("hidden-pass"), std::string::npos);
  if (proxy && c.scheme == "http" && c.reply.rfind("HTTP/1.1 200", 0) == 0) {
    std::string asked = proxy->received();
    // A real tunnel to a loopback port, with the user's credentials.
    EXPECT_EQ(asked.rfind("CONNECT 127.0.0.1:", 0), 0u) << asked;
    EXPECT_NE(asked.find("Proxy-Authorization: Basic "), std::string::npos) << asked;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StandinProxyTest,
    ::testing::Values(
        ProxyCase{"nothing_listens", "-", "http",
                  "failed 无法通过代理连接：127.0.0.1:{port}（Couldn't connect to server）"},
        ProxyCase{"tunnel_opened", "HTTP/1.1 200 Connection established\r\n\r\n", "http",
                  "ok 代理设置有效：http://127.0.0.1:{port}"},
        ProxyCase{"tunnel_refused", "HTTP/1.1 407 Proxy Authentication Required\r\nContent-Length: 0\r\n\r\n", "http",
                  "failed 代理拒绝了连接请求：127.0.0.1:{port}（HTTP 407）"},
        ProxyCase{"never_answers", "", "http", "failed 无法通过代理连接：127.0.0.1:{port}（Timeout was reached）"},
        ProxyCase{"socks_proxy_not_there", "-", "socks5",
                  "failed 无法通过代理连接：127.0.0.1:{port}（Couldn't connect to server）"},
        // An HTTP proxy waits for a request line the SOCKS greeting never
        // ends: the test gives up within its limit.
        ProxyCase{"http_proxy_named_as_socks", "HTTP/1.1 200 Connection established\r\n\r\n", "socks5h",
                  "failed 无法通过代理连接：127.0.0.1:{port}（Timeout was reached）"}),
    [](const auto& info) { return info.param.title; });

TEST(StandinProxy, CredentialsOfTheAddressReachTheProxy) {
  OneShotProxy proxy("HTTP/1.1 200 Connection established\r\n\r\n");
  std::string port = std::to_string(proxy.port());
  auto r = test_proxy(custom("http://walker:hidden%40pass@127.0.0.1:" + port), 800ms);
  EXPECT_EQ(outcome(r), "ok 代理设置有效：http://127.0.0.1:" + port);
  // "walker:hidden@pass" in base64.
  EXPECT_NE(proxy.received().find("Proxy-Authorization: Basic d2Fsa2VyOmhpZGRlbkBwYXNz\r\n"), std::string::npos);
}

TEST(StandinProxy, AddressCheckedBeforeAnyConnection) {
  EXPECT_EQ(outcome(test_proxy(custom("http//broken:port"))), "failed 代理地址无效：http//broken:port");
  EXPECT_EQ(outcome(test_proxy(custom("  "))), "failed 代理地址为空");
  EXPECT_EQ(outcome(test_proxy(custom("ftp://h:1"))),
            "failed 不支持的代理协议：ftp（可用 http、https、socks5、socks5h）");
  protocol::ModelProxySettings none;
  none.mode = protocol::ProxyMode::none;
  EXPECT_EQ(outcome(test_proxy(none)), "ok 不使用代理，直接连接");
}

}  // namespace
}  // namespace raz::standin
