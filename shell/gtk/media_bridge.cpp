/*
 * Serves a custom scheme over HTTP on the loopback interface and announces port and token through
 * environment variables. One waiter thread accepts connections and collects request heads;
 * complete heads pass through a queue guarded by a mutex to worker threads, which check the token,
 * ask the scheme's handler on the main thread and write the reply. Each connection carries one
 * request and is then closed. A descriptor has one owner at a time: the waiter, the queue, then a
 * worker. The server must be listening before the variables are set, since they contain its port.
 */
#include "shell/gtk/media_bridge.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/rand.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <system_error>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <future>
#include <thread>

#include <fmt/format.h>

#include "shell/gtk/gtk_internal.h"

namespace raz::shell::gtk {

namespace {

// Counts all bytes received so far, including anything after the blank line. With 16000 bytes
// held, another 384 still fit and 385 close the connection without a reply.
constexpr std::size_t kMaxRequestHead = 16 * 1024;

// Every byte is compared even after a mismatch, so the time taken does not show how many leading
// characters were right. The early return on length gives nothing away here, as the caller cuts
// out a piece of exactly the token's length.
bool same_secret(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

void send_all(int fd, std::string_view data) {
  for (std::size_t done = 0; done < data.size();) {
    // A send may take only part of the data, so the loop goes on from what was accepted.
    // MSG_NOSIGNAL turns a closed peer into an error instead of a SIGPIPE that would end the
    // process. Errors other than an interruption abandon the rest silently.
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
  // An empty old value is treated like an unset one, which avoids a trailing colon and the empty
  // entry it would add. Adding "a" to "b" gives "a:b".
  std::string joined = old && *old ? value + ":" + old : value;
  ::setenv(name, joined.c_str(), 1);
}

}  // namespace

Result<std::unique_ptr<MediaServer>> MediaServer::start(std::string scheme, std::string token, Answer answer,
                                                        Limits limits) {
  // The object exists before any resource is acquired, and each descriptor is stored in it at
  // once. A failing step can simply return, and the destructor cleans up whatever exists by then.
  std::unique_ptr<MediaServer> server(new MediaServer);
  server->scheme_ = std::move(scheme);
  server->token_ = std::move(token);
  server->answer_ = std::move(answer);
  server->limits_ = limits;
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return base::fail(std::strerror(errno));
  server->listener_ = fd;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  // The address leaves the port at 0, so the system picks a free one at bind, and getsockname
  // reads back which it was.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 64) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0 ||
      ::pipe2(server->wake_, O_CLOEXEC | O_NONBLOCK) != 0)
    return base::fail(std::strerror(errno));
  server->port_ = ntohs(addr.sin_port);
  // Every thread is made here, once: a refusal to make one is this
  // function's failure, never the end of the process.
  try {
    // Threads start last, because they use the listener, the pipe and the limits without further
    // checks.
    server->waiter_ = std::thread([s = server.get()] { s->wait_loop(); });
    for (std::size_t i = 0; i < std::max<std::size_t>(1, limits.workers); ++i)
      server->workers_.emplace_back([s = server.get()] { s->work_loop(); });
  } catch (const std::system_error& e) {
    return base::fail(fmt::format("cannot start the media bridge: {}", e.what()));
  }
  return server;
}

MediaServer::~MediaServer() {
  {
    std::lock_guard lock(mutex_);
    // Set under the mutex so that a worker between testing its condition and going to sleep cannot
    // miss the notification that follows. The pipe byte does the same job for the waiter, which
    // sleeps in poll. Queue and descriptors are closed only after all threads have been joined.
    stopping_ = true;
  }
  ready_cv_.notify_all();
  if (wake_[1] >= 0) (void)!::write(wake_[1], "x", 1);
  if (waiter_.joinable()) waiter_.join();
  for (auto& w : workers_)
    if (w.joinable()) w.join();
  for (auto& [fd, head] : ready_) ::close(fd);
  for (int fd : {listener_, wake_[0], wake_[1]})
    if (fd >= 0) ::close(fd);
}

void MediaServer::hand_over(Waiting w) {
  std::lock_guard lock(mutex_);
  if (ready_.size() >= limits_.queued) {
    // The descriptor is still non-blocking here, so this short reply cannot stall the waiter while
    // it holds the mutex.
    send_status(w.fd, 503);
    ::close(w.fd);
    return;
  }
  ready_.emplace_back(w.fd, std::move(w.head));
  ready_cv_.notify_one();
}

void MediaServer::wait_loop() {
  std::vector<Waiting> waiting;
  std::vector<pollfd> polled;
  while (true) {
    {
      std::lock_guard lock(mutex_);
      if (stopping_) break;
    }
    auto now = std::chrono::steady_clock::now();
    // Past its time: dropped without a word.
    std::erase_if(waiting, [&](const Waiting& w) {
      if (w.deadline > now) return false;
      ::close(w.fd);
      return true;
    });
    int timeout = -1;
    for (const auto& w : waiting) {
      // The conversion cuts off fractions, so one millisecond is added: 2.7 ms left becomes 3, not
      // 2. Without it poll would wake just before the deadline and spin with a timeout of 0. With
      // no connection waiting, the timeout stays -1 and poll sleeps until an event.
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(w.deadline - now).count() + 1;
      timeout = timeout < 0 ? static_cast<int>(left) : std::min(timeout, static_cast<int>(left));
    }
    // Slots 0 and 1 are fixed, so waiting[i] is found at polled[i + 2].
    polled.assign({{wake_[0], POLLIN, 0}, {listener_, POLLIN, 0}});
    for (const auto& w : waiting) polled.push_back({w.fd, POLLIN, 0});
    if (::poll(polled.data(), polled.size(), timeout) < 0 && errno != EINTR) break;
    // The listener's and the connections' events, read before the list
    // changes below.
    std::vector<short> events;
    for (std::size_t i = 2; i < polled.size(); ++i) events.push_back(polled[i].revents);
    std::vector<Waiting> next;
    for (std::size_t i = 0; i < waiting.size(); ++i) {
      Waiting& w = waiting[i];
      // Hang-ups and errors count as events too; the recv below then reports them and the
      // connection is closed.
      if (!events[i]) {
        next.push_back(std::move(w));
        continue;
      }
      char buf[4096];
      ssize_t n = ::recv(w.fd, buf, sizeof buf, 0);
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
        next.push_back(std::move(w));
        continue;
      }
      if (n <= 0 || w.head.size() + static_cast<std::size_t>(n) > kMaxRequestHead) {
        ::close(w.fd);
        continue;
      }
      w.head.append(buf, static_cast<std::size_t>(n));
      // The whole head is searched, since the blank line may arrive split over two reads.
      if (w.head.find("\r\n\r\n") != std::string::npos) hand_over(std::move(w));
      else next.push_back(std::move(w));
    }
    waiting = std::move(next);
    if (polled[1].revents & POLLIN) {
      while (true) {
        int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) break;  // none left, or none to be had now (out of descriptors): the next wake-up tries again
        if (waiting.size() >= std::max<std::size_t>(1, limits_.waiting)) {
          // The oldest makes room: a real request's head arrives at once.
          ::close(waiting.front().fd);
          // New connections go to the back and the rebuild above keeps their order, so the front
          // is the oldest.
          waiting.erase(waiting.begin());
        }
        waiting.push_back({fd, {}, std::chrono::steady_clock::now() + limits_.head_time});
      }
    }
    if (polled[0].revents & POLLIN) {
      char drain[64];
      while (::read(wake_[0], drain, sizeof drain) > 0) {
      }
    }
  }
  for (auto& w : waiting) ::close(w.fd);
}

void MediaServer::work_loop() {
  while (true) {
    std::pair<int, std::string> next;
    {
      std::unique_lock lock(mutex_);
      ready_cv_.wait(lock, [&] { return stopping_ || !ready_.empty(); });
      if (stopping_) return;
      // The request is taken out under the lock but answered after it is released, so other
      // workers and the waiter can go on meanwhile.
      next = std::move(ready_.front());
      ready_.pop_front();
    }
    // Blocking again for the reply, bounded in time like the head.
    int flags = ::fcntl(next.first, F_GETFL);
    ::fcntl(next.first, F_SETFL, flags & ~O_NONBLOCK);
    // The 30 seconds apply to each blocking send, not to the reply as a whole.
    timeval limit{30, 0};
    ::setsockopt(next.first, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    answer(next.first, std::move(next.second));
    ::close(next.first);
  }
}

void MediaServer::answer(int fd, std::string head) {
  // The waiter hands over only heads that contain the blank line, so the search succeeds.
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
  // The length test comes first, so the slice compared with the token is always complete.
  if (target.size() < token_.size() + 1 || target[0] != '/' ||
      !same_secret(std::string_view(target).substr(1, token_.size()), token_))
    return send_status(fd, 403);
  request.url = scheme_ + "://localhost" + target.substr(1 + token_.size());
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
  // Noted now because the request is moved into the handler call on the next line.
  bool head_only = strcasecmp(request.method.c_str(), "HEAD") == 0;
  auto response = answer_(std::move(request));
  if (!response) return send_status(fd, 500);
  std::string body;
  if (auto* bytes = std::get_if<Bytes>(&response->body)) {
    body.assign(bytes->begin(), bytes->end());
  } else if (auto& stream = std::get<std::unique_ptr<BodyStream>>(response->body)) {
    // A stream is gathered in memory first, so its length is known before the headers are sent.
    std::uint8_t chunk[65536];
    while (true) {
      auto n = stream->read(chunk);
      if (!n || *n == 0) break;
      body.append(reinterpret_cast<char*>(chunk), *n);
    }
  }
  std::string out = fmt::format("HTTP/1.1 {} -\r\n", response->status);
  for (const auto& [name, value] : response->headers) {
    // Both headers are written once below; copying the handler's would send them twice.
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

Result<std::unique_ptr<MediaBridge>> MediaBridge::start(GtkShellApp& app, const Builder::Scheme& scheme) {
  std::unique_ptr<MediaBridge> bridge(new MediaBridge);
  unsigned char secret[24];
  if (RAND_bytes(secret, sizeof secret) != 1) return base::fail("no random bytes for the media bridge");
  std::string token;
  // Two digits per byte keep leading zeros, so 24 bytes always give 48 characters.
  for (unsigned char c : secret) token += fmt::format("{:02x}", c);
  // Each request is answered by the scheme's handler on the main thread;
  // the worker waits for it, 30 seconds at most.
  GtkShellApp* handle = &app;
  auto handler = scheme.handler;
  auto answer = [handle, handler](SchemeRequest request) -> std::optional<SchemeResponse> {
    // Shared ownership lets the handler answer after the worker has given up: the late value goes
    // into a promise that nobody reads. A promise takes one value only, so the sink must deliver
    // once.
    auto promise = std::make_shared<std::promise<std::optional<SchemeResponse>>>();
    auto future = promise->get_future();
    auto sink = std::make_shared<detail::ResponderSink>();
    sink->deliver = [promise](std::optional<SchemeResponse> response) { promise->set_value(std::move(response)); };
    auto shared_request = std::make_shared<SchemeRequest>(std::move(request));
    handle->on_main_soon([handle, handler, shared_request, sink]() mutable {
      handler(*handle, std::move(*shared_request), SchemeResponder(sink));
    });
    if (future.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
      SchemeResponse late;
      late.status = 504;
      late.body = Bytes{};
      return late;
    }
    return future.get();
  };
  bridge->server_ = RAZ_TRY(MediaServer::start(scheme.name, token, std::move(answer), MediaServer::Limits{}));
  std::string source = fmt::format("{} {} {}", scheme.name, bridge->server_->port(), token);
  ::setenv("RAZ_GST_SOURCE", source.c_str(), 1);
  // Processes inherit the environment when they start, so these variables reach only those
  // launched afterwards. Existing entries are kept behind the new one.
  prepend_env("WEBKIT_GST_ALLOWED_URI_PROTOCOLS", scheme.name);
  if (auto resources = app.resource_dir()) prepend_env("GST_PLUGIN_PATH_1_0", (*resources / "gstreamer-1.0").string());
  return bridge;
}

MediaBridge::~MediaBridge() = default;

}  // namespace raz::shell::gtk
