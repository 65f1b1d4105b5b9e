// A scripted service on a loopback port for connection tests: it writes an
// endpoint record naming itself into a data directory and lets the test
// read and write frames on the accepted connection.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "base/asio.h"
#include "base/runtime.h"
#include "client/connection.h"
#include "client/wire/framing.h"

namespace raz::client::testing {

inline std::filesystem::path make_temp_dir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "raz-client-XXXXXX").string();
  char* made = ::mkdtemp(tmpl.data());
  return made ? std::filesystem::path(made) : std::filesystem::path();
}

inline void write_private(const std::filesystem::path& p, const std::string& text, mode_t mode = 0600) {
  std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
  ::chmod(p.c_str(), mode);
}

inline std::string endpoint_json(unsigned port, unsigned pid, unsigned protocol = 2, const std::string& token = "tok") {
  return "{\"protocol_version\":" + std::to_string(protocol) + ",\"port\":" + std::to_string(port) +
         ",\"pid\":" + std::to_string(pid) + ",\"token\":\"" + token + "\"}";
}

inline protocol::ServiceInfo service_info(unsigned pid = static_cast<unsigned>(::getpid())) {
  protocol::ServiceInfo info;
  info.version = "1.0.1";
  info.protocol_version = 2;
  info.build_id = "release-0000000000000000";
  info.channel = "release";
  info.pid = pid;
  return info;
}

// The loops of a test's connections hand the replies they read to the
// test's runtime: they must all have ended before that runtime goes. A loop
// still running after a while fails the test.
inline bool connections_ended() {
#ifdef RAZ_TEST_SEAMS
  const bool ended = wait_for_connection_loops(std::chrono::seconds(10));
  EXPECT_TRUE(ended) << "a connection's loop still runs after its test";
  return ended;
#else
  return true;
#endif
}

class FakeService {
 public:
  explicit FakeService(base::Runtime& rt)
      : rt_(rt), acceptor_(rt.context(), asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), 0)) {}

  unsigned port() const { return acceptor_.local_endpoint().port(); }
  void write_record(const std::filesystem::path& dir, unsigned pid = static_cast<unsigned>(::getpid())) {
    write_private(dir / "raz-service.json", endpoint_json(port(), pid));
  }

  // Accepts one connection (blocking) and prepares its reader.
  void accept() {
    socket_.emplace(rt_.context());
    acceptor_.accept(*socket_);
    reader_ = std::make_unique<LineReader>(*socket_);
  }
  std::optional<protocol::Frame> read() {
    auto r = rt_.block_on(read_frame(*reader_));
    if (!r || !*r) return std::nullopt;
    return std::move(**r);
  }
  void write(const protocol::Frame& f) { (void)rt_.block_on(write_frame(*socket_, f)); }
  void write_raw(const std::string& bytes) { asio::write(*socket_, asio::buffer(bytes)); }
  void close() {
    std::error_code ec;
    socket_->shutdown(asio::socket_base::shutdown_both, ec);
    socket_->close(ec);
  }
  // Reads the hello and answers it with a welcome.
  void handshake(const protocol::ServiceInfo& info = service_info()) {
    accept();
    (void)read();
    write(protocol::frame::Welcome{info});
  }

 private:
  base::Runtime& rt_;
  asio::ip::tcp::acceptor acceptor_;
  std::optional<asio::ip::tcp::socket> socket_;
  std::unique_ptr<LineReader> reader_;
};

}  // namespace raz::client::testing
