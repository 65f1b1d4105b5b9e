// One live, authenticated link to the running RAZ service: found through the
// endpoint record, opened over loopback TCP with the hello/welcome
// handshake, and served by a writer task and a reader task. Requests are
// matched to their replies by id; events fan out on a broadcast.
//
// Once the handshake is done, the connection's tasks run on an event loop
// of its own with one thread: a request crosses threads only where it must
// (the requester hands the frame to the writer, the reader hands the reply
// back), and the socket's wake-ups land on the thread that reads it. The
// time limit of every request waiting for its reply is kept in the pending
// map beside its reply slot, and one timer of the connection sweeps the map
// at the earliest of those deadlines.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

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
  ServiceConnection(protocol::ServiceInfo info, base::QueueSender<protocol::Frame> outgoing, std::size_t event_capacity,
                    bool ready);

  const protocol::ServiceInfo& info() const { return info_; }
  bool ready() const { return ready_.load(std::memory_order_acquire); }
  // Every envelope broadcast from now on.
  EventReceiver subscribe() { return events_.subscribe(); }

  // What a reply slot receives: the reply, or nullopt when the request's
  // deadline passed first.
  using ReplySlot = base::OneShotSender<std::optional<protocol::ResponseResult>>;

  // The requesting side (send_request): the queue of frames to the service;
  // the reply slot of request `id` with the time its reply is due by and
  // the executor the requester runs on, refused (false) once the
  // connection is unusable; and giving a slot up when its request was
  // abandoned.
  base::QueueSender<protocol::Frame>& outgoing() { return outgoing_; }
  bool expect_reply(std::string id, ReplySlot slot, base::Clock::time_point deadline, asio::any_io_executor requester);
  void forget_reply(const std::string& id);

  // The sweeping side: answers every request whose deadline is at or
  // before `now` with nullopt, and gives the earliest deadline still
  // pending (time_point::max() when none). `wake` is called, on whichever
  // thread adds it, when a deadline earlier than the one last given comes
  // in; it is set once, before the connection is handed out.
  base::Clock::time_point expire_overdue(base::Clock::time_point now);
  void on_earlier_deadline(std::function<void()> wake) { wake_sweeper_ = std::move(wake); }

  // The reading side: the replies read together, taken out of the pending
  // map one by one (a reply nobody waits for any more is dropped) and then
  // handed over at once; and an event to every subscriber.
  struct ReadyReply {
    ReplySlot slot;
    asio::any_io_executor requester;
    protocol::ResponseResult result;
  };
  void take_reply(const std::string& id, protocol::ResponseResult result, std::vector<ReadyReply>& ready);
  // Hands `ready` to the requesters (and empties it). Several replies go
  // through one step posted to a requester's executor, which hands them
  // over there: the connection's own thread then wakes one runtime worker
  // for them, not one for each. `now` hands them over on this thread.
  static void hand_over(std::vector<ReadyReply>& ready, bool now = false);
  void broadcast(protocol::EventEnvelope envelope) { events_.send(std::move(envelope)); }

  // Marks the connection unusable (once), fails every pending request with
  // `text` and broadcasts "service-disconnected" with it.
  void disconnect(const std::string& text);

 private:
  protocol::ServiceInfo info_;
  base::QueueSender<protocol::Frame> outgoing_;
  base::BroadcastSender<protocol::EventEnvelope> events_;
  struct Pending {
    ReplySlot slot;
    base::Clock::time_point deadline;
    asio::any_io_executor requester;
  };
  std::mutex pending_mu_;
  std::unordered_map<std::string, Pending> pending_;
  base::Clock::time_point next_sweep_ = base::Clock::time_point::max();  // guarded by pending_mu_
  std::function<void()> wake_sweeper_;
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

// Starts the writer and reader tasks of a connection, on the connection's
// own event loop, over a connected socket whose handshake is done (used by
// connect_service; tests use it to attach a connection to a socket of their
// own).
ConnectionPtr attach_connection(asio::ip::tcp::socket socket, protocol::ServiceInfo info);

#ifdef RAZ_TEST_SEAMS
// Waits at most `limit` until every connection's loop has ended, true once
// none runs. A loop hands the replies it reads to their requesters'
// executors, so a test waits for this before it destroys the runtime those
// executors belong to.
bool wait_for_connection_loops(std::chrono::milliseconds limit);
#endif

}  // namespace raz::client
