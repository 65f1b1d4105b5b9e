#include "client/connection.h"

#include <sys/random.h>

#include <fmt/format.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "base/blocking_pool.h"
#include "base/runtime.h"
#include "base/shutdown.h"
#include "base/timer.h"
#include "client/endpoint.h"
#include "client/service_process.h"
#include "client/wire/framing.h"

namespace raz::client {

namespace {

using protocol::Frame;

// Frames up to this size that are queued together go out in one write;
// a larger one goes out line by line, so that memory holds its text and
// one line at a time.
constexpr std::size_t kBatchLimit = 256 * 1024;

// The socket of one connection and its buffered reading side, shared by the
// writer, reader and sweeper tasks, which all run on the connection's own
// one-thread event loop.
struct Link {
  explicit Link(asio::ip::tcp::socket s)
      : socket(std::move(s)), reader(socket, kConnectionReadBufferSize), sweep(socket.get_executor()) {}
  asio::ip::tcp::socket socket;
  LineReader reader;
  asio::steady_timer sweep;  // the earliest deadline of the pending map
  bool closed = false;       // the reader has ended: the sweeper ends too
};

// The socket being opened, before the connection's own loop takes it over.
struct Opening {
  explicit Opening(asio::ip::tcp::socket s) : socket(std::move(s)), reader(socket) {}
  asio::ip::tcp::socket socket;
  LineReader reader;
};

std::string outermost(const base::Error& e) { return e.message(); }

asio::awaitable<base::Result<void>> write_all(asio::ip::tcp::socket& socket, std::string_view bytes) {
  std::error_code ec;
  std::size_t n =
      co_await asio::async_write(socket, asio::buffer(bytes), asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return base::fail(ec.message());
  if (n != bytes.size()) co_return base::fail(asio::error::make_error_code(asio::error::eof).message());
  co_return base::Result<void>{};
}

asio::awaitable<void> write_frames(base::QueueReceiver<Frame> queue, std::shared_ptr<Link> link,
                                   std::weak_ptr<ServiceConnection> weak) {
  protocol::FrameWriter writer;
  std::string batch;
  for (;;) {
    std::optional<Frame> frame = co_await queue.receive();
    if (!frame) break;
    // Every frame queued by now goes out with this one, in order.
    batch.clear();
    base::Result<void> r;
    while (frame) {
      auto text = writer.write(*frame);
      if (!text) {
        r = base::fail(text.error());
        break;
      }
      if (text->size() <= kBatchLimit) {
        r = append_frame_lines(batch, *text);
        if (!r) break;
      } else {
        if (!batch.empty()) {
          auto flush = write_all(link->socket, batch);
          r = co_await std::move(flush);
          batch.clear();
          if (!r) break;
        }
        auto job = write_frame_text(link->socket, *text);
        r = co_await std::move(job);
        if (!r) break;
      }
      if (batch.size() >= kBatchLimit) break;
      frame = queue.try_receive();
    }
    if (!batch.empty()) {
      // What was batched before a failing frame still goes out first.
      auto flush = write_all(link->socket, batch);
      auto w = co_await std::move(flush);
      if (!w) r = std::move(w);
    }
    if (!r) {
      if (auto c = weak.lock()) c->disconnect(std::string(kWriteFailedPrefix) + outermost(r.error()));
      break;
    }
  }
  std::error_code ignored;
  link->socket.shutdown(asio::socket_base::shutdown_send, ignored);
}

asio::awaitable<void> read_frames(std::shared_ptr<Link> link, std::weak_ptr<ServiceConnection> weak) {
  std::string failure;
  // Replies read together are handed over together, once the next frame
  // would wait for the socket; before an event and at the end, each on
  // this thread, as they were read.
  std::vector<ServiceConnection::ReadyReply> ready;
  for (;;) {
    if (!ready.empty() && !link->reader.has_buffered_line()) ServiceConnection::hand_over(ready);
    auto job = read_frame(link->reader);
    auto r = co_await std::move(job);
    if (!r) {
      failure = std::string(kReadFailedPrefix) + outermost(r.error());
      break;
    }
    if (!*r) {
      failure = std::string(kDisconnected);
      break;
    }
    auto c = weak.lock();
    if (!c) break;
    Frame& frame = **r;
    if (auto* resp = std::get_if<protocol::frame::Response>(&frame)) {
      c->take_reply(resp->id, std::move(resp->result), ready);
    } else if (auto* ev = std::get_if<protocol::frame::Event>(&frame)) {
      ServiceConnection::hand_over(ready, true);
      c->broadcast(std::move(ev->envelope));
    } else {
      failure = std::string(kReadFailedPrefix) + std::string(kInvalidServiceFrame);
      break;
    }
  }
  ServiceConnection::hand_over(ready, true);
  if (!failure.empty())
    if (auto c = weak.lock()) c->disconnect(failure);
  link->closed = true;
  link->sweep.cancel();
  std::error_code ignored;
  link->socket.close(ignored);
}

// Sleeps until the earliest deadline of the pending map and fails what is
// overdue; woken early when an earlier deadline comes in.
asio::awaitable<void> sweep_deadlines(std::shared_ptr<Link> link, std::weak_ptr<ServiceConnection> weak) {
  for (;;) {
    {
      auto c = weak.lock();
      if (!c || link->closed) break;
      link->sweep.expires_at(c->expire_overdue(base::Clock::now()));
    }
    std::error_code ec;
    co_await link->sweep.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  }
}

void report(std::exception_ptr e) {
  if (e) {
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& x) {
      std::fprintf(stderr, "RAZ connection task failed: %s\n", x.what());
    } catch (...) {
    }
  }
}

// Runs a connection's loop until its tasks have ended. The thread owns the
// loop; the loop goes when the thread and the connection have both let go.
void run_loop(std::shared_ptr<asio::io_context> io) {
  for (;;) {
    try {
      io->run();
      return;
    } catch (const std::exception& e) {
      std::fprintf(stderr, "RAZ connection loop caught: %s\n", e.what());
    }
  }
}

// The threads of the connections' loops. A loop still running when the
// program ends would go on reading static objects (asio's error categories
// among them) while the process destroys them: at shutdown every loop still
// running is stopped and its thread joined (base/shutdown.h).
class LoopThreads {
 public:
  static LoopThreads& instance() {
    // Never destroyed: a loop may start or end while the process ends.
    static LoopThreads* const threads = [] {
      auto* t = new LoopThreads;
      base::on_shutdown([t] { t->stop_all(std::chrono::seconds(2)); });
      return t;
    }();
    return *threads;
  }

  void start(std::shared_ptr<asio::io_context> io) {
    std::lock_guard lock(mu_);
    // Threads whose loops have ended are joined here, so the list holds
    // only the connections that are open.
    std::erase_if(loops_, [](Loop& l) {
      if (!l.ended->load()) return false;
      l.thread.join();
      return true;
    });
    auto ended = std::make_shared<std::atomic<bool>>(false);
    std::weak_ptr<asio::io_context> weak = io;
    std::thread t([io = std::move(io), ended]() mutable {
      run_loop(io);
      io.reset();
      ended->store(true);
    });
    loops_.push_back(Loop{std::move(weak), std::move(ended), std::move(t)});
  }

#ifdef RAZ_TEST_SEAMS
  bool wait_until_all_ended(std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
      {
        std::lock_guard lock(mu_);
        if (std::all_of(loops_.begin(), loops_.end(), [](const Loop& l) { return l.ended->load(); })) return true;
      }
      if (std::chrono::steady_clock::now() >= until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
#endif

 private:
  // A loop's handlers do not block, so a stopped loop's thread ends at once;
  // one that has not ended after `limit` is left to the end of the process.
  void stop_all(std::chrono::milliseconds limit) {
    std::lock_guard lock(mu_);
    for (auto& l : loops_)
      if (auto io = l.io.lock()) io->stop();
    const auto until = std::chrono::steady_clock::now() + limit;
    for (auto& l : loops_) {
      const bool self = l.thread.get_id() == std::this_thread::get_id();
      while (!self && !l.ended->load() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      if (!self && l.ended->load()) l.thread.join();
      else l.thread.detach();
    }
    loops_.clear();
  }

  struct Loop {
    std::weak_ptr<asio::io_context> io;
    std::shared_ptr<std::atomic<bool>> ended;
    std::thread thread;
  };
  std::mutex mu_;
  std::vector<Loop> loops_;
};

// Moves a connected, authenticated socket (and the bytes `buffered` read
// past the handshake) onto a new loop of its own and starts the tasks.
ConnectionPtr start_tasks(asio::ip::tcp::socket socket, LineReader* buffered, protocol::ServiceInfo info) {
  auto io = std::make_shared<asio::io_context>(1);
  asio::ip::tcp::socket own(*io);
  const auto protocol = socket.local_endpoint().protocol();
  own.assign(protocol, socket.release());
  auto link = std::make_shared<Link>(std::move(own));
  if (buffered) link->reader.adopt_buffered(*buffered);

  auto [sender, receiver] = base::make_bounded_queue<Frame>(kOutgoingCapacity);
  auto conn = std::make_shared<ServiceConnection>(std::move(info), std::move(sender), kEventCapacity, true);
  conn->on_earlier_deadline([io, weak = std::weak_ptr<Link>(link)] {
    asio::post(*io, [weak] {
      if (auto l = weak.lock()) l->sweep.cancel();
    });
  });
  asio::co_spawn(*io, write_frames(std::move(receiver), link, conn), report);
  asio::co_spawn(*io, read_frames(link, conn), report);
  asio::co_spawn(*io, sweep_deadlines(link, conn), report);
  LoopThreads::instance().start(std::move(io));
  return conn;
}

// Removes a stale endpoint record unless a service has meanwhile written a
// new one in its place (a failure to remove is ignored).
void remove_stale_record(const std::filesystem::path& data_directory, const std::string& seen) {
  auto now = load_endpoint_file(data_directory);
  if (!now || !*now || (*now)->text != seen) return;
  std::error_code ignored;
  std::filesystem::remove(data_directory / kEndpointFile, ignored);
}

asio::awaitable<std::error_code> connect_socket(asio::ip::tcp::socket& socket, asio::ip::tcp::endpoint ep) {
  std::error_code ec;
  co_await socket.async_connect(ep, asio::redirect_error(asio::use_awaitable, ec));
  co_return ec;
}

// 16 random bytes; the bytes come from the system a few hundred at a time.
void random_bytes(unsigned char (&out)[16]) {
  thread_local unsigned char pool[1024];
  thread_local std::size_t used = sizeof pool;
  if (used + sizeof out > sizeof pool) {
    std::size_t got = 0;
    while (got < sizeof pool) {
      ssize_t n = ::getrandom(pool + got, sizeof pool - got, 0);
      if (n > 0) got += static_cast<std::size_t>(n);
    }
    used = 0;
  }
  std::memcpy(out, pool + used, sizeof out);
  // Bytes handed out are not kept.
  std::memset(pool + used, 0, sizeof out);
  used += sizeof out;
}

}  // namespace

ServiceConnection::ServiceConnection(protocol::ServiceInfo info, base::QueueSender<protocol::Frame> outgoing,
                                     std::size_t event_capacity, bool ready)
    : info_(std::move(info)), outgoing_(std::move(outgoing)), events_(event_capacity), ready_(ready) {}

bool ServiceConnection::expect_reply(std::string id, ReplySlot slot, base::Clock::time_point deadline,
                                     asio::any_io_executor requester) {
  bool earlier = false;
  {
    std::lock_guard lock(pending_mu_);
    // A drop between the caller's check and here has drained the map already.
    if (!ready()) return false;
    pending_.insert_or_assign(std::move(id), Pending{std::move(slot), deadline, std::move(requester)});
    if (deadline < next_sweep_) {
      next_sweep_ = deadline;
      earlier = true;
    }
  }
  if (earlier && wake_sweeper_) wake_sweeper_();
  return true;
}

void ServiceConnection::forget_reply(const std::string& id) {
  std::lock_guard lock(pending_mu_);
  pending_.erase(id);
}

void ServiceConnection::take_reply(const std::string& id, protocol::ResponseResult result,
                                   std::vector<ReadyReply>& ready) {
  std::lock_guard lock(pending_mu_);
  auto it = pending_.find(id);
  if (it == pending_.end()) return;
  ready.push_back(ReadyReply{std::move(it->second.slot), std::move(it->second.requester), std::move(result)});
  pending_.erase(it);
}

void ServiceConnection::hand_over(std::vector<ReadyReply>& ready, bool now) {
  auto send_all = [](std::vector<ReadyReply>& replies) {
    for (auto& r : replies) r.slot.send(std::optional<protocol::ResponseResult>(std::move(r.result)));
    replies.clear();
  };
  // A requester that has given up may be gone with its runtime: the step
  // goes to one still waiting. A lone reply is handed over here, where its
  // requester's wake-up is the only one it needs.
  auto waiting = std::find_if(ready.begin(), ready.end(), [](const ReadyReply& r) { return !r.slot.is_closed(); });
  if (now || ready.size() < 2 || waiting == ready.end() || !waiting->requester) {
    send_all(ready);
    return;
  }
  auto ex = waiting->requester;
  asio::post(ex, [batch = std::make_shared<std::vector<ReadyReply>>(std::move(ready)), send_all] { send_all(*batch); });
  ready.clear();
}

base::Clock::time_point ServiceConnection::expire_overdue(base::Clock::time_point now) {
  std::vector<ReplySlot> overdue;
  auto next = base::Clock::time_point::max();
  {
    std::lock_guard lock(pending_mu_);
    for (auto it = pending_.begin(); it != pending_.end();) {
      if (it->second.deadline <= now) {
        overdue.push_back(std::move(it->second.slot));
        it = pending_.erase(it);
      } else {
        next = std::min(next, it->second.deadline);
        ++it;
      }
    }
    next_sweep_ = next;
  }
  for (auto& slot : overdue) slot.send(std::nullopt);
  return next;
}

void ServiceConnection::disconnect(const std::string& text) {
  if (!ready_.exchange(false, std::memory_order_seq_cst)) return;
  std::unordered_map<std::string, Pending> drained;
  {
    std::lock_guard lock(pending_mu_);
    drained.swap(pending_);
    for (auto& [id, p] : drained) p.slot.send(std::optional<protocol::ResponseResult>(protocol::ResponseErr{text}));
  }
  events_.send(protocol::EventEnvelope{std::nullopt, protocol::event::ServiceDisconnected{text}});
}

std::string new_request_id() {
  unsigned char b[16];
  random_bytes(b);
  b[6] = (b[6] & 0x0F) | 0x40;
  b[8] = (b[8] & 0x3F) | 0x80;
  static constexpr char hex[] = "0123456789abcdef";
  std::string s;
  s.reserve(36);
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) s.push_back('-');
    s.push_back(hex[b[i] >> 4]);
    s.push_back(hex[b[i] & 0xF]);
  }
  return s;
}

ConnectionPtr new_placeholder_connection() {
  auto [sender, receiver] = base::make_bounded_queue<protocol::Frame>(1);
  protocol::ServiceInfo info;
  info.protocol_version = kProtocolVersion;
  return std::make_shared<ServiceConnection>(std::move(info), std::move(sender), 1, false);
  // `receiver` goes here, closing the queue.
}

ConnectionPtr attach_connection(asio::ip::tcp::socket socket, protocol::ServiceInfo info) {
  return start_tasks(std::move(socket), nullptr, std::move(info));
}

namespace {

// The folder's record of its service and what it says; none when there is
// no record, or when it named a process that is gone (it is removed then).
struct LiveRecord {
  std::string text;
  Endpoint endpoint;
};

base::Result<std::optional<LiveRecord>> read_live_record(const std::filesystem::path& data_directory) {
  auto record = RAZ_TRY(load_endpoint_file(data_directory));
  if (!record) return std::nullopt;
  auto endpoint = read_endpoint(record->text);
  if (!record->is_private) {
    // Its token is not trusted, but a record naming a process that is gone
    // is stale whoever could read it, and goes like any other.
    if (endpoint && !service_process_alive(endpoint->pid)) {
      remove_stale_record(data_directory, record->text);
      return std::nullopt;
    }
    return base::fail(not_private_record());
  }
  if (!endpoint) return base::fail(endpoint.error().context(std::string(kEndpointInvalid)));
  if (!service_process_alive(endpoint->pid)) {
    remove_stale_record(data_directory, record->text);
    return std::nullopt;
  }
  return LiveRecord{std::move(record->text), std::move(*endpoint)};
}

}  // namespace

asio::awaitable<base::Result<std::optional<ConnectionPtr>>> connect_service(std::filesystem::path data_directory,
                                                                            ConnectOptions options) {
  using Out = base::Result<std::optional<ConnectionPtr>>;
  // The record's file and the process's /proc entries are read on the
  // blocking pool: on a disk busy with other writes a lookup in the folder
  // may wait, and it would hold a runtime worker meanwhile.
  RAZ_CO_TRY(auto found, base::run_blocking([data_directory] { return read_live_record(data_directory); }));
  if (!found) co_return Out(std::nullopt);
  auto record = std::move(*found);
  auto* endpoint = &record.endpoint;
  if (endpoint->protocol_version != kProtocolVersion)
    co_return base::fail(
        fmt::format(fmt::runtime(kRecordProtocolMismatch), endpoint->protocol_version, kProtocolVersion));

  auto ex = co_await asio::this_coro::executor;
  auto link = std::make_shared<Opening>(asio::ip::tcp::socket(asio::make_strand(ex)));
  asio::ip::tcp::endpoint ep(asio::ip::address_v4::loopback(), endpoint->port);
  {
    auto job = connect_socket(link->socket, ep);
    auto connected = co_await base::with_timeout(std::move(job), options.connect_timeout);
    if (!connected) co_return base::fail(std::string(kConnectTimedOut));
    if (*connected) {
      // A live process under the recorded id that refuses the port is, once
      // it is not our service of this directory, a pid reused after a
      // crash: the record is stale.
      if (*connected == asio::error::connection_refused) {
        RAZ_CO_TRY(bool stale, base::run_blocking([pid = endpoint->pid, data_directory, text = record.text] {
                     if (serves_data_directory(pid, data_directory)) return false;
                     remove_stale_record(data_directory, text);
                     return true;
                   }));
        if (stale) co_return Out(std::nullopt);
      }
      co_return base::fail(connected->message());
    }
    // Frames are whole messages: send each at once.
    std::error_code ignored;
    link->socket.set_option(asio::ip::tcp::no_delay(true), ignored);
  }
  {
    Frame hello = protocol::frame::Hello{kProtocolVersion, endpoint->token};
    RAZ_CO_TRY_VOID(write_frame(link->socket, hello));
  }
  auto job = read_frame(link->reader);
  auto got = co_await base::with_timeout(std::move(job), options.handshake_timeout);
  if (!got) co_return base::fail(std::string(kHandshakeTimedOut));
  RAZ_CO_CHECK(auto frame, std::move(*got));
  if (!frame) co_return base::fail(std::string(kHandshakeFailed));
  auto* welcome = std::get_if<protocol::frame::Welcome>(&*frame);
  if (!welcome) co_return base::fail(std::string(kHandshakeFailed));
  if (welcome->info.protocol_version != kProtocolVersion || welcome->info.pid != endpoint->pid)
    co_return base::fail(std::string(kIdentityMismatch));
  co_return Out(start_tasks(std::move(link->socket), &link->reader, std::move(welcome->info)));
}

asio::awaitable<base::Result<protocol::Output>> send_request(ConnectionPtr c, protocol::Operation op,
                                                             base::Clock::duration timeout) {
  if (!c->ready()) co_return base::fail(std::string(kConnectionClosed));
  std::string id = new_request_id();
  auto [sender, receiver] = base::make_oneshot<std::optional<protocol::ResponseResult>>();
  const auto now = base::Clock::now();
  const auto deadline =
      timeout >= base::Clock::time_point::max() - now ? base::Clock::time_point::max() : now + timeout;
  auto requester = co_await asio::this_coro::executor;
  if (!c->expect_reply(id, std::move(sender), deadline, std::move(requester)))
    co_return base::fail(std::string(kConnectionClosed));
  auto request_timeout = [] {
    return base::Error(std::string(kRequestTimedOut)).caused_by(std::string(kRequestTimeout));
  };

  {
    Frame request = protocol::frame::Request{id, std::move(op)};
    auto job = c->outgoing().send(std::move(request), deadline);
    base::SendStatus status = co_await std::move(job);
    if (status == base::SendStatus::closed) {
      c->forget_reply(id);
      co_return base::fail(std::string(kConnectionClosed));
    }
    if (status != base::SendStatus::sent) {
      c->forget_reply(id);
      co_return base::fail(request_timeout());
    }
  }
  // The reply, or nullopt from the connection's sweep once the deadline
  // has passed (the sweep has taken the request out of the pending map).
  auto wait = receiver.receive();
  auto got = co_await std::move(wait);
  if (!got) co_return base::fail(std::string(kRequestUnfinished));
  if (*got) {
    protocol::ResponseResult& result = **got;
    if (auto* ok = std::get_if<protocol::ResponseOk>(&result)) co_return std::move(ok->value);
    co_return base::fail(std::get<protocol::ResponseErr>(result).value);
  }
  // The cancel never waits here: with the queue full it is handed to a task
  // of its own that gives up after a while.
  Frame cancel = protocol::frame::Cancel{id};
  if (c->outgoing().try_send(cancel) == base::SendStatus::full) {
    auto ex = co_await asio::this_coro::executor;
    auto task = [](base::QueueSender<Frame> q, Frame f) -> asio::awaitable<void> {
      co_await q.send(std::move(f), base::Clock::now() + kHandshakeTimeout);
    };
    base::spawn_detached(ex, task(c->outgoing(), std::move(cancel)));
  }
  co_return base::fail(request_timeout());
}

#ifdef RAZ_TEST_SEAMS
bool wait_for_connection_loops(std::chrono::milliseconds limit) {
  return LoopThreads::instance().wait_until_all_ended(limit);
}
#endif

}  // namespace raz::client
