/*
 * Provides the loopback peers for HTTPS tests: a throwaway certificate authority written to a
 * temporary directory, a server that answers through the test's handler, and a proxy that records
 * what it is asked. Both servers run an acceptor thread that starts one thread per connection, and
 * both parse requests with the same function. Their accept and receive waits time out at short
 * intervals to look at a stop flag, which lets the destructors join the threads. A mutex guards
 * the list of requests seen, since tests read it while connections are served.
 */
#include "client/network/testing/tls_fixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace raz::client::net::testing {
namespace fs = std::filesystem;
namespace {

// Throws, so a failed set-up ends with the name of its step rather than with a puzzling TLS error
// later.
void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test pki: ") + what);
}

// The context lets values such as "hash" and "keyid:always" be worked out from the certificates,
// so the subject's key must already be set. X509_add_ext stores a copy, hence the free.
void add_ext(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  check(ext != nullptr, "extension");
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

// Returns an unsigned certificate that the caller owns. Extensions must be added before X509_sign,
// because the signature covers them. A null issuer makes the certificate its own issuer.
X509* make_cert(EVP_PKEY* key, const char* cn, X509* issuer, EVP_PKEY* issuer_key, long serial) {
  X509* x = X509_new();
  // The field counts from zero, so 2 means X.509 version 3, the one that allows extensions.
  X509_set_version(x, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(x), serial);
  // Valid from an hour ago until seven days ahead, so a small step of the clock doesn't make it
  // "not yet valid".
  X509_gmtime_adj(X509_getm_notBefore(x), -3600);
  X509_gmtime_adj(X509_getm_notAfter(x), 7 * 86400);
  X509_set_pubkey(x, key);
  X509_NAME_add_entry_by_txt(X509_get_subject_name(x), "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn),
                             -1, -1, 0);
  X509_set_issuer_name(x, X509_get_subject_name(issuer ? issuer : x));
  (void)issuer_key;
  return x;
}

void write_pem(const fs::path& p, auto writer) {
  FILE* f = std::fopen(p.c_str(), "w");
  check(f != nullptr, "open pem");
  writer(f);
  std::fclose(f);
}

// The zeroed address asks for port 0, so the kernel picks a free one and getsockname reads it
// back; suites running side by side don't collide. The socket is already listening on return, so a
// client may connect before the acceptor thread runs.
int listen_loopback(int& port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  check(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0, "bind");
  check(::listen(fd, 64) == 0, "listen");
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  port = ntohs(a.sin_port);
  return fd;
}

int connect_loopback(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Waits for a connection, checking the stop flag every 50 ms.
int accept_until(int listen_fd, const std::atomic<bool>& stop) {
  while (!stop) {
    pollfd p{listen_fd, POLLIN, 0};
    // Can also give -1 when the accept itself fails; the serve loops treat both cases alike and
    // test the stop flag again.
    if (::poll(&p, 1, 50) > 0) return ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
  }
  return -1;
}

std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Reads one request head (and a body by Content-Length) through `read`.
bool read_request(const std::function<int(char*, int)>& read, ServerRequest& out, std::string& rest) {
  std::string buf;
  char tmp[4096];
  size_t end;
  // Collects until the blank line. One read may bring more than the head, and what lies beyond it
  // is kept in `rest`.
  while ((end = buf.find("\r\n\r\n")) == std::string::npos) {
    int n = read(tmp, sizeof tmp);
    if (n <= 0) return false;
    buf.append(tmp, static_cast<size_t>(n));
    // Gives up on a head that passes 1 MiB (1048576 bytes) without a blank line.
    if (buf.size() > (1 << 20)) return false;
  }
  std::string head = buf.substr(0, end);
  rest = buf.substr(end + 4);
  size_t line_end = head.find("\r\n");
  std::string first = head.substr(0, line_end);
  // The target lies between the first and the last space: in "GET /a HTTP/1.1" these are at 3 and
  // 6, which gives "/a". A line with fewer than two spaces is refused.
  auto s1 = first.find(' '), s2 = first.rfind(' ');
  if (s1 == std::string::npos || s2 == s1) return false;
  out.method = first.substr(0, s1);
  out.target = first.substr(s1 + 1, s2 - s1 - 1);
  size_t pos = line_end == std::string::npos ? head.size() : line_end + 2;
  while (pos < head.size()) {
    size_t e = head.find("\r\n", pos);
    if (e == std::string::npos) e = head.size();
    std::string line = head.substr(pos, e - pos);
    auto c = line.find(':');
    if (c != std::string::npos) {
      std::string v = line.substr(c + 1);
      while (!v.empty() && v.front() == ' ') v.erase(0, 1);
      // Names are stored in lower case for the lookups; of a repeated header the last value stays.
      out.headers[lower(line.substr(0, c))] = v;
    }
    pos = e + 2;
  }
  // After CONNECT the following bytes belong to the tunnel, so they stay in `rest` whatever length
  // was announced.
  if (auto it = out.headers.find("content-length"); it != out.headers.end() && out.method != "CONNECT") {
    size_t want = std::stoul(it->second);
    while (rest.size() < want) {
      int n = read(tmp, sizeof tmp);
      if (n <= 0) return false;
      rest.append(tmp, static_cast<size_t>(n));
    }
    out.body = rest.substr(0, want);
    rest.erase(0, want);
  }
  return true;
}

const char* reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 404: return "Not Found";
    case 407: return "Proxy Authentication Required";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Status";
  }
}

// Sleeps in steps of 10 ms, so that a long reply delay doesn't hold up the server's destructor.
void sleep_unless(const std::atomic<bool>& stop, std::chrono::milliseconds d) {
  auto until = std::chrono::steady_clock::now() + d;
  while (!stop && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

}  // namespace

TestPki TestPki::make(const std::vector<std::string>& extra_names) {
  TestPki p;
  // A writable array, because mkdtemp replaces the X's in place with the name it chose.
  char tmpl[] = "/tmp/raz-test-pki-XXXXXX";
  check(::mkdtemp(tmpl) != nullptr, "mkdtemp");
  p.dir = tmpl;
  EVP_PKEY* ca_key = EVP_EC_gen("P-256");
  EVP_PKEY* key = EVP_EC_gen("P-256");
  check(ca_key && key, "key");
  X509* ca = make_cert(ca_key, "RAZ test CA", nullptr, ca_key, 1);
  add_ext(ca, ca, NID_basic_constraints, "critical,CA:TRUE");
  add_ext(ca, ca, NID_key_usage, "critical,keyCertSign,cRLSign");
  // Must be on the CA before the leaf gets its authority key identifier below, which is copied
  // from this one.
  add_ext(ca, ca, NID_subject_key_identifier, "hash");
  check(X509_sign(ca, ca_key, EVP_sha256()) > 0, "sign ca");
  X509* leaf = make_cert(key, "localhost", ca, ca_key, 2);
  // Clients match the host against this list. The IP entries cover URLs made by
  // LoopbackServer::url, and an extra name "img.example.test" adds ",DNS:img.example.test".
  std::string san = "DNS:localhost,IP:127.0.0.1,IP:::1";
  for (const auto& n : extra_names) san += ",DNS:" + n;
  add_ext(leaf, ca, NID_basic_constraints, "critical,CA:FALSE");
  add_ext(leaf, ca, NID_subject_alt_name, san.c_str());
  add_ext(leaf, ca, NID_ext_key_usage, "serverAuth");
  add_ext(leaf, ca, NID_authority_key_identifier, "keyid:always");
  check(X509_sign(leaf, ca_key, EVP_sha256()) > 0, "sign leaf");
  p.ca_file = p.dir / "ca.pem";
  p.cert_file = p.dir / "server.pem";
  p.key_file = p.dir / "server.key";
  write_pem(p.ca_file, [&](FILE* f) { PEM_write_X509(f, ca); });
  write_pem(p.cert_file, [&](FILE* f) { PEM_write_X509(f, leaf); });
  // Written without a cipher, so the server can load the key without asking for a passphrase.
  write_pem(p.key_file, [&](FILE* f) { PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr); });
  X509_free(ca);
  X509_free(leaf);
  EVP_PKEY_free(ca_key);
  EVP_PKEY_free(key);
  return p;
}

TestPki::TestPki(TestPki&& o) noexcept
    : dir(std::move(o.dir)),
      ca_file(std::move(o.ca_file)),
      cert_file(std::move(o.cert_file)),
      key_file(std::move(o.key_file)) {
  // An empty `dir` marks an object that owns no directory. Without this the moved-from object's
  // destructor could delete the files the new one still needs.
  o.dir.clear();
}

TestPki::~TestPki() {
  // The error_code form of remove_all reports failures here instead of throwing from a destructor.
  std::error_code ec;
  if (!dir.empty()) fs::remove_all(dir, ec);
}

struct LoopbackServer::Tls {
  SSL_CTX* ctx = nullptr;
  ~Tls() { SSL_CTX_free(ctx); }
};

// A null `pki` makes a plain HTTP server. The files are read here, so the TestPki is not needed
// once the constructor is done.
LoopbackServer::LoopbackServer(const TestPki* pki, Handler handler) : handler_(std::move(handler)) {
  if (pki) {
    tls_ = std::make_unique<Tls>();
    tls_->ctx = SSL_CTX_new(TLS_server_method());
    check(SSL_CTX_use_certificate_file(tls_->ctx, pki->cert_file.c_str(), SSL_FILETYPE_PEM) == 1, "cert");
    check(SSL_CTX_use_PrivateKey_file(tls_->ctx, pki->key_file.c_str(), SSL_FILETYPE_PEM) == 1, "key");
  }
  listen_fd_ = listen_loopback(port_);
  // Started last, since the thread uses listen_fd_ and tls_ at once.
  acceptor_ = std::thread([this] { serve(); });
}

LoopbackServer::~LoopbackServer() {
  // The order matters: the acceptor is joined first because it adds to workers_, and the loop
  // below may run only once that has ended. The listening socket is closed last, when nothing
  // polls it any more.
  stop_ = true;
  acceptor_.join();
  for (auto& w : workers_) w.join();
  ::close(listen_fd_);
}

// Uses the numeric address because the listener is IPv4, while "localhost" could resolve to ::1.
// `path` needs its leading slash.
std::string LoopbackServer::url(std::string_view path) const {
  return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

std::vector<ServerRequest> LoopbackServer::requests() const {
  std::lock_guard lock(mutex_);
  return seen_;
}

void LoopbackServer::serve() {
  while (!stop_) {
    int fd = accept_until(listen_fd_, stop_);
    if (fd < 0) continue;
    workers_.emplace_back([this, fd] { handle(fd); });
  }
}

void LoopbackServer::handle(int fd) {
  // A client that gives up (a deadline test) closes its end while the
  // reply is still being written: OpenSSL writes with write(), whose
  // SIGPIPE would end the whole test program. Blocked on this thread, the
  // write fails with EPIPE instead.
  sigset_t pipe;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
  // A receive gives up after 200 ms, which lets the loops below look at stop_ even when the client
  // stays silent.
  timeval tv{0, 200'000};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  SSL* ssl = nullptr;
  auto read = [&](char* b, int n) -> int {
    for (;;) {
      int r = ssl ? SSL_read(ssl, b, n) : static_cast<int>(::recv(fd, b, static_cast<size_t>(n), 0));
      if (r > 0) return r;
      // A timed-out receive shows as EAGAIN on the socket or as WANT_READ through OpenSSL, and is
      // tried again until the server stops. Anything else, a closed connection included, becomes
      // -1, which read_request takes as the end.
      bool again = ssl ? (SSL_get_error(ssl, r) == SSL_ERROR_WANT_READ || errno == EAGAIN) : (errno == EAGAIN);
      if (!again || stop_) return -1;
    }
  };
  auto write = [&](std::string_view s) {
    while (!s.empty()) {
      int r = ssl ? SSL_write(ssl, s.data(), static_cast<int>(s.size()))
                  : static_cast<int>(::send(fd, s.data(), s.size(), MSG_NOSIGNAL));
      if (r <= 0) return false;
      s.remove_prefix(static_cast<size_t>(r));
    }
    return true;
  };
  bool ok = true;
  if (tls_) {
    ssl = SSL_new(tls_->ctx);
    SSL_set_fd(ssl, fd);
    for (;;) {
      int r = SSL_accept(ssl);
      if (r == 1) break;
      // The receive timeout can interrupt the handshake too, so WANT_READ means going on. Other
      // failures, such as a client that rejects the certificate, leave no entry in seen_.
      if (SSL_get_error(ssl, r) == SSL_ERROR_WANT_READ && !stop_) continue;
      ok = false;
      break;
    }
  }
  ServerRequest req;
  std::string rest;
  if (ok && read_request(read, req, rest)) {
    {
      std::lock_guard lock(mutex_);
      // Recorded before the handler runs, so that a test can see the request even when the reply
      // hangs or is delayed.
      seen_.push_back(req);
    }
    // Runs on the connection's thread and outside the lock: several calls may overlap, and a
    // handler may itself call requests().
    ServerReply reply = handler_(req);
    // Sends nothing at all and holds the connection open until the server is destroyed, for tests
    // of client deadlines.
    if (reply.hang) {
      while (!stop_) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } else {
      sleep_unless(stop_, reply.delay);
      std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " " + reason(reply.status) + "\r\n";
      for (const auto& [n, v] : reply.headers) head += n + ": " + v + "\r\n";
      // With neither chunks nor a length, the close of the connection marks the end of the body.
      if (reply.chunked) {
        head += "Transfer-Encoding: chunked\r\n";
      } else if (reply.content_length) {
        head += "Content-Length: " + std::to_string(reply.body.size() + reply.generated) + "\r\n";
      }
      head += "Connection: close\r\n\r\n";
      auto piece = [&](std::string_view s) {
        // An empty piece is not framed, because a chunk of size zero would end the body early. A
        // piece of 26 bytes gets the size line "1a", in hex.
        if (!reply.chunked || s.empty()) return write(s);
        char size[24];
        int n = std::snprintf(size, sizeof size, "%zx\r\n", s.size());
        return write(std::string_view(size, static_cast<size_t>(n))) && write(s) && write("\r\n");
      };
      bool sent = write(head);
      if (sent) {
        if (reply.chunk == 0) {
          sent = piece(reply.body);
        } else {
          // A body of 10 bytes with `chunk` 4 goes out as 4, 4 and 2 bytes, with a short pause
          // after each so that the client tends to receive them separately.
          for (size_t i = 0; i < reply.body.size() && !stop_ && sent; i += reply.chunk) {
            sent = piece(std::string_view(reply.body).substr(i, reply.chunk));
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
          }
        }
      }
      if (sent && reply.generated > 0) {
        // One block of 256 KiB is sent again and again, so a huge body costs little memory. The
        // alphabet starts over with each block: the last byte is "l" (262143 % 26 = 11) and the
        // next is "a".
        std::string block(256 * 1024, '\0');
        for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>('a' + i % 26);
        for (std::uint64_t left = reply.generated; left > 0 && !stop_ && sent;) {
          auto n = static_cast<size_t>(std::min<std::uint64_t>(left, block.size()));
          sent = piece(std::string_view(block).substr(0, n));
          left -= n;
        }
      }
      if (sent && reply.chunked) write("0\r\n\r\n");
    }
  }
  if (ssl) {
    // Sends TLS's closing message, by which the client can tell a finished body from a cut
    // connection.
    SSL_shutdown(ssl);
    SSL_free(ssl);
  }
  ::close(fd);
}

FakeProxy::FakeProxy(int backend_port) : backend_port_(backend_port) {
  listen_fd_ = listen_loopback(port_);
  acceptor_ = std::thread([this] { serve(); });
}

FakeProxy::~FakeProxy() {
  // Same order as in LoopbackServer: the acceptor first, as it fills workers_, then the workers,
  // then the socket.
  stop_ = true;
  acceptor_.join();
  for (auto& w : workers_) w.join();
  ::close(listen_fd_);
}

std::vector<FakeProxy::Seen> FakeProxy::seen() const {
  std::lock_guard lock(mutex_);
  return seen_;
}

void FakeProxy::serve() {
  while (!stop_) {
    int fd = accept_until(listen_fd_, stop_);
    if (fd < 0) continue;
    workers_.emplace_back([this, fd] { handle(fd); });
  }
}

// Serves one request per connection: CONNECT becomes a tunnel that copies bytes both ways,
// anything else gets a fixed answer.
void FakeProxy::handle(int fd) {
  timeval tv{0, 200'000};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  auto read = [&](char* b, int n) -> int {
    for (;;) {
      auto r = ::recv(fd, b, static_cast<size_t>(n), 0);
      if (r > 0) return static_cast<int>(r);
      if (r < 0 && errno == EAGAIN && !stop_) continue;
      return -1;
    }
  };
  auto send_all = [](int to, std::string_view s) {
    while (!s.empty()) {
      auto r = ::send(to, s.data(), s.size(), MSG_NOSIGNAL);
      if (r <= 0) return false;
      s.remove_prefix(static_cast<size_t>(r));
    }
    return true;
  };
  ServerRequest req;
  std::string rest;
  if (read_request(read, req, rest)) {
    Seen s{req.method, req.target, ""};
    if (auto it = req.headers.find("proxy-authorization"); it != req.headers.end()) s.proxy_authorization = it->second;
    {
      std::lock_guard lock(mutex_);
      // Recorded before the tunnel is tried, so a refused backend still leaves an entry.
      seen_.push_back(s);
    }
    if (req.method == "CONNECT") {
      // The last colon separates the port, so "[::1]:443" splits into "[::1]" and 443.
      auto colon = req.target.rfind(':');
      std::string host = req.target.substr(0, colon);
      int port = std::atoi(req.target.c_str() + colon + 1);
      bool loopback = host == "127.0.0.1" || host == "localhost" || host == "[::1]";
      // A loopback target keeps its own port; any other name leads to backend_port_. A test can
      // thus ask for "img.example.test:443" and reach a local server without DNS.
      int up = connect_loopback(loopback ? port : backend_port_);
      if (up < 0) {
        send_all(fd, "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n");
      } else {
        send_all(fd, "HTTP/1.1 200 Connection established\r\n\r\n");
        // Bytes that arrived together with the CONNECT head are already the client's tunnel data;
        // dropping them would break its handshake.
        if (!rest.empty()) send_all(up, rest);
        char buf[16384];
        pollfd p[2] = {{fd, POLLIN, 0}, {up, POLLIN, 0}};
        while (!stop_) {
          int n = ::poll(p, 2, 50);
          if (n <= 0) continue;
          bool done = false;
          for (int i = 0; i < 2 && !done; ++i) {
            // Hang-ups and errors count as well: the recv below then returns 0 or less and ends
            // the tunnel, where skipping them would make poll return at once, over and over.
            if (!(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            auto r = ::recv(p[i].fd, buf, sizeof buf, 0);
            // p[1 - i] is the opposite end. As soon as either side closes or can't be written to,
            // the whole tunnel ends.
            if (r <= 0 || !send_all(p[1 - i].fd, std::string_view(buf, static_cast<size_t>(r)))) done = true;
          }
          if (done) break;
        }
        ::close(up);
      }
    } else {
      // Nothing is forwarded; the nine bytes "via proxy" show a test that its request took this
      // way.
      send_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: 9\r\nConnection: close\r\n\r\nvia proxy");
    }
  }
  ::close(fd);
}

// The kernel has just handed out this port and nothing listens on it now, so connecting is refused
// unless another socket takes it in the meantime.
int closed_port() {
  int port = 0;
  int fd = listen_loopback(port);
  ::close(fd);
  return port;
}

}  // namespace raz::client::net::testing
