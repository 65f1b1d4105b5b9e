// Loopback servers for network tests: a certificate authority made when the
// test runs (nothing is committed), an HTTPS server that answers through a
// handler, and a forward proxy that records what it was asked.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace raz::client::net::testing {

// A CA and one server certificate it signed, written as PEM files into a
// fresh temporary folder. The server certificate names localhost,
// 127.0.0.1, ::1 and every name in `extra_names`.
struct TestPki {
  std::filesystem::path dir;
  std::filesystem::path ca_file;
  std::filesystem::path cert_file;
  std::filesystem::path key_file;
  static TestPki make(const std::vector<std::string>& extra_names = {});
  ~TestPki();
  TestPki() = default;
  TestPki(TestPki&&) noexcept;
  TestPki& operator=(TestPki&&) noexcept = delete;
};

struct ServerRequest {
  std::string method;
  std::string target;                          // as on the request line
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
};

struct ServerReply {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  bool content_length = true;          // false: the body ends with the connection
  std::chrono::milliseconds delay{0};  // before the status line
  bool hang = false;                   // accept and never answer (until the server stops)
  // Send the body in pieces of this size, with a short pause between them.
  size_t chunk = 0;
  // After `body`, this many bytes more, made as they are sent: a large body
  // without holding it in memory.
  std::uint64_t generated = 0;
  // The body in the chunked transfer coding (no Content-Length).
  bool chunked = false;
};

// Serves HTTPS (or plain HTTP when `pki` is null) on 127.0.0.1 with a new
// connection per request; each request goes to the handler on its own thread.
class LoopbackServer {
 public:
  using Handler = std::function<ServerReply(const ServerRequest&)>;
  LoopbackServer(const TestPki* pki, Handler handler);
  ~LoopbackServer();
  int port() const { return port_; }
  std::string url(std::string_view path) const;  // https://127.0.0.1:P<path>
  std::vector<ServerRequest> requests() const;

 private:
  void serve();
  void handle(int fd);
  struct Tls;
  std::unique_ptr<Tls> tls_;
  Handler handler_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  std::vector<ServerRequest> seen_;
  std::vector<std::thread> workers_;
  std::thread acceptor_;
};

// A forward proxy on 127.0.0.1. CONNECT to a loopback address tunnels to
// it; CONNECT to any other name tunnels to `backend_port` (a loopback server
// whose certificate carries that name). An absolute-form request (plain
// http through the proxy) is answered by the proxy itself with "via proxy".
class FakeProxy {
 public:
  explicit FakeProxy(int backend_port = 0);
  ~FakeProxy();
  int port() const { return port_; }
  struct Seen {
    std::string method;
    std::string target;
    std::string proxy_authorization;  // empty when not sent
  };
  std::vector<Seen> seen() const;

 private:
  void serve();
  void handle(int fd);
  int backend_port_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  std::vector<Seen> seen_;
  std::vector<std::thread> workers_;
  std::thread acceptor_;
};

// A TCP port on 127.0.0.1 that nothing listens on.
int closed_port();

}  // namespace raz::client::net::testing
