// The relays against the real stand-in service over loopback TCP.
#include "client/service_client.h"
#include "client/service_process.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>
#include <type_traits>
#include <variant>

#include "client/connection.h"
#include "client/event_relay.h"
#include "client/reply.h"
#include "client/tests/fake_service.h"
#include "client/tests/recording_sink.h"

namespace raz::client {
namespace {

using namespace std::chrono_literals;

TEST(ReplyConversion, PayloadAlone) {
  EXPECT_EQ(*response_to_json(protocol::output::Unit{}), "null");
  EXPECT_EQ(*response_to_json(protocol::output::Text{""}), "\"\"");
  EXPECT_EQ(*response_to_json(protocol::output::Strings{}), "[]");
  EXPECT_EQ(*response_to_json(protocol::output::Roots{}), "[]");
  EXPECT_EQ(*response_to_json(protocol::output::Api{protocol::RawJson{"{\"b\":1,\"a\":[2.5,-3]}"}}),
            "{\"b\":1,\"a\":[2.5,-3]}");
  // The payload of every reply equals its "data" on the wire.
  protocol::Output info = protocol::output::Info{testing::service_info(7)};
  auto wire = protocol::write_json(info);
  auto value = response_to_json(info);
  ASSERT_TRUE(wire && value);
  EXPECT_NE(wire->find(",\"data\":" + *value + "}"), std::string::npos) << *wire;
}

// A reply like the one before it is written into the room kept for it:
// its buffer never doubles (for a document of 16 MiB a doubled buffer is a
// fresh mapping of 33 MiB at every reply). The document ends on short
// fields, which are written with a few bytes ahead.
TEST(ReplyConversion, ARepeatedLargeReplyFitsTheRoomKeptForIt) {
  protocol::Document doc;
  doc.id = 42;
  doc.path = "/home/u/notes/a.md";
  doc.name = "a.md";
  doc.hash = "5f0c9a1e";
  while (doc.body.size() < (1u << 20)) doc.body += "line \"quoted\"\n\tand C:\\path ";
  auto first = response_to_json(protocol::output::Document{doc});
  ASSERT_TRUE(first);
  for (int i = 0; i < 2; ++i) {
    auto again = response_to_json(protocol::output::Document{doc});
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *first);
    EXPECT_LT(again->capacity(), again->size() + again->size() / 16) << "the buffer grew past the room kept";
  }
}

std::string standin() { return RAZ_STANDIN_EXE; }

std::vector<std::string> logged_operations(const std::filesystem::path& log) {
  std::vector<std::string> out;
  std::ifstream in(log);
  std::string line;
  while (std::getline(in, line)) {
    auto at = line.find("\"operation\":\"");
    if (at == std::string::npos) continue;
    at += 13;
    out.push_back(line.substr(at, line.find('"', at) - at));
  }
  return out;
}

class Relay : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(std::filesystem::exists(standin())) << "the stand-in service is not built: " << standin();
    dir = testing::make_temp_dir();
    data = dir / "data" / "nested";
    log = dir / "ops.log";
    ::setenv("RAZ_STANDIN_LOG", log.c_str(), 1);
    sink = std::make_shared<testing::RecordingSink>();
    state = std::make_unique<ServiceClient>(data, standin(), sink);
    rt = std::make_unique<base::Runtime>(4, 4);
    rt->start();
  }
  void TearDown() override {
    if (!rt) return;
    // Stop every service this test started.
    auto c = state->connection();
    if (c->ready()) (void)rt->block_on(send_request(c, protocol::op::Shutdown{}, 5s));
    state.reset();
    // Connections end before the runtime that serves them: their tasks run
    // on loops of their own and hand each reply they read to its requester
    // on this runtime. Ended here, a connection fails what still waits
    // while the runtime runs, and its tasks end once the service has gone.
    c->disconnect("the test has ended");
    c.reset();
    // Every connection the test made (a replaced one, one a case holds of
    // its own) ends with its service; one that goes on would hand a late
    // reply to a runtime that is gone, so the runtime is then kept.
    if (testing::connections_ended()) rt.reset();
    else (void)rt.release();
    for (int i = 0; i < 100 && std::filesystem::exists(data / "raz-service.json"); ++i)
      std::this_thread::sleep_for(20ms);
    ::unsetenv("RAZ_STANDIN_LOG");
    ::unsetenv("RAZ_STANDIN_VERSION");
    ::unsetenv("RAZ_STANDIN_DELAY_MS");
    std::filesystem::remove_all(dir);
  }
  base::Result<std::string> relay(protocol::Operation op) { return rt->block_on(state->relay(std::move(op))); }

  std::filesystem::path dir, data, log;
  std::shared_ptr<testing::RecordingSink> sink;
  std::unique_ptr<ServiceClient> state;
  std::unique_ptr<base::Runtime> rt;
};

// The started service keeps no stream of ours: its standard input, output
// and error are the null device, so that nothing it writes can fill, block
// or fail a stream for the rest of its life.
TEST_F(Relay, TheStartedServiceHasTheNullDeviceForItsStreams) {
  auto r = relay(protocol::op::ListRoots{});
  ASSERT_TRUE(r) << r.error().to_string();
  auto record = read_endpoint_file(data);
  ASSERT_TRUE(record && *record);
  auto endpoint = read_endpoint(**record);
  ASSERT_TRUE(endpoint);
  for (int fd = 0; fd <= 2; ++fd) {
    std::error_code ec;
    auto target = std::filesystem::read_symlink(
        std::filesystem::path("/proc") / std::to_string(endpoint->pid) / "fd" / std::to_string(fd), ec);
    EXPECT_FALSE(ec) << fd << ": " << ec.message();
    EXPECT_EQ(target, "/dev/null") << "stream " << fd;
  }
}

TEST_F(Relay, FirstRelayStartsTheServiceOnce) {
  std::vector<std::future<base::Result<std::string>>> relays;
  for (int i = 0; i < 10; ++i)
    relays.push_back(std::async(std::launch::async, [this] { return relay(protocol::op::ListRoots{}); }));
  for (auto& r : relays) {
    auto v = r.get();
    ASSERT_TRUE(v) << v.error().to_string();
    EXPECT_EQ(v->front(), '[');
  }
  struct stat st {};
  ASSERT_EQ(::stat(data.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(sink->names(), (std::vector<std::string>{"data-changed", "history-changed", "settings-changed"}));
  auto ops = logged_operations(log);
  ASSERT_FALSE(ops.empty());
  EXPECT_EQ(ops.front(), "snapshot");
  EXPECT_EQ(std::count(ops.begin(), ops.end(), "snapshot"), 1);
  EXPECT_EQ(std::count(ops.begin(), ops.end(), "list_roots"), 10);
  // A ready connection is reused without a lock or a restore.
  ASSERT_TRUE(relay(protocol::op::ListRoots{}));
  EXPECT_EQ(sink->names().size(), 3u);
}

// Native callers ask for a value: the reply comes back as its operation's
// own type (nothing for `unit`), and the service's refusal as the one error
// text a relay gives.
TEST_F(Relay, AskGivesTheReplyAsItsOperationsType) {
  auto notes = dir / "notes";
  std::filesystem::create_directories(notes);
  auto added = rt->block_on(state->ask(protocol::op::AddRoot{notes.string()}));
  ASSERT_TRUE(added) << added.error().to_string();
  auto roots = rt->block_on(state->ask(protocol::op::ListRoots{}));
  static_assert(std::is_same_v<decltype(roots), base::Result<std::vector<protocol::Root>>>);
  ASSERT_TRUE(roots) << roots.error().to_string();
  ASSERT_EQ(roots->size(), 1u);
  EXPECT_EQ(roots->front().path, notes.string());
  auto cleared = rt->block_on(state->ask(protocol::op::ClearConversations{}));
  static_assert(std::is_same_v<decltype(cleared), base::Result<void>>);
  EXPECT_TRUE(cleared) << cleared.error().to_string();
}

TEST_F(Relay, AskFailsWithTheServicesRefusal) {
  ::setenv("RAZ_STANDIN_FAIL_OPERATION", "list_roots", 1);
  ::setenv("RAZ_STANDIN_FAIL_TEXT", "坏了", 1);
  auto asked = rt->block_on(state->ask(protocol::op::ListRoots{}));
  ::unsetenv("RAZ_STANDIN_FAIL_OPERATION");
  ::unsetenv("RAZ_STANDIN_FAIL_TEXT");
  auto relayed = relay(protocol::op::ListRoots{});
  ASSERT_FALSE(asked);
  EXPECT_EQ(asked.error().to_string(), "坏了");
  ASSERT_FALSE(relayed);
  EXPECT_EQ(relayed.error().to_string(), asked.error().to_string());
}

// A reply of another kind than its operation's is refused rather than read
// as something it is not: a scripted service of this very build answers
// `list_roots` with a text.
TEST(Ask, AReplyOfAnotherKindIsRefused) {
  ASSERT_TRUE(std::filesystem::exists(standin())) << standin();
  base::Runtime rt(2, 2);
  rt.start();
  auto dir = testing::make_temp_dir();
  testing::FakeService service(rt);
  service.write_record(dir);
  auto info = testing::service_info();
  const BuildInfo own = current_build_info();
  info.version = own.version;
  info.build_id = own.build_id;
  info.channel = own.channel;
  info.protocol_version = own.protocol_version;
  auto served = std::async(std::launch::async, [&service, info] {
    service.handshake(info);
    for (int i = 0; i < 2; ++i) {
      auto frame = service.read();
      if (!frame || !std::holds_alternative<protocol::frame::Request>(*frame)) return std::string("no request");
      const auto& request = std::get<protocol::frame::Request>(*frame);
      if (std::holds_alternative<protocol::op::Snapshot>(request.operation)) {
        service.write(protocol::frame::Response{request.id, protocol::ResponseOk{protocol::output::Snapshot{}}});
        continue;
      }
      service.write(protocol::frame::Response{request.id, protocol::ResponseOk{protocol::output::Text{"/x"}}});
      return std::string(protocol::op::ListRoots::wire_name);
    }
    return std::string("no list_roots");
  });
  auto client = std::make_unique<ServiceClient>(dir, standin(), std::make_shared<testing::RecordingSink>());
  auto asked = rt.block_on(client->ask(protocol::op::ListRoots{}));
  EXPECT_EQ(served.get(), "list_roots");
  ASSERT_FALSE(asked);
  EXPECT_EQ(asked.error().to_string(), "RAZ 服务返回了无效消息: list_roots");
  service.close();
  client.reset();
  std::filesystem::remove_all(dir);
}

// How an older service answers `shutdown`: plainly, by closing the link on
// its way out without a reply (both let the replacement go on), or with an
// error while the link stays up (reported, nothing started).
struct Replacement {
  const char* title;
  const char* knob;  // a RAZ_STANDIN_* variable set to "shutdown" for the older service
  bool replaced;
};

class OlderService : public Relay, public ::testing::WithParamInterface<Replacement> {};

TEST_P(OlderService, IsReplacedUnlessItRefusesToStop) {
  const auto& c = GetParam();
  ::setenv("RAZ_STANDIN_VERSION", "1.0.0", 1);
  if (c.knob) ::setenv(c.knob, "shutdown", 1);
  ASSERT_TRUE(create_private_directories(data));
  ASSERT_TRUE(launch_service(data, standin()));
  for (int i = 0; i < 200 && !std::filesystem::exists(data / "raz-service.json"); ++i)
    std::this_thread::sleep_for(20ms);
  ::unsetenv("RAZ_STANDIN_VERSION");
  if (c.knob) ::unsetenv(c.knob);
  auto record = read_endpoint_file(data);
  ASSERT_TRUE(record && *record);
  auto older = read_endpoint(**record);
  ASSERT_TRUE(older);

  auto r = relay(protocol::op::ListRoots{});
  auto ops = logged_operations(log);
  ASSERT_FALSE(ops.empty());
  EXPECT_EQ(ops[0], "shutdown");
  if (c.replaced) {
    ASSERT_TRUE(r) << r.error().to_string();
    ASSERT_GE(ops.size(), 3u);
    EXPECT_EQ(ops[1], "snapshot");
    EXPECT_EQ(state->connection()->info().version, "1.0.1");
  } else {
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), "stand-in failure");
    EXPECT_EQ(ops.size(), 1u);
    ::kill(static_cast<pid_t>(older->pid), SIGKILL);
  }
}

INSTANTIATE_TEST_SUITE_P(Relay, OlderService,
                         ::testing::Values(Replacement{"answers", nullptr, true},
                                           Replacement{"closes_without_reply", "RAZ_STANDIN_DROP_OPERATION", true},
                                           Replacement{"answers_with_an_error", "RAZ_STANDIN_FAIL_OPERATION", false}),
                         [](const auto& info) { return std::string(info.param.title); });

// Runs the event relay and tells when it has ended.
asio::awaitable<void> relay_events(ServiceClient& s, std::shared_ptr<RelayStop> stop,
                                   std::shared_ptr<std::promise<void>> ended) {
  co_await run_event_relay(s, stop);
  ended->set_value();
}

TEST_F(Relay, KilledServiceFailsPendingAndEventRelayRecovers) {
  // Only the listing waits, so that the request is still pending when the
  // service is killed; the event relay's own requests are answered at once.
  ::setenv("RAZ_STANDIN_DELAY_MS", "400", 1);
  ::setenv("RAZ_STANDIN_DELAY_OPERATION", "list_roots", 1);
  ASSERT_TRUE(relay(protocol::op::ListRoots{}));
  ::unsetenv("RAZ_STANDIN_DELAY_MS");
  ::unsetenv("RAZ_STANDIN_DELAY_OPERATION");
  auto stop = std::make_shared<RelayStop>();
  auto ended = std::make_shared<std::promise<void>>();
  auto relay_ended = ended->get_future();
  rt->spawn(relay_events(*state, stop, ended));
  // Wait until the event relay has attached (its own restore events).
  for (int i = 0; i < 2000 && sink->names().size() < 6; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(sink->names().size(), 6u);

  auto listings = [this] {
    auto ops = logged_operations(log);
    return std::count(ops.begin(), ops.end(), "list_roots");
  };
  const auto seen = listings();
  auto pending = std::async(std::launch::async, [this] {
    return rt->block_on(send_request(state->connection(), protocol::op::ListRoots{}, 10s));
  });
  // Killed once it has read the request (see the kills below).
  for (int i = 0; i < 4000 && listings() == seen; ++i) std::this_thread::sleep_for(2ms);
  ASSERT_GT(listings(), seen) << "the service never read the request";
  ::kill(static_cast<pid_t>(state->connection()->info().pid), SIGKILL);
  auto failed = pending.get();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().to_string(), "RAZ 服务连接已断开");
  for (int i = 0; i < 2000; ++i) {
    auto ev = sink->events();
    if (std::any_of(ev.begin(), ev.end(), [](auto& e) { return e.first == "app-error"; })) break;
    std::this_thread::sleep_for(10ms);
  }
  auto ev = sink->events();
  auto err = std::find_if(ev.begin(), ev.end(), [](auto& e) { return e.first == "app-error"; });
  ASSERT_NE(err, ev.end());
  EXPECT_EQ(err->second, "\"RAZ 服务连接已断开\"");
  // The next command starts a new service; the event relay attaches to it.
  auto again = relay(protocol::op::ListRoots{});
  ASSERT_TRUE(again) << again.error().to_string();
  for (int i = 0; i < 2000 && sink->names().size() < 13; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(sink->names().size(), 13u);
  // Told to stop while attached, the relay ends and lets its connection go.
  stop->request();
  EXPECT_EQ(relay_ended.wait_for(5s), std::future_status::ready);
}

// Attached and idle, the relay waits on its events and on the stop alone:
// no timer wakes it to look at the stop. With an idle step far longer than
// the test, a relay that polled would not end until the service went away.
TEST_F(Relay, EventRelayStopsWhileIdleWithoutATimer) {
  RelayTimings timings;
  timings.idle_step = 24h;
  state = std::make_unique<ServiceClient>(data, standin(), sink, timings);
  ASSERT_TRUE(relay(protocol::op::ListRoots{}));  // ready: the relay attaches at once
  auto stop = std::make_shared<RelayStop>();
  auto ended = std::make_shared<std::promise<void>>();
  auto relay_ended = ended->get_future();
  rt->spawn(relay_events(*state, stop, ended));
  for (int i = 0; i < 2000 && sink->names().size() < 6; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(sink->names().size(), 6u);
  stop->request();
  EXPECT_EQ(relay_ended.wait_for(20s), std::future_status::ready);
  EXPECT_EQ(sink->names().size(), 6u) << "the relay ended on the stop, not on a lost connection";
}

// Faults that the link holds against, kept as tests bounded in time.

// Whether every thread of `pid` has stopped. kill() returns before that:
// a thread running at that moment goes on until it is interrupted, which
// on a busy machine was long enough to answer a whole handshake.
bool all_threads_stopped(pid_t pid) {
  std::error_code ec;
  bool any = false;
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    std::ifstream f(task.path() / "stat");
    std::string line;
    std::getline(f, line);
    const auto close = line.rfind(')');
    if (close == std::string::npos || close + 2 >= line.size() || line[close + 2] != 'T') return false;
    any = true;
  }
  return any && !ec;
}

// A service that is stopped (SIGSTOP) accepts connections but says
// nothing: the connect ends at the handshake deadline, and once the
// service runs again the next connect succeeds.
TEST_F(Relay, StoppedServiceEndsTheHandshakeAtItsDeadline) {
  ASSERT_TRUE(relay(protocol::op::ListRoots{}));
  const auto pid = static_cast<pid_t>(state->connection()->info().pid);
  ASSERT_EQ(::kill(pid, SIGSTOP), 0);
  for (int i = 0; i < 1000 && !all_threads_stopped(pid); ++i) std::this_thread::sleep_for(5ms);
  ASSERT_TRUE(all_threads_stopped(pid));
  ConnectOptions quick;
  quick.handshake_timeout = 300ms;
  auto t0 = std::chrono::steady_clock::now();
  auto stopped = rt->block_on(connect_service(data, quick));
  auto waited = std::chrono::steady_clock::now() - t0;
  ::kill(pid, SIGCONT);
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().to_string(), "RAZ 服务握手超时");
  EXPECT_LT(waited, 3s);
  auto again = rt->block_on(connect_service(data, quick));
  ASSERT_TRUE(again && *again) << (again ? "no service" : again.error().to_string());
}

// Many relays at once on one data directory start one service, and each
// gets its answer.
TEST_F(Relay, ManyRelaysAtOnceStartOneService) {
  std::vector<std::future<base::Result<std::string>>> relays;
  for (int i = 0; i < 64; ++i)
    relays.push_back(std::async(std::launch::async, [this] { return relay(protocol::op::ListDrafts{}); }));
  for (auto& r : relays) {
    auto v = r.get();
    EXPECT_TRUE(v) << v.error().to_string();
  }
  auto ops = logged_operations(log);
  EXPECT_EQ(std::count(ops.begin(), ops.end(), "snapshot"), 1);
  EXPECT_EQ(std::count(ops.begin(), ops.end(), "list_drafts"), 64);
}

// A client whose tool is not yet chosen: relays that must start the
// service wait for the tool to be named (none fails for it), then start one
// service from it; a reader of the path on a thread waits the same way.
TEST_F(Relay, RelaysWaitForTheToolToBeNamed) {
  state = std::make_unique<ServiceClient>(data, sink);
  EXPECT_FALSE(state->cli_path_known());
  std::vector<std::future<base::Result<std::string>>> relays;
  for (int i = 0; i < 8; ++i)
    relays.push_back(std::async(std::launch::async, [this] { return relay(protocol::op::ListRoots{}); }));
  auto reader = std::async(std::launch::async, [this] { return state->cli_path(); });
  for (auto& r : relays) EXPECT_EQ(r.wait_for(0s), std::future_status::timeout);
  EXPECT_FALSE(std::filesystem::exists(data / "raz-service.json"));
  state->set_cli_path(standin());
  state->set_cli_path("/nonexistent/raz");  // a second naming changes nothing
  for (auto& r : relays) {
    auto v = r.get();
    ASSERT_TRUE(v) << v.error().to_string();
    EXPECT_EQ(v->front(), '[');
  }
  EXPECT_EQ(reader.get(), standin());
  auto ops = logged_operations(log);
  EXPECT_EQ(std::count(ops.begin(), ops.end(), "snapshot"), 1);
}

// kill -9 of the service while requests wait, several times over: each
// pending request fails with the disconnect text (or was answered first),
// and the next relay starts a new service and succeeds.
TEST_F(Relay, KillsMidRequestFailPendingAndTheNextRelayReconnects) {
  ::setenv("RAZ_STANDIN_DELAY_MS", "400", 1);
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    ASSERT_TRUE(relay(protocol::op::ListRoots{}));
    auto c = state->connection();
    const auto seen = logged_operations(log).size();
    auto pending = std::async(std::launch::async,
                              [this, c] { return rt->block_on(send_request(c, protocol::op::ListRoots{}, 10s)); });
    // The kill comes once the service has read the request: a service
    // killed with a request still unread in its socket resets the
    // connection, which is the read failure's text, not the close's.
    for (int i = 0; i < 4000 && logged_operations(log).size() == seen; ++i) std::this_thread::sleep_for(2ms);
    ASSERT_GT(logged_operations(log).size(), seen) << "the service never read the request";
    ASSERT_EQ(::kill(static_cast<pid_t>(c->info().pid), SIGKILL), 0);
    auto failed = pending.get();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().to_string(), "RAZ 服务连接已断开");
    for (int i = 0;
         i < 200 && std::filesystem::exists(data / "raz-service.json") && service_process_alive(c->info().pid); ++i)
      std::this_thread::sleep_for(10ms);
  }
  ::unsetenv("RAZ_STANDIN_DELAY_MS");
  auto last = relay(protocol::op::ListRoots{});
  EXPECT_TRUE(last) << last.error().to_string();
}

}  // namespace
}  // namespace raz::client

namespace raz::client {
namespace {

// A service that cannot start on its data folder ends at once, and the
// relay answers with the interface's words and a reason it finds itself
// (what the data folder shows, the exit status) as soon as the service has
// ended, not after every attempt to reach it.
struct StartRefusal {
  const char* title;
  // Makes `data` a folder the service cannot start on; false when this
  // machine does not allow it.
  bool (*prepare)(const std::filesystem::path& data);
  std::vector<std::string> reasons;  // what the reason holds ("@" stands for the data folder)
  // The tool's script after its build query (answered by the stand-in);
  // empty: the stand-in itself.
  const char* tool = "";
};

bool run_quietly(std::vector<std::string> args) {
  base::Command c{args.front(), {args.begin() + 1, args.end()}};
  auto r = base::run_process(c, 30s);
  return r && r->status.success();
}

class ServiceStart : public ::testing::TestWithParam<StartRefusal> {};

TEST_P(ServiceStart, AServiceThatEndsAtOnceGivesItsReason) {
  const auto& c = GetParam();
  struct Folder {
    std::filesystem::path dir = testing::make_temp_dir();
    std::filesystem::path data = dir / "data";
    ~Folder() {
      // A read-only mount over it ends first, whatever the test found.
      run_quietly({"umount", data.string()});
      std::error_code ec;
      std::filesystem::remove_all(dir, ec);
    }
  } folder;
  const auto& data = folder.data;
  std::filesystem::create_directories(data);
  std::filesystem::path tool = standin();
  if (*c.tool) {
    tool = folder.dir / "tool";
    testing::write_private(
        tool, "#!/bin/sh\n[ \"$1\" = --build-info ] && exec '" + standin() + "' --build-info\n" + c.tool + "\n", 0700);
  }
  if (!c.prepare(data)) GTEST_SKIP() << "this machine cannot make the folder so";
  RelayTimings timings;
  timings.start_attempts = 600;  // a minute: the reason must come first
  timings.start_pause = 100ms;
  base::Runtime rt(2, 2);
  rt.start();
  auto client = std::make_unique<ServiceClient>(data, tool, std::make_shared<testing::RecordingSink>(), timings);
  auto r = rt.block_on(client->relay(protocol::op::ListRoots{}));
  ASSERT_FALSE(r);
  const std::string text = r.error().to_string();
  EXPECT_TRUE(text.starts_with(std::string(kStartFailed) + ": ")) << text;
  for (std::string reason : c.reasons) {
    if (auto at = reason.find('@'); at != std::string::npos) reason.replace(at, 1, data.string());
    EXPECT_NE(text.find(reason), std::string::npos) << reason << " in " << text;
  }
  client.reset();
}

INSTANTIATE_TEST_SUITE_P(
    Relay, ServiceStart,
    ::testing::Values(StartRefusal{"read_only_folder",
                                   [](const std::filesystem::path& data) {
                                     return run_quietly({"mount", "--bind", data.string(), data.string()}) &&
                                            run_quietly({"mount", "-o", "remount,ro,bind", data.string()});
                                   },
                                   {"@/cli-instance.lock: Read-only file system", "the service ended with exit code"}},
                      StartRefusal{"lock_file_is_a_folder",
                                   [](const std::filesystem::path& data) {
                                     return std::filesystem::create_directory(data / "cli-instance.lock");
                                   },
                                   {"@/cli-instance.lock: Is a directory", "the service ended with exit code"}},
                      StartRefusal{"tool_exits_at_once",
                                   [](const std::filesystem::path&) { return true; },
                                   {": the service ended with exit code 3"},
                                   "exit 3"}),
    [](const auto& info) { return std::string(info.param.title); });

}  // namespace
}  // namespace raz::client
