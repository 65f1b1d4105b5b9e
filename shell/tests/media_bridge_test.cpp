// The media bridge's server over loopback: idle connections cost no
// thread and give way to a real request, a slow head is dropped at its
// time limit, and requests with the token are answered.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "shell/gtk/media_bridge.h"

namespace raz::shell::gtk {
namespace {

const std::string kToken = "t0ken";

std::size_t thread_count() {
  std::size_t n = 0;
  DIR* d = ::opendir("/proc/self/task");
  while (auto* e = ::readdir(d))
    if (e->d_name[0] != '.') ++n;
  ::closedir(d);
  return n;
}

int connect_to(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  timeval limit{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  return fd;
}

// Everything the server sends until it closes (or 5 s pass).
std::string read_all(int fd) {
  std::string out;
  char buf[4096];
  while (true) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

std::string get(std::uint16_t port, const std::string& path) {
  int fd = connect_to(port);
  if (fd < 0) return "no connection";
  std::string req = "GET " + path + " HTTP/1.1\r\nRange: bytes=0-3\r\n\r\n";
  ::send(fd, req.data(), req.size(), MSG_NOSIGNAL);
  auto reply = read_all(fd);
  ::close(fd);
  return reply;
}

class Bridge : public ::testing::Test {
 protected:
  void start(MediaServer::Limits limits) {
    auto answer = [this](SchemeRequest r) -> std::optional<SchemeResponse> {
      ++answered;
      SchemeResponse s;
      s.status = 206;
      auto range = find_header(r.headers, "Range");
      std::string body = r.url + " " + (range ? std::string(*range) : "-");
      s.body = Bytes(body.begin(), body.end());
      return s;
    };
    auto made = MediaServer::start("raz-media", kToken, answer, limits);
    ASSERT_TRUE(made) << made.error().to_string();
    server = std::move(*made);
  }
  std::unique_ptr<MediaServer> server;
  std::atomic<int> answered{0};
};

TEST_F(Bridge, AnswersWithTheTokenOnly) {
  start({});
  auto ok = get(server->port(), "/" + kToken + "/abc");
  EXPECT_TRUE(ok.starts_with("HTTP/1.1 206")) << ok;
  EXPECT_NE(ok.find("raz-media://localhost/abc bytes=0-3"), std::string::npos) << ok;
  EXPECT_TRUE(get(server->port(), "/wrong/abc").starts_with("HTTP/1.1 403")) << "refused";
}

TEST_F(Bridge, IdleConnectionsCostNoThreadAndGiveWay) {
  MediaServer::Limits limits;
  limits.workers = 2;
  limits.waiting = 16;
  start(limits);
  std::size_t before = thread_count();
  std::vector<int> idle;
  for (int i = 0; i < 300; ++i) {
    int fd = connect_to(server->port());
    if (fd >= 0) idle.push_back(fd);
  }
  EXPECT_GE(idle.size(), 250u);
  // Playback goes on: the oldest idle ones made room.
  auto reply = get(server->port(), "/" + kToken + "/clip");
  EXPECT_TRUE(reply.starts_with("HTTP/1.1 206")) << reply;
  EXPECT_EQ(thread_count(), before);
  // At most `waiting` of them are still held open; the rest were closed.
  std::size_t closed = 0;
  for (int fd : idle) {
    char c;
    timeval brief{0, 20'000};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &brief, sizeof brief);
    if (::recv(fd, &c, 1, 0) == 0) ++closed;
    ::close(fd);
  }
  EXPECT_GE(closed, idle.size() - limits.waiting);
}

// The waiting list holds `waiting` connections and not one more: with the
// list full a newcomer makes the oldest give way, and up to the cap none
// does. A request that arrives after the idle connections is accepted after
// them (the listener's queue keeps their order), so its reply comes once
// the list has been made room in.
TEST_F(Bridge, TheWaitingListHoldsItsCapAndNotOneMore) {
  MediaServer::Limits limits;
  limits.waiting = 8;
  struct Row {
    const char* name;
    std::size_t idle;       // connections opened before the request
    std::size_t given_way;  // the oldest of them closed for the request
  };
  for (const Row& row : std::initializer_list<Row>{{"the_request_fills_the_list", limits.waiting - 1, 0},
                                                   {"the_request_is_one_past_the_cap", limits.waiting, 1}}) {
    SCOPED_TRACE(row.name);
    start(limits);  // a fresh list for each row
    std::vector<int> idle;
    for (std::size_t i = 0; i < row.idle; ++i) {
      int fd = connect_to(server->port());
      ASSERT_GE(fd, 0);
      idle.push_back(fd);
    }
    auto reply = get(server->port(), "/" + kToken + "/clip");
    EXPECT_TRUE(reply.starts_with("HTTP/1.1 206")) << reply;
    // The oldest was closed before the request was read, so its end has
    // come (or comes within the wait); the others are still held.
    for (std::size_t i = 0; i < idle.size(); ++i) {
      const bool gave_way = i < row.given_way;
      pollfd p{idle[i], POLLIN, 0};
      if (gave_way) ::poll(&p, 1, 5000);
      char c;
      ssize_t n = ::recv(idle[i], &c, 1, MSG_DONTWAIT);
      EXPECT_EQ(n == 0, gave_way) << "connection " << i << ": " << (n < 0 ? std::strerror(errno) : "its end");
    }
    for (int fd : idle) ::close(fd);
    server.reset();
  }
}

TEST_F(Bridge, ASlowHeadIsDroppedAtItsTimeLimit) {
  MediaServer::Limits limits;
  limits.head_time = std::chrono::milliseconds(300);
  start(limits);
  int fd = connect_to(server->port());
  ASSERT_GE(fd, 0);
  std::string part = "GET /" + kToken + "/slow HTTP/1.1\r\n";
  ::send(fd, part.data(), part.size(), MSG_NOSIGNAL);
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(read_all(fd), "");  // closed without a reply
  auto waited = std::chrono::steady_clock::now() - t0;
  EXPECT_GE(waited, std::chrono::milliseconds(250));
  EXPECT_LT(waited, std::chrono::seconds(3));
  ::close(fd);
  EXPECT_EQ(answered.load(), 0);
}

}  // namespace
}  // namespace raz::shell::gtk
