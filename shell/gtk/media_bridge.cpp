#include "shell/gtk/media_bridge.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/rand.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <future>
#include <thread>

#include <fmt/format.h>

#include "shell/gtk/gtk_internal.h"

namespace raz::shell::gtk {

namespace {

constexpr std::size_t kMaxRequestHead = 16 * 1024;

bool same_secret(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

void send_all(int fd, std::string_view data) {
  for (std::size_t done = 0; done < data.size();) {
    ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

void send_status(int fd, int status) {
  send_all(fd, fmt::format("HTTP/1.1 {} -\r\nContent-Length: 0\r\nConnection: close\r\n\r\n", status));
}

void prepend_env(const char* name, const std::string& value) {
  const char* old = std::getenv(name);
  std::string joined = old && *old ? value + ":" + old : value;
  ::setenv(name, joined.c_str(), 1);
}

}  // namespace

Result<std::unique_ptr<MediaBridge>> MediaBridge::start(GtkShellApp& app, const Builder::Scheme& scheme) {
  std::unique_ptr<MediaBridge> bridge(new MediaBridge);
  bridge->app_ = &app;
  bridge->scheme_ = &scheme;
  unsigned char secret[24];
  if (RAND_bytes(secret, sizeof secret) != 1) return base::fail("no random bytes for the media bridge");
  for (unsigned char c : secret) bridge->token_ += fmt::format("{:02x}", c);
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return base::fail(std::strerror(errno));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 16) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    int e = errno;
    ::close(fd);
    return base::fail(std::strerror(e));
  }
  bridge->listener_ = fd;
  std::string source = fmt::format("{} {} {}", scheme.name, ntohs(addr.sin_port), bridge->token_);
  ::setenv("RAZ_GST_SOURCE", source.c_str(), 1);
  prepend_env("WEBKIT_GST_ALLOWED_URI_PROTOCOLS", scheme.name);
  if (auto resources = app.resource_dir()) prepend_env("GST_PLUGIN_PATH_1_0", (*resources / "gstreamer-1.0").string());
  std::thread([b = bridge.get()] { b->serve(); }).detach();
  return bridge;
}

MediaBridge::~MediaBridge() {
  // The bridge lives as long as the application; the accept loop ends with
  // the process.
}

void MediaBridge::serve() {
  while (true) {
    int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;
    }
    std::thread([this, fd] {
      answer(fd);
      ::close(fd);
    }).detach();
  }
}

void MediaBridge::answer(int fd) {
  timeval limit{30, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  std::string head;
  char buf[4096];
  while (head.find("\r\n\r\n") == std::string::npos) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || head.size() + static_cast<std::size_t>(n) > kMaxRequestHead) return;
    head.append(buf, static_cast<std::size_t>(n));
  }
  head.resize(head.find("\r\n\r\n"));
  // "METHOD /<token>/<rest> HTTP/1.1", then the header lines.
  auto line_end = head.find("\r\n");
  std::string line = head.substr(0, line_end);
  auto sp1 = line.find(' ');
  auto sp2 = line.rfind(' ');
  if (sp1 == std::string::npos || sp2 <= sp1) return send_status(fd, 400);
  SchemeRequest request;
  request.method = line.substr(0, sp1);
  std::string target = line.substr(sp1 + 1, sp2 - sp1 - 1);
  if (target.size() < token_.size() + 1 || target[0] != '/' ||
      !same_secret(std::string_view(target).substr(1, token_.size()), token_))
    return send_status(fd, 403);
  request.url = scheme_->name + "://localhost" + target.substr(1 + token_.size());
  for (std::size_t at = line_end; at != std::string::npos && at < head.size();) {
    std::size_t start = at + 2;
    std::size_t next = head.find("\r\n", start);
    std::string h = head.substr(start, next == std::string::npos ? std::string::npos : next - start);
    if (auto colon = h.find(':'); colon != std::string::npos) {
      std::string value = h.substr(colon + 1);
      while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.erase(0, 1);
      request.headers.emplace_back(h.substr(0, colon), value);
    }
    at = next;
  }

  auto promise = std::make_shared<std::promise<std::optional<SchemeResponse>>>();
  auto future = promise->get_future();
  auto sink = std::make_shared<detail::ResponderSink>();
  sink->deliver = [promise](std::optional<SchemeResponse> response) { promise->set_value(std::move(response)); };
  bool head_only = strcasecmp(request.method.c_str(), "HEAD") == 0;
  auto handler = scheme_->handler;
  GtkShellApp* app = app_;
  auto shared_request = std::make_shared<SchemeRequest>(std::move(request));
  app->on_main_soon([app, handler, shared_request, sink]() mutable {
    handler(*app, std::move(*shared_request), SchemeResponder(sink));
  });
  if (future.wait_for(std::chrono::seconds(30)) != std::future_status::ready) return send_status(fd, 504);
  auto response = future.get();
  if (!response) return send_status(fd, 500);
  std::string body;
  if (auto* bytes = std::get_if<Bytes>(&response->body)) {
    body.assign(bytes->begin(), bytes->end());
  } else if (auto& stream = std::get<std::unique_ptr<BodyStream>>(response->body)) {
    std::uint8_t chunk[65536];
    while (true) {
      auto n = stream->read(chunk);
      if (!n || *n == 0) break;
      body.append(reinterpret_cast<char*>(chunk), *n);
    }
  }
  std::string out = fmt::format("HTTP/1.1 {} -\r\n", response->status);
  for (const auto& [name, value] : response->headers) {
    if (strcasecmp(name.c_str(), "Content-Length") == 0 || strcasecmp(name.c_str(), "Connection") == 0) continue;
    out += name + ": " + value + "\r\n";
  }
  // A HEAD reply names the length of what a GET would carry.
  auto length = find_header(response->headers, "Content-Length");
  out += fmt::format("Content-Length: {}\r\nConnection: close\r\n\r\n",
                     length ? std::string(*length) : std::to_string(body.size()));
  send_all(fd, out);
  if (!head_only) send_all(fd, body);
}

}  // namespace raz::shell::gtk
