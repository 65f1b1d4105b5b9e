// One live, authenticated link to the running RAZ service: found through the
// endpoint record, opened over loopback TCP with the hello/welcome
// handshake, and served by a writer task and a reader task. Requests are
// matched to their replies by id; events fan out on a broadcast.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/asio.h"
#include "base/bounded_queue.h"
#include "base/broadcast.h"
#include "base/clock.h"
#include "base/error.h"
#include "base/oneshot.h"
#include "protocol/results/output.h"
#include "protocol/results/service_info.h"
#include "protocol/wire/events.h"
#include "protocol/wire/frame.h"
#include "protocol/wire/operation.h"

namespace raz::client {

inline constexpr std::size_t kOutgoingCapacity = 32;
inline constexpr std::size_t kEventCapacity = 256;
inline constexpr std::chrono::seconds kConnectTimeout{3};
inline constexpr std::chrono::seconds kHandshakeTimeout{10};

inline constexpr std::string_view kRecordProtocolMismatch =
    "RAZ 服务协议版本 {} 与客户端 {} 不兼容，请升级桌面端或 CLI；现有服务未修改";
inline constexpr std::string_view kConnectTimedOut = "连接 RAZ 服务超时";
inline constexpr std::string_view kHandshakeTimedOut = "RAZ 服务握手超时";
inline constexpr std::string_view kHandshakeFailed = "RAZ 服务握手失败";
inline constexpr std::string_view kIdentityMismatch = "RAZ 服务身份不匹配，请重新连接";
inline constexpr std::string_view kConnectionClosed = "RAZ 服务连接已关闭";
inline constexpr std::string_view kRequestUnfinished = "RAZ 服务未完成请求";
inline constexpr std::string_view kRequestTimedOut = "请求超时，已取消本次请求";
inline constexpr std::string_view kRequestTimeout = "RAZ 请求等待超时";  // the cause of a time-out
inline constexpr std::string_view kInvalidServiceFrame = "RAZ 服务返回了无效消息";
inline constexpr std::string_view kDisconnected = "RAZ 服务连接已断开";
inline constexpr std::string_view kReadFailedPrefix = "RAZ 服务连接失败：";
inline constexpr std::string_view kWriteFailedPrefix = "RAZ 服务写入失败：";

using EventReceiver = base::BroadcastReceiver<protocol::EventEnvelope>;

class ServiceConnection {
 public:
  ServiceConnection(protocol::ServiceInfo info, base::QueueSender<protocol::Frame> outgoing,
                    std::size_t event_capacity, bool ready);

  const protocol::ServiceInfo& info() const { return info_; }
  bool ready() const { return ready_.load(std::memory_order_acquire); }
  // Every envelope broadcast from now on.
  EventReceiver subscribe() { return events_.subscribe(); }

  // The requesting side (send_request): the queue of frames to the service;
  // the reply slot of request `id`, refused (false) once the connection is
  // unusable; and giving a slot up when its request was abandoned.
  base::QueueSender<protocol::Frame>& outgoing() { return outgoing_; }
  bool expect_reply(std::string id, base::OneShotSender<protocol::ResponseResult> slot);
  void forget_reply(const std::string& id);

  // The reading side: a reply to its request (one nobody waits for any more
  // is dropped), and an event to every subscriber.
  void deliver(const std::string& id, protocol::ResponseResult result);
  void broadcast(protocol::EventEnvelope envelope) { events_.send(std::move(envelope)); }

  // Marks the connection unusable (once), fails every pending request with
  // `text` and broadcasts "service-disconnected" with it.
  void disconnect(const std::string& text);

 private:
  protocol::ServiceInfo info_;
  base::QueueSender<protocol::Frame> outgoing_;
  base::BroadcastSender<protocol::EventEnvelope> events_;
  std::mutex pending_mu_;
  std::unordered_map<std::string, base::OneShotSender<protocol::ResponseResult>> pending_;
  std::atomic<bool> ready_;
};

using ConnectionPtr = std::shared_ptr<ServiceConnection>;

struct ConnectOptions {
  std::chrono::milliseconds connect_timeout = kConnectTimeout;
  std::chrono::milliseconds handshake_timeout = kHandshakeTimeout;
};

// A ready connection, nullopt when no service runs (no record, or the
// recorded process is gone: the record is then deleted), or a failure.
// Never starts a service.
asio::awaitable<base::Result<std::optional<ConnectionPtr>>> connect_service(std::filesystem::path data_directory,
                                                                           ConnectOptions options = {});

// Sends one operation and waits at most `timeout` for its reply; on a
// time-out the service is sent a cancel for the request.
asio::awaitable<base::Result<protocol::Output>> send_request(ConnectionPtr c, protocol::Operation op,
                                                             base::Clock::duration timeout);

// The not-ready connection held before the first real one.
ConnectionPtr new_placeholder_connection();

// A fresh version 4 UUID, lowercase and hyphenated.
std::string new_request_id();

// Starts the writer and reader tasks of a connection over a connected
// socket whose handshake is done (used by connect_service; tests use it to
// attach a connection to a socket of their own).
ConnectionPtr attach_connection(asio::ip::tcp::socket socket, protocol::ServiceInfo info);

}  // namespace raz::client
