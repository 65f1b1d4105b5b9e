// What the relays keep of the application: where the data and the tool are,
// the current connection, the reconnect lock, the exiting flag, and the
// seam through which they reach the interface windows.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "base/async_mutex.h"
#include "client/connection.h"

namespace raz::client {

// The window shell as the relays see it.
class InterfaceSink {
 public:
  virtual ~InterfaceSink() = default;
  // Emits an interface event to every window; `payload_json` is JSON text
  // ("null", a string, an object). Never fails its caller.
  virtual void emit(std::string_view name, std::string payload_json) = 0;
  // The interface language the service's settings name (tray relabelling
  // and "interface-language-changed" are the shell's).
  virtual void interface_language(const std::string& code) = 0;
};

// Time limits of the relays; tests shorten them.
struct RelayTimings {
  std::chrono::milliseconds operation{600000};
  std::chrono::milliseconds snapshot{30000};
  std::chrono::milliseconds shutdown{10000};
  std::chrono::milliseconds settings{2000};
  int start_attempts = 100;
  std::chrono::milliseconds start_pause{100};
  std::chrono::milliseconds idle_step{250};
  std::chrono::milliseconds failure_pause{2000};
};

struct ServiceClient {
  ServiceClient(std::filesystem::path data_dir, std::filesystem::path cli, std::shared_ptr<InterfaceSink> s)
      : data_directory(std::move(data_dir)), cli_path(std::move(cli)), sink(std::move(s)) {}

  std::filesystem::path data_directory;
  std::filesystem::path cli_path;
  std::shared_ptr<InterfaceSink> sink;
  std::atomic<bool> exiting{false};
  base::AsyncMutex reconnect_lock;
  RelayTimings timings;

  ConnectionPtr current() {
    std::lock_guard lock(mu_);
    return client_;
  }
  void store(ConnectionPtr c) {
    ConnectionPtr old;
    std::lock_guard lock(mu_);
    old = std::exchange(client_, std::move(c));
  }

 private:
  std::mutex mu_;
  ConnectionPtr client_ = new_placeholder_connection();
};

inline constexpr std::string_view kExiting = "RAZ 正在退出";
inline constexpr std::string_view kStartFailed =
    "RAZ 服务未能启动。请关闭使用此知识库的旧版本，或运行 raz service serve 查看原因。";

// Relays one operation, connecting (and starting or replacing the service)
// when needed. Gives the reply as the interface receives it (compact JSON
// text), or one error text.
asio::awaitable<base::Result<std::string>> relay_operation(ServiceClient& state, protocol::Operation op);

// Keeps the application attached to a running service and re-emits its
// events to the interface; runs until `stop` is set (at start-up: forever).
asio::awaitable<void> run_event_relay(ServiceClient& state, std::shared_ptr<std::atomic<bool>> stop = {});

// Creates the data directory and its missing parents, private to this user.
base::Result<void> create_private_directories(const std::filesystem::path& dir);

}  // namespace raz::client
