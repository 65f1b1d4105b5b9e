#include "standin/server.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <deque>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include <asio/experimental/as_tuple.hpp>

#include "base/async_mutex.h"
#include "base/atomic_file.h"
#include "base/blocking_pool.h"
#include "base/runtime.h"
#include "base/text.h"
#include "base/timer.h"
#include "client/reply.h"
#include "client/wire/framing.h"
#include "protocol/wire/frame.h"
#include "standin/answers.h"
#include "standin/build_record.h"
#include "standin/cli.h"
#include "standin/data_dir.h"
#include "standin/knowledge.h"
#include "standin/settings.h"
#include "standin/store.h"

namespace raz::standin {
namespace fs = std::filesystem;
using asio::ip::tcp;
using protocol::Frame;
namespace frame = protocol::frame;

namespace {

using namespace std::chrono_literals;
constexpr auto kProgressStep = 20ms;
// Long work starts after a short while, as a real search or fold would: a
// client that has just connected has its event listener attached by then.
constexpr auto kWorkStarts = 250ms;
// Before authentication a connection costs its peer nothing, so what it may
// hold is bounded: its hello (a few hundred bytes in truth), the time until
// the hello has arrived, and the number of such connections at once.
constexpr std::size_t kHelloLimit = 4096;  // bytes of framing lines
constexpr int kMaxUnauthenticated = 32;
constexpr int kMaxSessions = 128;  // authenticated clients at once
// After a failed accept (descriptors or memory exhausted) the loop waits
// before it tries again, doubling up to a second, instead of spinning.
constexpr auto kAcceptPauseFirst = 10ms;
constexpr auto kAcceptPauseMost = 1000ms;
// Threads of the blocking pool, and how many of them long work (walks of
// the library) may take at once: the others are always there for short
// requests.
constexpr std::size_t kPoolThreads = 8;
constexpr std::size_t kLongLanes = 4;
// The longest a held operation (RAZ_STANDIN_HOLD_OPERATION) waits.
constexpr auto kLongestHold = 60s;

// Counts one place in a bounded set for the life of the guard.
class Slot {
 public:
  explicit Slot(std::atomic<int>& count) : count_(&count) { count_->fetch_add(1); }
  Slot(Slot&& o) noexcept : count_(std::exchange(o.count_, nullptr)) {}
  Slot& operator=(Slot&&) = delete;
  ~Slot() { release(); }
  void release() {
    if (count_ != nullptr) std::exchange(count_, nullptr)->fetch_sub(1);
  }

 private:
  std::atomic<int>* count_;
};
constexpr std::string_view kQueryStopped = "查询已停止";

struct Session {
  explicit Session(tcp::socket s) : socket(std::move(s)), reader(socket) {}
  tcp::socket socket;
  client::LineReader reader;
  // Frames waiting for the socket, as their lines. Whoever queues a frame
  // while no write is under way becomes the writer and sends everything
  // queued, in one write, until nothing is left: the replies made while a
  // write is on the wire leave together instead of one system call each.
  std::mutex out_mu;
  std::string outbox;
  bool writing = false;
  bool closing = false;  // the link ends once what is queued is written
  bool broken = false;   // a write failed; nothing more is sent
  std::mutex mu;
  std::map<std::string, std::shared_ptr<std::atomic<bool>>> running;  // request id -> cancelled
  std::atomic<bool> welcomed{false};
};

class Service {
 public:
  Service(fs::path dir, Knobs knobs, Store& store, protocol::ServiceInfo info, std::string token)
      : dir_(std::move(dir)),
        knobs_(std::move(knobs)),
        store_(store),
        info_(std::move(info)),
        token_(std::move(token)) {}

  std::future<void> stopped() { return stop_.get_future(); }
  void request_stop() {
    bool expected = false;
    if (stopping_.compare_exchange_strong(expected, true)) stop_.set_value();
  }

  asio::awaitable<void> accept_loop(tcp::acceptor& acceptor) {
    auto pause = kAcceptPauseFirst;
    for (;;) {
      auto [ec, socket] = co_await acceptor.async_accept(asio::experimental::as_tuple(asio::use_awaitable));
      if (ec) {
        if (ec == asio::error::operation_aborted || !acceptor.is_open()) co_return;
        co_await base::sleep_for(pause);
        pause = std::min<std::chrono::milliseconds>(pause * 2, kAcceptPauseMost);
        continue;
      }
      pause = kAcceptPauseFirst;
      // Of connections still without a hello, the oldest makes room: a real
      // client says hello within moments, so idle ones cannot crowd it out.
      if (unauthenticated_.load() >= kMaxUnauthenticated) evict_oldest_unauthenticated();
      std::error_code ignored;
      socket.set_option(tcp::no_delay(true), ignored);
      auto session = std::make_shared<Session>(std::move(socket));
      waiting_.push_back(session);
      base::spawn_detached(acceptor.get_executor(), run_session(session, Slot(unauthenticated_)));
    }
  }

 private:
  void evict_oldest_unauthenticated() {
    while (!waiting_.empty()) {
      auto oldest = waiting_.front().lock();
      waiting_.pop_front();
      if (oldest && !oldest->welcomed.load()) {
        asio::post(oldest->socket.get_executor(), [oldest] {
          std::error_code ec;
          oldest->socket.close(ec);
        });
        return;
      }
    }
  }

  asio::awaitable<bool> send(std::shared_ptr<Session> s, Frame f) {
    auto text = protocol::write_frame(f);
    if (!text) co_return false;
    co_return co_await send_text(std::move(s), *text);
  }

  // One frame's JSON text, as its lines.
  asio::awaitable<bool> send_text(std::shared_ptr<Session> s, std::string_view text) {
    std::string lines;
    // Texts taken from files (names, lines) may hold bytes that are not
    // UTF-8: they are sent as U+FFFD, never as a frame the peer cannot read.
    std::string repaired;
    if (!simdjson::validate_utf8(text.data(), text.size())) {
      repaired = base::utf8_lossy(text);
      text = repaired;
    }
    if (!client::append_frame_lines(lines, text)) co_return false;
    co_return co_await send_bytes(std::move(s), std::move(lines));
  }

  // Queues bytes for the socket, in order after everything queued before.
  // True when the caller was the writer and everything was written, or when
  // the bytes were queued behind a write under way; false once the link has
  // failed or is ending. `then_close` ends the link after these bytes.
  asio::awaitable<bool> send_bytes(std::shared_ptr<Session> s, std::string bytes, bool then_close = false) {
    {
      std::lock_guard lock(s->out_mu);
      if (s->broken || s->closing) co_return false;
      if (s->outbox.empty()) s->outbox.swap(bytes);
      else s->outbox += bytes;
      s->closing = then_close;
      if (s->writing) co_return true;
      s->writing = true;
    }
    std::string batch;
    for (;;) {
      {
        std::lock_guard lock(s->out_mu);
        batch.clear();
        batch.swap(s->outbox);
        if (batch.empty()) {
          s->writing = false;
          if (s->closing) close(*s);
          co_return true;
        }
      }
      auto [ec, n] =
          co_await asio::async_write(s->socket, asio::buffer(batch), asio::experimental::as_tuple(asio::use_awaitable));
      if (ec) {
        std::lock_guard lock(s->out_mu);
        s->broken = true;
        s->writing = false;
        s->outbox.clear();
        co_return false;
      }
    }
  }

  asio::awaitable<void> send_event(std::shared_ptr<Session> s, std::optional<std::string> request_id,
                                   protocol::ServiceEvent event) {
    Frame f = frame::Event{protocol::EventEnvelope{std::move(request_id), std::move(event)}};
    co_await send(s, std::move(f));
  }

  // State changes are told to every connected client.
  asio::awaitable<void> broadcast(protocol::ServiceEvent event) {
    std::vector<std::shared_ptr<Session>> targets;
    {
      std::lock_guard lock(mu_);
      for (auto it = sessions_.begin(); it != sessions_.end();) {
        if (auto s = it->lock()) {
          targets.push_back(std::move(s));
          ++it;
        } else {
          it = sessions_.erase(it);
        }
      }
    }
    for (auto& s : targets)
      if (s->welcomed.load()) co_await send_event(s, std::nullopt, event);
  }

  void close(Session& s) {
    std::error_code ec;
    s.socket.shutdown(tcp::socket::shutdown_both, ec);
    s.socket.close(ec);
  }

  // A plain HTTP request for the skill's documents (see standin/cli.h).
  asio::awaitable<bool> serve_http(std::shared_ptr<Session> s) {
    char peek[4];
    auto [ec, n] = co_await s->socket.async_receive(asio::buffer(peek), tcp::socket::message_peek,
                                                    asio::experimental::as_tuple(asio::use_awaitable));
    if (ec || !looks_like_http(std::string_view(peek, n))) co_return false;
    auto request = co_await s->reader.read_line(8192);
    std::string response = skill_http_response(request ? base::trimmed(*request) : std::string());
    co_await asio::async_write(s->socket, asio::buffer(response), asio::experimental::as_tuple(asio::use_awaitable));
    close(*s);
    co_return true;
  }

  // The first frame, refused (nullopt) when its lines exceed kHelloLimit,
  // when it is not a whole frame, or when the stream ends first.
  asio::awaitable<std::optional<Frame>> read_hello(Session& s) {
    client::PartJoiner joiner;
    std::size_t seen = 0;
    for (;;) {
      auto job = s.reader.read_line(kHelloLimit - seen + 1);
      auto line = co_await std::move(job);
      if (!line || line->empty()) co_return std::nullopt;
      seen += line->size();
      if (seen > kHelloLimit) co_return std::nullopt;
      auto done = joiner.add_line(*line);
      if (!done) co_return std::nullopt;
      if (!*done) continue;
      std::string text = joiner.take();
      auto f = s.reader.frames().read(text);
      if (!f) co_return std::nullopt;
      co_return std::optional<Frame>(std::move(*f));
    }
  }

  // Everything before the welcome: a plain HTTP request answered, or a
  // hello with the right protocol and token. True when the session goes on.
  asio::awaitable<bool> handshake(std::shared_ptr<Session> s) {
    if (co_await serve_http(s)) co_return false;
    auto first = co_await read_hello(*s);
    if (!first) co_return false;
    auto* hello = std::get_if<frame::Hello>(&*first);
    // A wrong token or protocol gets no welcome: the connection just ends.
    co_return hello != nullptr && hello->protocol_version == own_protocol_version() &&
        same_secret(hello->token, token_);
  }

  asio::awaitable<void> run_session(std::shared_ptr<Session> s, Slot unauthenticated) {
    const auto deadline = std::chrono::milliseconds(knobs_.handshake_ms);
    auto job = handshake(s);
    auto admitted = co_await base::with_timeout(std::move(job), deadline);
    unauthenticated.release();
    std::erase_if(waiting_, [&](const std::weak_ptr<Session>& w) {
      auto p = w.lock();
      return !p || p == s;
    });
    // Past the cap of clients a further one is not welcomed.
    if (!admitted || !*admitted || sessions_open_.load() >= kMaxSessions) {
      close(*s);
      co_return;
    }
    [[maybe_unused]] Slot open(sessions_open_);
    Frame welcome = frame::Welcome{info_};
    if (!co_await send(s, std::move(welcome))) {
      close(*s);
      co_return;
    }
    s->welcomed = true;
    {
      std::lock_guard lock(mu_);
      sessions_.push_back(s);
    }
    for (;;) {
      auto next = co_await client::read_frame(s->reader);
      if (!next) {
        fmt::print(stderr, "raz: {}\n", next.error().to_string());
        break;
      }
      if (!*next) break;
      if (auto* req = std::get_if<frame::Request>(&**next)) {
        auto flag = std::make_shared<std::atomic<bool>>(false);
        {
          std::lock_guard lock(s->mu);
          s->running[req->id] = flag;
        }
        base::spawn_detached(s->socket.get_executor(), handle(s, std::move(req->id), std::move(req->operation), flag));
      } else if (auto* cancel = std::get_if<frame::Cancel>(&**next)) {
        std::lock_guard lock(s->mu);
        if (auto it = s->running.find(cancel->id); it != s->running.end()) it->second->store(true);
      } else {
        break;  // a client never sends the other kinds
      }
    }
    s->welcomed = false;
    close(*s);
  }

  void log_operation(const protocol::Operation& op) {
    if (knobs_.log_file.empty()) return;
    auto text = protocol::write_json(op);
    if (!text) return;
    std::lock_guard lock(log_mu_);
    int fd = ::open(knobs_.log_file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return;
    *text += '\n';
    [[maybe_unused]] auto n = ::write(fd, text->data(), text->size());
    ::close(fd);
  }

  // Pauses for `d` unless the request is cancelled first; gives false when
  // it was cancelled.
  static asio::awaitable<bool> pause(const std::atomic<bool>& cancelled, std::chrono::milliseconds d) {
    auto end = std::chrono::steady_clock::now() + d;
    while (!cancelled.load()) {
      auto now = std::chrono::steady_clock::now();
      if (now >= end) co_return true;
      co_await base::sleep_for(std::min<std::chrono::steady_clock::duration>(end - now, kProgressStep));
    }
    co_return false;
  }

  asio::awaitable<bool> query_progress(std::shared_ptr<Session> s, const std::string& rid, const protocol::Query& q,
                                       const std::atomic<bool>& cancelled) {
    static constexpr std::string_view kStages[] = {"searching", "answering", "done"};
    uint64_t count = 0;
    for (auto stage : kStages) {
      if (!co_await pause(cancelled, count == 0 ? kWorkStarts : kProgressStep)) co_return false;
      protocol::Progress p;
      p.id = q.id;
      p.stage = std::string(stage);
      p.count = ++count;
      if (stage == "answering") p.delta = "";
      protocol::ServiceEvent event = protocol::event::QueryProgress{std::move(p)};
      co_await send_event(s, rid, std::move(event));
    }
    co_return true;
  }

  asio::awaitable<bool> fold_progress(std::shared_ptr<Session> s, const std::string& rid, const std::string& id,
                                      const std::atomic<bool>& cancelled) {
    for (uint8_t percent : {uint8_t{0}, uint8_t{50}, uint8_t{100}}) {
      if (!co_await pause(cancelled, percent == 0 ? kWorkStarts : kProgressStep)) co_return false;
      protocol::FoldProgress p{id, percent == 100 ? "done" : "folding", percent};
      protocol::ServiceEvent event = protocol::event::DocumentFoldProgress{std::move(p)};
      co_await send_event(s, rid, std::move(event));
    }
    co_return true;
  }

  // A question that names the tool of RAZ_STANDIN_TOOL_APPROVAL asks the
  // client first whether the tool may run ("tool-approval"), and goes on
  // once resolve_tool_approval answers; a cancel ends the wait.
  asio::awaitable<bool> tool_approval(std::shared_ptr<Session> s, const std::string& rid, const protocol::Query& q,
                                      const std::atomic<bool>& cancelled) {
    if (knobs_.tool_approval.empty() || q.question.find(knobs_.tool_approval) == std::string::npos) co_return true;
    if (!co_await pause(cancelled, kWorkStarts)) co_return false;
    std::string approval = "approval-" + rid;
    {
      std::lock_guard lock(approvals_mu_);
      approvals_[approval] = std::nullopt;
    }
    protocol::ToolApproval request;
    request.id = approval;
    request.query_id = q.id;
    request.server_name = "stand-in";
    request.tool_name = knobs_.tool_approval;
    auto arguments = protocol::write_json(q.question);
    request.arguments = protocol::RawJson{arguments ? "{\"question\":" + *arguments + "}" : "null"};
    protocol::ServiceEvent event = protocol::event::ToolApproval{std::move(request)};
    co_await send_event(s, rid, std::move(event));
    while (true) {
      {
        std::lock_guard lock(approvals_mu_);
        if (approvals_[approval].has_value()) {
          approvals_.erase(approval);
          break;
        }
      }
      if (!co_await pause(cancelled, kProgressStep)) {
        std::lock_guard lock(approvals_mu_);
        approvals_.erase(approval);
        co_return false;
      }
    }
    co_return true;
  }

  // cancel_query: the query under way with that id stops and its
  // run_query is answered with kQueryStopped.
  void stop_query(const std::string& query_id) {
    std::lock_guard lock(approvals_mu_);
    auto it = queries_.find(query_id);
    if (it == queries_.end()) return;
    stopped_queries_.insert(query_id);
    it->second->store(true);
  }

  // Records the answer to a waiting approval; false when none waits.
  bool resolve_approval(const std::string& id, bool allow) {
    std::lock_guard lock(approvals_mu_);
    auto it = approvals_.find(id);
    if (it == approvals_.end()) return false;
    it->second = allow;
    return true;
  }

  // RAZ_STANDIN_HOLD_OPERATION: that operation, where it is answered, says
  // so by making the file RAZ_STANDIN_HOLD_FILE with ".held" added, then
  // waits until RAZ_STANDIN_HOLD_FILE exists (kLongestHold at most).
  void hold(const protocol::Operation& op) const {
    if (knobs_.hold_file.empty() || protocol::operation_name(op) != knobs_.hold_operation) return;
    std::ofstream(knobs_.hold_file + ".held").put('\n');
    const auto until = std::chrono::steady_clock::now() + kLongestHold;
    std::error_code ec;
    while (!fs::exists(knobs_.hold_file, ec) && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(5ms);
  }

  // A place among the long operations running at once: the first free
  // lane, else a turn in one of them.
  asio::awaitable<base::AsyncMutex::Guard> long_lane() {
    for (auto& lane : lanes_)
      if (auto free = lane.try_lock()) co_return std::move(*free);
    auto& lane = lanes_[next_lane_++ % lanes_.size()];
    auto wait = lane.lock();
    co_return co_await std::move(wait);
  }

  // Answers `op` on the blocking pool. Its turn among the changes is taken
  // first, in the order requests get here: a change holds it while it is
  // answered, anything else only waits for the changes before it. A long
  // operation then waits for a lane; what a question reads of the library
  // is read before its turn.
  asio::awaitable<base::Result<Answer>> answer_on_pool(const protocol::Operation& op, const std::atomic<bool>* stop) {
    const bool change = changes_state(op);
    const bool long_work = reads_the_library(op);
    Prepared prepared;
    if (std::holds_alternative<protocol::op::RunQuery>(op)) {
      auto lane_wait = long_lane();
      auto lane = co_await std::move(lane_wait);
      auto job = base::run_blocking([this, &op] { return prepare(op, store_); });
      auto read = co_await std::move(job);
      if (!read) co_return base::fail(read.error());
      prepared = std::move(*read);
    }
    auto turn_wait = changes_.lock();
    auto turn = co_await std::move(turn_wait);
    if (!change) turn.unlock();
    std::optional<base::AsyncMutex::Guard> lane;
    if (long_work && !prepared.passages) {
      auto lane_wait = long_lane();
      lane.emplace(co_await std::move(lane_wait));
    }
    auto job = base::run_blocking([this, &op, stop, &prepared] {
      hold(op);
      return answer(op, store_, info_, stop, &prepared);
    });
    co_return co_await std::move(job);
  }

  asio::awaitable<void> handle(std::shared_ptr<Session> s, std::string id, protocol::Operation op,
                               std::shared_ptr<std::atomic<bool>> cancelled) {
    log_operation(op);
    std::string name(protocol::operation_name(op));
    bool go_on = true;
    std::string query_id;  // of a run_query or a graph, which cancel_query may stop
    const bool graph = std::holds_alternative<protocol::op::ExploreGraph>(op);
    if (graph) {
      // A graph of a large scope takes its time: its caller stops it
      // through cancel_query with the request_id it chose.
      query_id = std::get<protocol::op::ExploreGraph>(op).request_id;
      std::lock_guard lock(approvals_mu_);
      queries_[query_id] = cancelled;
    }
    if (knobs_.delay_ms > 0 && (knobs_.delay_operation.empty() || knobs_.delay_operation == name))
      go_on = co_await pause(*cancelled, std::chrono::milliseconds(knobs_.delay_ms));
    if (go_on && name == knobs_.drop_operation) {
      // Half a frame, then the connection ends.
      static constexpr std::string_view kHalf = "{\"data\":\"{\\\"frame\\\":\",\"last\":false}\n";
      if (!co_await send_bytes(s, std::string(kHalf), true)) close(*s);
      // A dropped `shutdown` is a service that closes the link on its way out.
      if (std::holds_alternative<protocol::op::Shutdown>(op)) request_stop();
      co_return;
    }
    if (go_on && name == knobs_.bad_frame_operation) {
      co_await send_text(s, "{\"frame\":\"stand-in-malformed\"}");
      co_return;
    }
    if (go_on) {
      if (auto* q = std::get_if<protocol::op::RunQuery>(&op)) {
        query_id = q->query.id;
        {
          std::lock_guard lock(approvals_mu_);
          queries_[query_id] = cancelled;
        }
        go_on = co_await tool_approval(s, id, q->query, *cancelled);
        if (go_on) go_on = co_await query_progress(s, id, q->query, *cancelled);
      } else if (auto* f = std::get_if<protocol::op::FoldDocument>(&op))
        go_on = co_await fold_progress(s, id, f->id, *cancelled);
    }
    // Everything but the loop's own operations is answered from the
    // blocking pool: the event loop goes on serving the other requests
    // meanwhile, the cancel_query that stops a graph among them.
    std::optional<base::Result<Answer>> computed;
    if (go_on && !cancelled->load() && !answered_on_the_loop(op) && name != knobs_.fail_operation &&
        !std::holds_alternative<protocol::op::TestProxyConnection>(op)) {
      auto job = answer_on_pool(op, cancelled.get());
      computed = co_await std::move(job);
    }
    {
      std::lock_guard lock(s->mu);
      s->running.erase(id);
    }
    bool stopped = false;  // by cancel_query, which is answered
    if (!query_id.empty()) {
      std::lock_guard lock(approvals_mu_);
      queries_.erase(query_id);
      stopped = stopped_queries_.erase(query_id) > 0;
    }
    if (stopped) {
      Frame response = frame::Response{id, protocol::ResponseErr{std::string(graph ? kGraphStopped : kQueryStopped)}};
      co_await send(s, std::move(response));
      co_return;
    }
    if (!go_on || cancelled->load()) co_return;  // a cancelled request is not answered
    if (auto* c = std::get_if<protocol::op::CancelQuery>(&op)) stop_query(c->id);

    protocol::ResponseResult result;
    Answer a{protocol::output::Unit{}};
    // An answer for an approval no longer waited for is taken and ignored.
    if (auto* resolve = std::get_if<protocol::op::ResolveToolApproval>(&op))
      resolve_approval(resolve->id, resolve->allow);
    if (name == knobs_.fail_operation) {
      result = protocol::ResponseErr{knobs_.fail_text};
    } else if (auto* t = std::get_if<protocol::op::TestProxyConnection>(&op)) {
      // A connection through the proxy waits on the network: never on the
      // one event-loop thread.
      auto job = base::run_blocking([proxy = t->proxy] { return test_proxy(proxy); });
      auto tested = co_await std::move(job);
      if (tested) {
        a = Answer{protocol::output::Text{std::move(*tested)}};
        result = protocol::ResponseOk{a.output};
      } else {
        result = protocol::ResponseErr{tested.error().to_string()};
      }
    } else if (auto r = computed ? std::move(*computed) : (hold(op), answer(op, store_, info_))) {
      a = std::move(*r);
      // A service that answers with a success of another kind, as other
      // services of the protocol may.
      if (knobs_.answers_unit(name)) a.output = protocol::output::Unit{};
      if (knobs_.answers_api(name))
        if (auto payload = client::response_to_json(a.output))
          a.output = protocol::output::Api{protocol::RawJson{std::move(*payload)}};
      result = protocol::ResponseOk{a.output};
    } else {
      result = protocol::ResponseErr{r.error().to_string()};
    }
    bool ok = std::holds_alternative<protocol::ResponseOk>(result);
    Frame response = frame::Response{id, std::move(result)};
    co_await send(s, std::move(response));
    // (Temporaries inside a co_await expression are miscompiled by g++ 12.)
    if (ok && a.data_changed) {
      protocol::ServiceEvent changed = protocol::event::DataChanged{};
      co_await broadcast(std::move(changed));
    }
    if (ok && a.settings_changed) {
      protocol::ServiceEvent changed = protocol::event::SettingsChanged{};
      co_await broadcast(std::move(changed));
    }
    if (std::holds_alternative<protocol::op::Shutdown>(op)) request_stop();
  }

  fs::path dir_;
  Knobs knobs_;
  Store& store_;
  protocol::ServiceInfo info_;
  std::string token_;
  std::mutex mu_;
  std::vector<std::weak_ptr<Session>> sessions_;
  std::mutex log_mu_;
  std::mutex approvals_mu_;
  std::map<std::string, std::optional<bool>> approvals_;               // approval id -> the client's answer
  std::map<std::string, std::shared_ptr<std::atomic<bool>>> queries_;  // query id -> its request's flag
  std::set<std::string> stopped_queries_;                              // stopped by cancel_query
  base::AsyncMutex changes_;  // held by the change being answered (see answer_on_pool)
  std::array<base::AsyncMutex, kLongLanes> lanes_;
  std::size_t next_lane_ = 0;  // the event loop's alone
  std::promise<void> stop_;
  std::atomic<bool> stopping_{false};
  std::atomic<int> sessions_open_{0};
  // Connections without a hello yet, oldest first (the event loop's alone).
  std::deque<std::weak_ptr<Session>> waiting_;
  std::atomic<int> unauthenticated_{0};
};

std::string own_executable() {
  std::error_code ec;
  auto p = fs::read_symlink("/proc/self/exe", ec);
  return ec ? std::string("raz") : p.string();
}

}  // namespace

int serve(const fs::path& dir, const Knobs& knobs) {
  auto lock = InstanceLock::acquire(dir);
  if (!lock) {
    std::fprintf(stderr, "%s\n", lock.error().to_string().c_str());
    return 1;
  }
  // Temporary files of writes that a kill interrupted (one may hold keys).
  base::remove_interrupted_writes(dir, {kCredentialsFile, kEndpointFile});
  auto store = Store::open(dir);
  if (!store) {
    std::fprintf(stderr, "%s\n", store.error().to_string().c_str());
    return 1;
  }
  (*store)->kill_after(knobs.kill_in_save);
  finish_interrupted_copies(**store);
  auto token = new_token();
  if (!token) {
    std::fprintf(stderr, "%s\n", token.error().to_string().c_str());
    return 1;
  }
  BuildRecord build = build_record(knobs);
  protocol::ServiceInfo info{build.version,
                             build.protocol_version,
                             build.build_id,
                             build.channel,
                             static_cast<uint32_t>(::getpid()),
                             own_executable(),
                             dir.string()};

  // One event-loop thread serves the one desktop; waking a second thread for
  // every frame only adds latency. Every answer that reads or writes files
  // comes from the blocking pool.
  base::Runtime rt(1, kPoolThreads);
  rt.start();
  Service service(dir, knobs, **store, info, *token);
  auto stopped = service.stopped();

  tcp::acceptor acceptor(rt.context());
  std::error_code ec;
  acceptor.open(tcp::v4(), ec);
  if (!ec) acceptor.bind(tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0), ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    std::fprintf(stderr, "cannot listen on 127.0.0.1: %s\n", ec.message().c_str());
    return 1;
  }
  EndpointRecord record{build.protocol_version, acceptor.local_endpoint().port(), info.pid, *token};
  if (auto w = write_endpoint(dir, record); !w) {
    std::fprintf(stderr, "%s\n", w.error().to_string().c_str());
    return 1;
  }

  asio::signal_set signals(rt.context(), SIGINT, SIGTERM);
  signals.async_wait([&service](const std::error_code& e, int) {
    if (!e) service.request_stop();
  });
  rt.spawn(service.accept_loop(acceptor));

  stopped.wait();
  remove_endpoint(dir);
  asio::post(acceptor.get_executor(), [&acceptor] {
    std::error_code ignored;
    acceptor.close(ignored);
  });
  signals.cancel();
  // Give the last answer (the one to `shutdown`) its moment on the wire.
  std::this_thread::sleep_for(50ms);
  rt.stop();
  rt.join();
  return 0;
}

}  // namespace raz::standin
