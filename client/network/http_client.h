// The application's own HTTPS client: libcurl (OpenSSL) underneath, one
// transfer per call, the proxy chosen per request by the caller's rule,
// redirects never followed (callers that follow them do it by hand, so that
// every hop is checked), and never a proxy taken from the environment.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace raz::client::net {

struct Header {
  std::string name;
  std::string value;
};

struct Response {
  long status = 0;
  std::vector<Header> headers;  // in arrival order, names as sent
  std::string body;             // empty when the request streamed its body
  // The last value of a header, its name compared without regard to case.
  std::optional<std::string_view> header(std::string_view name) const;
};

struct ClientOptions {
  std::chrono::milliseconds connect_timeout{15'000};
  std::chrono::milliseconds total_timeout{150'000};
  // The proxy URL for one request URL, or none for a direct connection.
  // Empty: every request goes direct.
  std::function<std::optional<std::string>(std::string_view url)> proxy;
  // Replaces name resolution: the addresses (numeric text) to connect to
  // for a host name. An error fails the request as a connection error whose
  // cause is that error. Empty: the system resolver.
  std::function<base::Result<std::vector<std::string>>(std::string_view host)> resolve;
#ifdef RAZ_TEST_SEAMS
  // Test builds only: trust this CA file, and connect "host:port" to
  // "host2:port2" (curl's connect-to form) to reach loopback servers.
  std::string ca_file;
  std::vector<std::string> connect_to;
#endif
};

struct Request {
  std::string method = "GET";
  std::string url;
  std::vector<Header> headers;
  std::string body;  // sent as the request body when not empty
  // Called once the status line and headers are in, before any body; an
  // error stops the transfer and `send` fails with it.
  std::function<base::Result<void>(const Response& head)> on_head;
  // When set, each piece of the body is handed over as it arrives instead of
  // being collected; an error stops the transfer and `send` fails with it.
  std::function<base::Result<void>(std::string_view piece)> on_body;
  // Set from another thread to stop the transfer.
  const std::atomic<bool>* cancelled = nullptr;
};

// The URL with its user information (name and password) removed, for
// messages and logs.
std::string redact_url(std::string_view url);

class HttpClient {
 public:
  explicit HttpClient(ClientOptions options);
  ~HttpClient();
  HttpClient(HttpClient&&) noexcept;
  HttpClient& operator=(HttpClient&&) noexcept;

  // Blocking: run it on the blocking pool. A redirect answer is returned
  // like any other answer.
  base::Result<Response> send(Request request) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace raz::client::net
