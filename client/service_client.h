// The client of the RAZ service as the application keeps it, and the seam
// through which its relays reach the interface windows.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/async_mutex.h"
#include "client/connection.h"
#include "client/reply.h"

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

// Tells the interface that whatever it shows may be out of date: a
// connection was made or restored, so the data, the history and the
// settings are read again.
void emit_resync(InterfaceSink& sink);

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

// The application's client of the RAZ service: where the data and the tool
// are, the current connection, the reconnect lock and the pause of new
// requests. One per application, shared by the operation relay and the
// event relay.
class ServiceClient {
 public:
  ServiceClient(std::filesystem::path data_directory, std::filesystem::path cli_path,
                std::shared_ptr<InterfaceSink> sink, RelayTimings timings = {});
  // A client whose tool is chosen later (the start-up looks at the
  // installed copy on the blocking pool while the windows come up): a
  // relay that has to start the service waits until set_cli_path names it.
  ServiceClient(std::filesystem::path data_directory, std::shared_ptr<InterfaceSink> sink, RelayTimings timings = {});

  ServiceClient(const ServiceClient&) = delete;
  ServiceClient& operator=(const ServiceClient&) = delete;

  // Fixed for the life of the client; a change takes a restart.
  const std::filesystem::path& data_directory() const { return data_directory_; }

  // Names the tool of a client made without one; once only (a second call
  // is ignored). Every waiter goes on.
  void set_cli_path(std::filesystem::path path);
  // The tool, once named; a task waits here without holding a thread.
  asio::awaitable<std::filesystem::path> tool_path();
  // The tool, waiting on the calling thread until it is named (at start-up
  // only, for as long as the look at the installed copy takes). Fixed for
  // the life of the client once named.
  const std::filesystem::path& cli_path() const;
  bool cli_path_known() const;
  InterfaceSink& sink() const { return *sink_; }
  const RelayTimings& timings() const { return timings_; }

  // Relays one operation, connecting (and starting or replacing the
  // service) when needed. Gives the reply as the interface receives it
  // (compact JSON text), or one error text.
  asio::awaitable<base::Result<std::string>> relay(protocol::Operation op);

  // The same for native callers: the service's result as it was read, with
  // the same one error text.
  asio::awaitable<base::Result<protocol::Output>> request(protocol::Operation op);

  // The value of the reply to `op`, typed by its operation; a reply of
  // another kind fails.
  template <class Op>
  asio::awaitable<base::Result<Answer<Op>>> ask(Op op) {
    protocol::Operation whole = std::move(op);
    RAZ_CO_TRY(protocol::Output reply, request(std::move(whole)));
    co_return answer_of<Op>(std::move(reply));
  }

  // The current connection (the not-ready placeholder until the first
  // connect). The lock is held only for the read or the replacement.
  ConnectionPtr connection() const;
  void set_connection(ConnectionPtr connection);

  // Serialises connecting, starting and stopping the service and restoring
  // the snapshot; held across those waits.
  base::AsyncMutex& reconnect_lock() { return reconnect_lock_; }

  // While paused every relay is refused ("RAZ 正在退出") and the event relay
  // leaves the service alone. Pausing is one atomic swap: false when the
  // requests were paused already (someone else holds the pause).
  bool pause_requests() { return !paused_.exchange(true); }
  void resume_requests() { paused_.store(false); }
  bool requests_paused() const { return paused_.load(std::memory_order_relaxed); }

 private:
  const std::filesystem::path data_directory_;
  mutable std::mutex tool_mutex_;
  mutable std::condition_variable tool_named_;
  std::optional<std::filesystem::path> cli_path_;
  // Held while the tool is not named; a waiting task passes through it.
  base::AsyncMutex tool_gate_;
  std::optional<base::AsyncMutex::Guard> tool_hold_;
  const std::shared_ptr<InterfaceSink> sink_;
  const RelayTimings timings_;
  std::atomic<bool> paused_{false};
  base::AsyncMutex reconnect_lock_;
  mutable std::mutex connection_mutex_;
  ConnectionPtr connection_ = new_placeholder_connection();
};

inline constexpr std::string_view kExiting = "RAZ 正在退出";
inline constexpr std::string_view kStartFailed =
    "RAZ 服务未能启动。请关闭使用此知识库的旧版本，或运行 raz service serve 查看原因。";

class RelayStop;  // client/event_relay.h

// Keeps the application attached to a running service and re-emits its
// events to the interface; runs until `stop` is requested (at start-up:
// forever).
asio::awaitable<void> run_event_relay(ServiceClient& state, std::shared_ptr<RelayStop> stop = {});

// Creates the data directory and its missing parents, private to this user.
base::Result<void> create_private_directories(const std::filesystem::path& dir);

}  // namespace raz::client
