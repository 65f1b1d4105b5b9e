#include "client/connection.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <future>
#include <map>
#include <regex>
#include <thread>

#include "base/process.h"
#include "base/timer.h"
#include "client/endpoint.h"

#include "client/tests/fake_service.h"

namespace raz::client {
namespace {

using namespace std::chrono_literals;
using protocol::Frame;
using testing::FakeService;

class Connection : public ::testing::Test {
 protected:
  void SetUp() override {
    rt.start();
    dir = testing::make_temp_dir();
  }
  void TearDown() override {
    // The runtime goes after the case: the loops of the connections it made
    // must have ended first.
    (void)testing::connections_ended();
    std::filesystem::remove_all(dir);
  }

  base::Result<std::optional<ConnectionPtr>> connect(ConnectOptions o = {}) {
    return rt.block_on(connect_service(dir, o));
  }
  // Connects while `service` performs the handshake.
  ConnectionPtr connect_to(FakeService& service) {
    service.write_record(dir);
    auto fut = std::async(std::launch::async, [&] { return connect(); });
    service.handshake();
    auto r = fut.get();
    EXPECT_TRUE(r && *r) << (r ? "none" : r.error().to_string());
    return r && *r ? **r : nullptr;
  }
  auto request_async(ConnectionPtr c, protocol::Operation op, base::Clock::duration timeout = 5s) {
    return std::async(std::launch::async, [this, c, op = std::move(op), timeout]() mutable {
      return rt.block_on(send_request(c, std::move(op), timeout));
    });
  }
  // The request was given up with the time-out's message.
  static void expect_timed_out(const base::Result<protocol::Output>& r) {
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), "请求超时，已取消本次请求: RAZ 请求等待超时");
  }
  // The next frame the service reads cancels the request `sent`.
  static void expect_cancel_of(FakeService& service, const Frame& sent) {
    auto cancel = service.read();
    ASSERT_TRUE(cancel);
    EXPECT_EQ(std::get<protocol::frame::Cancel>(*cancel).id, std::get<protocol::frame::Request>(sent).id);
  }

  base::Runtime rt{2, 2};
  std::filesystem::path dir;
};

TEST_F(Connection, RecordOutcomes) {
  // No record: no service.
  auto none = connect();
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_value());

  // A dead process (or pid 0): the record is removed.
  for (unsigned pid : {0u, 4000000000u}) {
    testing::write_private(dir / "raz-service.json", testing::endpoint_json(1, pid));
    auto r = connect();
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->has_value());
    EXPECT_FALSE(std::filesystem::exists(dir / "raz-service.json"));
  }

  // Another protocol version: refused, record kept.
  testing::write_private(dir / "raz-service.json", testing::endpoint_json(1, ::getpid(), 3));
  auto v3 = connect();
  ASSERT_FALSE(v3);
  EXPECT_EQ(v3.error().to_string(), "RAZ 服务协议版本 3 与客户端 2 不兼容，请升级桌面端或 CLI；现有服务未修改");
  EXPECT_TRUE(std::filesystem::exists(dir / "raz-service.json"));

  // An unknown key, or a record others may read: invalid.
  testing::write_private(dir / "raz-service.json",
                         "{\"protocol_version\":2,\"port\":1,\"pid\":1,\"token\":\"t\",\"x\":1}");
  auto extra = connect();
  ASSERT_FALSE(extra);
  EXPECT_EQ(extra.error().message(), "RAZ 服务连接记录无效");
  testing::write_private(dir / "raz-service.json", testing::endpoint_json(1, ::getpid()), 0644);
  auto shared = connect();
  ASSERT_FALSE(shared);
  EXPECT_EQ(shared.error().message(), "RAZ 服务连接记录无效");
}

// A port on loopback that refuses connections (bound once, then freed).
unsigned refused_port() {
  asio::io_context io;
  asio::ip::tcp::acceptor a(io, asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  unsigned port = a.local_endpoint().port();
  a.close();
  return port;
}

// A live process that looks like `raz service serve` of `data` (its last two
// arguments and its RAZ_DATA_DIR) without serving anything. It leads a
// process group of its own, and the group ends whole with the case however
// the case ends: ending the shell alone would leave its `sleep` running.
class FakeServe {
 public:
  explicit FakeServe(const std::filesystem::path& data) {
    base::Command cmd{"/bin/sh", {"-c", "sleep 30; :", "raz", "service", "serve"}};
    cmd.env = {{"RAZ_DATA_DIR", data.string()}};
    cmd.out = cmd.err = base::Stdio::null;
    cmd.detached = true;  // the group's leader
    auto child = base::start_process(cmd);
    EXPECT_TRUE(child) << child.error().to_string();
    if (!child) return;
    child_.emplace(std::move(*child));
    // Until its arguments show, the process is still the starting program.
    for (int i = 0; i < 200 && !serves_data_directory(pid(), data); ++i) std::this_thread::sleep_for(5ms);
  }
  ~FakeServe() { end(); }
  FakeServe(const FakeServe&) = delete;
  FakeServe& operator=(const FakeServe&) = delete;

  unsigned pid() const { return child_ ? static_cast<unsigned>(child_->pid()) : 0; }
  void end() {
    if (!child_) return;
    ::kill(-child_->pid(), SIGKILL);
    (void)child_->wait();
    child_.reset();
  }

 private:
  std::optional<base::Child> child_;
};

// A record that no command could ever get past is treated as stale, and
// only a record that may still belong to a live service is refused.
TEST_F(Connection, StaleRecordsOfEveryKindGo) {
  const auto record = dir / "raz-service.json";
  const unsigned dead = 4000000000u;
  const unsigned self = static_cast<unsigned>(::getpid());
  FakeServe ours(dir);
  FakeServe elsewhere(dir / "other");
  const unsigned ours_pid = ours.pid();
  const unsigned elsewhere_pid = elsewhere.pid();
  ASSERT_TRUE(serves_data_directory(ours_pid, dir));
  ASSERT_FALSE(serves_data_directory(elsewhere_pid, dir));
  ASSERT_FALSE(serves_data_directory(self, dir));
  const unsigned port = refused_port();

  struct Case {
    const char* name;
    std::string text;
    mode_t mode;
    bool removed;
    std::string error;  // empty: no connection
  };
  const std::vector<Case> cases = {
      {"shared record, process gone", testing::endpoint_json(port, dead), 0644, true, ""},
      {"shared record, process alive", testing::endpoint_json(port, self), 0644, false,
       "RAZ 服务连接记录无效: the record is not a private file of this user"},
      {"shared unreadable record", "{", 0644, false,
       "RAZ 服务连接记录无效: the record is not a private file of this user"},
      {"refused port, pid reused by another program", testing::endpoint_json(port, self), 0600, true, ""},
      {"refused port, a service of another directory", testing::endpoint_json(port, elsewhere_pid), 0600, true, ""},
      {"refused port, our service", testing::endpoint_json(port, ours_pid), 0600, false, "Connection refused"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::write_private(record, c.text, c.mode);
    auto r = connect();
    if (c.error.empty()) {
      ASSERT_TRUE(r) << r.error().to_string();
      EXPECT_FALSE(r->has_value());
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().to_string(), c.error);
    }
    EXPECT_EQ(std::filesystem::exists(record), !c.removed);
  }
  ours.end();
  elsewhere.end();

  // A folder under the record's name fails with the read error.
  std::filesystem::remove(record);
  std::filesystem::create_directory(record);
  auto folder = connect();
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().to_string(), "Is a directory");
}

TEST_F(Connection, HandshakeFailures) {
  // A welcome from another process, or from this one speaking another
  // protocol version, is not the service the record names.
  auto other_version = testing::service_info();
  other_version.protocol_version = 3;
  for (const auto& [title, info] :
       {std::pair{"another_pid", testing::service_info(1)}, std::pair{"another_protocol_version", other_version}}) {
    SCOPED_TRACE(title);
    FakeService service(rt);
    service.write_record(dir);
    auto fut = std::async(std::launch::async, [&] { return connect(); });
    service.handshake(info);
    auto r = fut.get();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), "RAZ 服务身份不匹配，请重新连接");
  }
  {
    FakeService service(rt);
    service.write_record(dir);
    auto fut = std::async(std::launch::async, [&] { return connect({3s, 100ms}); });
    service.accept();
    auto r = fut.get();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), "RAZ 服务握手超时");
  }
  {
    FakeService service(rt);
    service.write_record(dir);
    auto fut = std::async(std::launch::async, [&] { return connect(); });
    service.accept();
    auto hello = service.read();
    ASSERT_TRUE(hello);
    EXPECT_EQ(std::get<protocol::frame::Hello>(*hello).token, "tok");
    service.write(protocol::frame::Cancel{"x"});
    auto r = fut.get();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), "RAZ 服务握手失败");
  }
}

TEST_F(Connection, RepliesMatchRequestsInAnyOrder) {
  FakeService service(rt);
  auto c = connect_to(service);
  ASSERT_TRUE(c);
  EXPECT_TRUE(c->ready());
  auto a = request_async(c, protocol::op::Snapshot{});
  auto ra = service.read();
  auto b = request_async(c, protocol::op::ListRoots{});
  auto rb = service.read();
  ASSERT_TRUE(ra && rb);
  auto& qa = std::get<protocol::frame::Request>(*ra);
  auto& qb = std::get<protocol::frame::Request>(*rb);
  EXPECT_NE(qa.id, qb.id);
  EXPECT_TRUE(
      std::regex_match(qa.id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
  service.write(protocol::frame::Response{"not-pending", protocol::ResponseErr{"dropped"}});
  service.write(protocol::frame::Response{qb.id, protocol::ResponseErr{"service says no"}});
  service.write(protocol::frame::Response{qa.id, protocol::ResponseOk{protocol::output::Text{"done"}}});
  auto rbv = b.get();
  ASSERT_FALSE(rbv);
  EXPECT_EQ(rbv.error().to_string(), "service says no");
  auto rav = a.get();
  ASSERT_TRUE(rav) << rav.error().to_string();
  EXPECT_EQ(std::get<protocol::output::Text>(*rav).value, "done");
  EXPECT_TRUE(c->ready());
}

TEST_F(Connection, TimeOutSendsCancel) {
  FakeService service(rt);
  auto c = connect_to(service);
  ASSERT_TRUE(c);
  auto a = request_async(c, protocol::op::ListRoots{}, 100ms);
  auto req = service.read();
  ASSERT_TRUE(req);
  ASSERT_NO_FATAL_FAILURE(expect_timed_out(a.get()));
  ASSERT_NO_FATAL_FAILURE(expect_cancel_of(service, *req));
  // The late reply is dropped; the link stays.
  service.write(protocol::frame::Response{std::get<protocol::frame::Request>(*req).id, protocol::ResponseErr{"late"}});
  auto b = request_async(c, protocol::op::ListRoots{});
  auto req2 = service.read();
  service.write(protocol::frame::Response{std::get<protocol::frame::Request>(*req2).id, protocol::ResponseErr{"ok"}});
  EXPECT_EQ(b.get().error().to_string(), "ok");
}

// Replies that arrive together, behind an event, reach their requesters
// (handed over from one runtime step), even when the first of them belongs
// to a requester that has gone; a reply nobody waits for is dropped.
TEST_F(Connection, RepliesReadTogetherReachTheirRequesters) {
  FakeService service(rt);
  auto c = connect_to(service);
  ASSERT_TRUE(c);
  auto events = c->subscribe();
  // Gone: its task was cancelled while it waited for the reply.
  std::string gone_id;
  {
    auto gone = std::async(std::launch::async, [&] {
      auto job = send_request(c, protocol::op::ListFiles{}, 30s);
      return rt.block_on(base::with_timeout(std::move(job), 100ms));
    });
    auto req = service.read();
    ASSERT_TRUE(req);
    gone_id = std::get<protocol::frame::Request>(*req).id;
    auto r = gone.get();
    ASSERT_TRUE(r);
    EXPECT_FALSE(*r);
  }
  auto a = request_async(c, protocol::op::Snapshot{});
  auto b = request_async(c, protocol::op::ListRoots{});
  auto d = request_async(c, protocol::op::Info{});
  std::map<std::string, std::string> id_of;  // operation name -> request id
  while (id_of.size() < 3) {
    auto f = service.read();
    ASSERT_TRUE(f);
    if (auto* q = std::get_if<protocol::frame::Request>(&*f))
      id_of[std::string(protocol::operation_name(q->operation))] = q->id;
  }
  std::string bytes;
  auto add = [&](const Frame& f) { ASSERT_TRUE(append_frame_lines(bytes, *protocol::write_frame(f))); };
  add(protocol::frame::Event{protocol::EventEnvelope{"r1", protocol::event::DataChanged{}}});
  add(protocol::frame::Response{gone_id, protocol::ResponseErr{"too late"}});
  add(protocol::frame::Response{id_of["list_roots"], protocol::ResponseErr{"b"}});
  add(protocol::frame::Response{"not-pending", protocol::ResponseErr{"dropped"}});
  add(protocol::frame::Response{id_of["snapshot"], protocol::ResponseErr{"a"}});
  add(protocol::frame::Response{id_of["info"], protocol::ResponseErr{"d"}});
  service.write_raw(bytes);
  EXPECT_EQ(a.get().error().to_string(), "a");
  EXPECT_EQ(b.get().error().to_string(), "b");
  EXPECT_EQ(d.get().error().to_string(), "d");
  auto ev = rt.block_on(events.receive());
  ASSERT_TRUE(ev);
  EXPECT_TRUE(std::holds_alternative<protocol::event::DataChanged>(std::get<protocol::EventEnvelope>(*ev).event));
  EXPECT_TRUE(c->ready());
}

// A request with a short time-out behind one with a long one still times
// out on time (the connection's sweep wakes early for it), and the long one
// still gets its reply afterwards.
TEST_F(Connection, ShortTimeOutBehindLongOne) {
  FakeService service(rt);
  auto c = connect_to(service);
  ASSERT_TRUE(c);
  auto slow = request_async(c, protocol::op::Snapshot{}, 30s);
  auto first = service.read();
  ASSERT_TRUE(first);
  const auto started = std::chrono::steady_clock::now();
  auto quick = request_async(c, protocol::op::ListRoots{}, 150ms);
  auto second = service.read();
  ASSERT_TRUE(second);
  auto rq = quick.get();
  const auto waited = std::chrono::steady_clock::now() - started;
  ASSERT_NO_FATAL_FAILURE(expect_timed_out(rq));
  EXPECT_LT(waited, 10s);
  ASSERT_NO_FATAL_FAILURE(expect_cancel_of(service, *second));
  service.write(protocol::frame::Response{std::get<protocol::frame::Request>(*first).id,
                                          protocol::ResponseOk{protocol::output::Text{"late but fine"}}});
  auto rs = slow.get();
  ASSERT_TRUE(rs) << rs.error().to_string();
  EXPECT_EQ(std::get<protocol::output::Text>(*rs).value, "late but fine");
}

// Bytes the service sends right behind its welcome, read together with it
// during the handshake, are not lost when the connection's own reader takes
// the socket over: here the first line of a two-line event.
TEST_F(Connection, BytesBehindTheWelcomeAreKept) {
  FakeService service(rt);
  service.write_record(dir);
  auto fut = std::async(std::launch::async, [&] { return connect(); });
  service.accept();
  ASSERT_TRUE(service.read());
  Frame event =
      protocol::frame::Event{protocol::EventEnvelope{std::nullopt, protocol::event::AppError{std::string(50000, 'e')}}};
  auto welcome_lines = frame_lines(*protocol::write_frame(Frame{protocol::frame::Welcome{testing::service_info()}}));
  auto event_lines = frame_lines(*protocol::write_frame(event));
  ASSERT_TRUE(welcome_lines && event_lines);
  ASSERT_EQ(event_lines->size(), 2u);
  std::string head;
  for (auto& l : *welcome_lines) head += l;
  service.write_raw(head + (*event_lines)[0]);
  auto r = fut.get();
  ASSERT_TRUE(r && *r) << (r ? "none" : r.error().to_string());
  auto c = **r;
  auto events = c->subscribe();
  service.write_raw((*event_lines)[1]);
  auto got = rt.block_on(events.receive());
  ASSERT_TRUE(got);
  auto& env = std::get<protocol::EventEnvelope>(*got);
  ASSERT_TRUE(std::holds_alternative<protocol::event::AppError>(env.event));
  EXPECT_EQ(std::get<protocol::event::AppError>(env.event).value, std::string(50000, 'e'));
}

TEST_F(Connection, DropFailsPendingAndBroadcasts) {
  FakeService service(rt);
  auto c = connect_to(service);
  ASSERT_TRUE(c);
  auto events = c->subscribe();
  auto a = request_async(c, protocol::op::ListRoots{});
  auto b = request_async(c, protocol::op::Snapshot{});
  ASSERT_TRUE(service.read());
  ASSERT_TRUE(service.read());
  service.close();
  EXPECT_EQ(a.get().error().to_string(), "RAZ 服务连接已断开");
  EXPECT_EQ(b.get().error().to_string(), "RAZ 服务连接已断开");
  EXPECT_FALSE(c->ready());
  auto ev = rt.block_on(events.receive());
  ASSERT_TRUE(ev);
  auto& env = std::get<protocol::EventEnvelope>(*ev);
  EXPECT_EQ(std::get<protocol::event::ServiceDisconnected>(env.event).value, "RAZ 服务连接已断开");
  // Later requests fail at once; a second disconnect changes nothing.
  auto late = rt.block_on(send_request(c, protocol::op::ListRoots{}, 5s));
  EXPECT_EQ(late.error().to_string(), "RAZ 服务连接已关闭");
  c->disconnect("again");
  auto more = events.try_receive();
  EXPECT_TRUE(!more || std::holds_alternative<base::Closed>(*more));
}

TEST_F(Connection, InvalidServiceFrameAndEvents) {
  FakeService service(rt);
  auto c = connect_to(service);
  ASSERT_TRUE(c);
  auto events = c->subscribe();
  service.write(protocol::frame::Event{protocol::EventEnvelope{"r1", protocol::event::DataChanged{}}});
  service.write(protocol::frame::Cancel{"x"});
  auto first = rt.block_on(events.receive());
  ASSERT_TRUE(first);
  EXPECT_TRUE(std::holds_alternative<protocol::event::DataChanged>(std::get<protocol::EventEnvelope>(*first).event));
  auto second = rt.block_on(events.receive());
  ASSERT_TRUE(second);
  EXPECT_EQ(std::get<protocol::event::ServiceDisconnected>(std::get<protocol::EventEnvelope>(*second).event).value,
            "RAZ 服务连接失败：RAZ 服务返回了无效消息");
}

TEST_F(Connection, Placeholder) {
  auto p = new_placeholder_connection();
  EXPECT_FALSE(p->ready());
  EXPECT_EQ(p->info().protocol_version, 2u);
  auto r = rt.block_on(send_request(p, protocol::op::ListRoots{}, 5s));
  EXPECT_EQ(r.error().to_string(), "RAZ 服务连接已关闭");
}

}  // namespace
}  // namespace raz::client
