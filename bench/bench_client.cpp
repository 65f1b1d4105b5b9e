// The service client next to its physical limits, each pair in one run.
// Everything runs on the application's own runtime (raz::app::runtime(),
// one worker per core), never on a runtime set up for the benchmark.
//   RoundTrip/relay          one small request (`info`) through the real
//                            relay to the stand-in service and back, as a
//                            command sends it;
//   RoundTrip/echo_process   the same request and reply frame bytes over a
//                            raw loopback socket to a separate process that
//                            answers at once (the yardstick of the goal);
//   RoundTrip/echo_thread    the same, answered by a thread of this process;
//   RoundTrip/connection_echo  the request through a real connection to a
//                            peer thread that answers at once: the client's
//                            own share of the relay's round trip;
//   InFlight64               64 requests in flight at once through the relay;
//                            only successes are counted;
//   Reply16MiB/socket        a 16 MiB `read_document` reply through a real
//                            loopback socket: the request goes out through a
//                            connection's writer, a peer thread answers with
//                            the lines the service sends, and the reply is
//                            read by the connection's reader (256 KiB reads,
//                            per-line time limits) and turned into the
//                            interface's JSON text;
//   Reply16MiB/client        the same reply from lines already in memory
//                            (no socket): the parsing and writing half alone;
//   Reply16MiB/parse         simdjson's bare parse of that reply's frame text.
// The round trips report p50 and p99 in microseconds as counters.
// bench/ratios.py turns one run's figures into the ratios of bench/README.md.
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/runtime.h"
#include "bench/baseline.h"
#include "client/reply.h"
#include "client/service_client.h"
#include "client/wire/framing.h"
#include "protocol/wire/frame.h"
#include "src/app_run.h"
#include "src/runtime.h"

namespace {

using namespace raz;
using Clock = std::chrono::steady_clock;

class NullSink final : public client::InterfaceSink {
 public:
  void emit(std::string_view, std::string) override {}
  void interface_language(const std::string&) override {}
};

void report_percentiles(benchmark::State& state, std::vector<double>& micros) {
  if (micros.empty()) return;
  std::sort(micros.begin(), micros.end());
  auto at = [&](double q) { return micros[std::min(micros.size() - 1, static_cast<size_t>(q * micros.size()))]; };
  state.counters["p50_us"] = at(0.50);
  state.counters["p99_us"] = at(0.99);
}

// One stand-in service for the whole run, in a data directory of its own.
struct Service {
  Service() : dir(std::filesystem::temp_directory_path() / ("raz-bench-" + std::to_string(::getpid()))) {
    std::filesystem::remove_all(dir);
    state = std::make_unique<client::ServiceClient>(dir / "data", RAZ_STANDIN_EXE, std::make_shared<NullSink>());
    auto first = call();  // starts the service
    if (!first) std::fprintf(stderr, "bench: %s\n", first.error().to_string().c_str());
  }
  ~Service() {
    auto c = state->connection();
    if (c->ready()) (void)rt->block_on(client::send_request(c, protocol::op::Shutdown{}, std::chrono::seconds(5)));
    c.reset();
    state.reset();
    std::filesystem::remove_all(dir);
  }
  base::Result<std::string> call() { return rt->block_on(state->relay(protocol::op::Info{})); }

  std::filesystem::path dir;
  // The application's runtime, set up as the application sets it up.
  base::Runtime* rt = &app::runtime();
  std::unique_ptr<client::ServiceClient> state;
};

Service& service() {
  static Service s;
  return s;
}

void BM_RoundTripRelay(benchmark::State& state) {
  auto& s = service();
  std::vector<double> micros;
  for (auto _ : state) {
    auto t0 = Clock::now();
    auto r = s.call();
    micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    if (!r) {
      state.SkipWithError(r.error().to_string().c_str());
      break;
    }
    benchmark::DoNotOptimize(r);
  }
  report_percentiles(state, micros);
}
BENCHMARK(BM_RoundTripRelay)->Name("RoundTrip/relay")->Iterations(4000)->UseRealTime();

std::string lines_of(const protocol::Frame& f) {
  auto text = protocol::write_frame(f).value();
  auto lines = client::frame_lines(text).value();
  std::string all;
  for (auto& l : lines) all += l;
  return all;
}

// A listening loopback socket and the client socket connected to it.
struct LoopbackPair {
  LoopbackPair() {
    listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(listener, 1);
    socklen_t len = sizeof addr;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
    client = ::socket(AF_INET, SOCK_STREAM, 0);
    ::connect(client, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    no_delay(client);
  }
  // The accepted end; called once, by whoever serves it.
  int accept() {
    int c = ::accept(listener, nullptr, nullptr);
    no_delay(c);
    ::close(listener);
    listener = -1;
    return c;
  }
  static void no_delay(int fd) {
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }
  int listener = -1;
  int client = -1;
};

// Answers every `req` with `rep` until the peer closes. Plain system calls
// only, into buffers made before: it also runs in a forked child.
void echo_loop(int c, const std::string& req, const std::string& rep, std::string& buf) {
  for (;;) {
    size_t got = 0;
    while (got < req.size()) {
      ssize_t n = ::read(c, buf.data() + got, req.size() - got);
      if (n <= 0) {
        ::close(c);
        return;
      }
      got += static_cast<size_t>(n);
    }
    (void)!::write(c, rep.data(), rep.size());
  }
}

// The raw floor: the same request and reply bytes over loopback TCP, read
// and written with blocking system calls; answered by a thread of this
// process or by a separate process.
void round_trip_echo(benchmark::State& state, bool separate_process) {
  auto& s = service();
  auto info_json = s.call().value();
  protocol::Frame request = protocol::frame::Request{"4c1d9e2a-7b7e-4f0e-9a55-2f1b1f0a9c33", protocol::op::Info{}};
  auto reply_output = protocol::read_json<protocol::Output>("{\"type\":\"info\",\"data\":" + info_json + "}");
  protocol::Frame reply = protocol::frame::Response{"4c1d9e2a-7b7e-4f0e-9a55-2f1b1f0a9c33",
                                                    protocol::ResponseOk{std::move(reply_output.value())}};
  const std::string req = lines_of(request), rep = lines_of(reply);
  std::string buf(req.size(), '\0');

  LoopbackPair pair;
  std::thread echo;
  pid_t child = -1;
  if (separate_process) {
    child = ::fork();
    if (child == 0) {
      ::close(pair.client);
      echo_loop(pair.accept(), req, rep, buf);
      ::_exit(0);
    }
    ::close(pair.listener);
    pair.listener = -1;
  } else {
    echo = std::thread([&] { echo_loop(pair.accept(), req, rep, buf); });
  }
  int c = pair.client;
  std::string in(rep.size(), '\0');
  std::vector<double> micros;
  for (auto _ : state) {
    auto t0 = Clock::now();
    (void)!::write(c, req.data(), req.size());
    size_t got = 0;
    while (got < rep.size()) {
      ssize_t n = ::read(c, in.data() + got, rep.size() - got);
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    if (got != rep.size()) {
      state.SkipWithError("the echo peer went away");
      break;
    }
  }
  ::close(c);
  if (separate_process) {
    int status = 0;
    ::waitpid(child, &status, 0);
  } else {
    echo.join();
  }
  report_percentiles(state, micros);
}

void BM_RoundTripEchoProcess(benchmark::State& state) { round_trip_echo(state, true); }
BENCHMARK(BM_RoundTripEchoProcess)->Name("RoundTrip/echo_process")->Iterations(4000)->UseRealTime();

void BM_RoundTripEchoThread(benchmark::State& state) { round_trip_echo(state, false); }
BENCHMARK(BM_RoundTripEchoThread)->Name("RoundTrip/echo_thread")->Iterations(4000)->UseRealTime();

struct Tally {
  std::atomic<int> left{64};
  std::atomic<int> ok{0};
  std::mutex mu;
  std::string first_error;
  std::promise<void> done;
};

asio::awaitable<void> one_request(client::ServiceClient& s, std::shared_ptr<Tally> t) {
  auto job = s.relay(protocol::op::Info{});
  auto r = co_await std::move(job);
  if (r) {
    t->ok.fetch_add(1);
  } else {
    std::lock_guard lock(t->mu);
    if (t->first_error.empty()) t->first_error = r.error().to_string();
  }
  if (t->left.fetch_sub(1) == 1) t->done.set_value();
}

void BM_InFlight64(benchmark::State& state) {
  auto& s = service();
  int64_t ok = 0, failed = 0;
  std::string error;
  for (auto _ : state) {
    auto t = std::make_shared<Tally>();
    auto finished = t->done.get_future();
    for (int i = 0; i < 64; ++i) s.rt->spawn(one_request(*s.state, t));
    finished.wait();
    ok += t->ok.load();
    failed += 64 - t->ok.load();
    if (error.empty()) error = t->first_error;
  }
  // Requests per second counts the answered ones only.
  state.SetItemsProcessed(ok);
  state.counters["failed"] = static_cast<double>(failed);
  if (failed > 0) state.SkipWithError(("requests failed: " + error).c_str());
}
BENCHMARK(BM_InFlight64)->Name("InFlight64")->UseRealTime()->Unit(benchmark::kMillisecond);

constexpr std::string_view kBigReplyId = "4c1d9e2a-7b7e-4f0e-9a55-2f1b1f0a9c33";

// A 16 MiB `read_document` reply as the service sends it.
struct BigReply {
  BigReply() {
    protocol::Document doc;
    doc.id = 42;
    doc.path = "/home/u/notes/fold.md";
    doc.name = "fold.md";
    doc.hash = "5f0c9a1e";
    static const std::string para =
        "## 折叠与摘要\n\nThe service folds a document into \"key\" sentences;\teach unit keeps its "
        "evidence [1] and a takeaway. Paths such as C:\\notes\\a.md stay as they are.\n\n";
    while (doc.body.size() < (16u << 20)) doc.body += para;
    protocol::Frame f = protocol::frame::Response{std::string(kBigReplyId),
                                                  protocol::ResponseOk{protocol::output::Document{std::move(doc)}}};
    text = protocol::write_frame(f).value();
    lines = client::frame_lines(text).value();
    for (auto& l : lines) wire += l;
  }
  std::string text;
  std::vector<std::string> lines;
  std::string wire;  // every line, as the socket carries them
};

const BigReply& big() {
  static BigReply b;
  return b;
}

void BM_ReplyClient(benchmark::State& state) {
  const auto& b = big();
  for (auto _ : state) {
    client::PartJoiner joiner;
    for (const auto& line : b.lines) (void)joiner.add_line(line);
    auto frame = protocol::read_frame(joiner.take());
    auto& response = std::get<protocol::frame::Response>(frame.value());
    auto json = client::response_to_json(std::move(std::get<protocol::ResponseOk>(response.result).value));
    benchmark::DoNotOptimize(json);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(b.text.size()));
}
BENCHMARK(BM_ReplyClient)->Name("Reply16MiB/client")->Unit(benchmark::kMillisecond);

// Plays the service on the accepted end of a loopback pair: reads each
// request frame and answers it with `reply` (lines whose frame carries
// kBigReplyId) under the request's id.
void serve_replies(int fd, std::string reply) {
  const size_t at = reply.find(kBigReplyId);
  std::string pending;
  char buf[4096];
  for (;;) {
    size_t nl;
    while ((nl = pending.find('\n')) == std::string::npos) {
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n <= 0) {
        ::close(fd);
        return;
      }
      pending.append(buf, static_cast<size_t>(n));
    }
    std::string line = pending.substr(0, nl + 1);
    pending.erase(0, nl + 1);
    auto text = client::join_lines({line});
    auto frame = text ? protocol::read_frame(*text) : base::Result<protocol::Frame>(base::fail("bad request"));
    auto* request = frame ? std::get_if<protocol::frame::Request>(&*frame) : nullptr;
    if (!request || request->id.size() != kBigReplyId.size()) continue;
    reply.replace(at, kBigReplyId.size(), request->id);
    const char* p = reply.data();
    size_t left = reply.size();
    while (left > 0) {
      ssize_t n = ::write(fd, p, left);
      if (n <= 0) {
        ::close(fd);
        return;
      }
      p += n;
      left -= static_cast<size_t>(n);
    }
  }
}

void BM_ReplySocket(benchmark::State& state) {
  const auto& b = big();
  auto& rt = app::runtime();
  LoopbackPair pair;
  std::thread peer([&] { serve_replies(pair.accept(), b.wire); });
  client::ConnectionPtr c;
  {
    asio::ip::tcp::socket socket(rt.executor());
    socket.assign(asio::ip::tcp::v4(), pair.client);
    c = client::attach_connection(std::move(socket), protocol::ServiceInfo{});
  }
  for (auto _ : state) {
    auto job = [](client::ConnectionPtr c) -> asio::awaitable<base::Result<std::string>> {
      protocol::Operation op = protocol::op::ReadDocument{"/home/u/notes/fold.md"};
      auto send = client::send_request(c, std::move(op), std::chrono::seconds(60));
      RAZ_CO_TRY(protocol::Output reply, std::move(send));
      co_return client::response_to_json(std::move(reply));
    }(c);
    auto json = rt.block_on(std::move(job));
    if (!json) {
      state.SkipWithError(json.error().to_string().c_str());
      break;
    }
    benchmark::DoNotOptimize(json);
  }
  // Dropping the connection closes its writer, then the peer and the reader.
  c.reset();
  peer.join();
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(b.text.size()));
}
BENCHMARK(BM_ReplySocket)->Name("Reply16MiB/socket")->Unit(benchmark::kMillisecond)->UseRealTime();

// The client's own share of a round trip: the `info` request through a
// real connection (writer, reader, pending map, reply conversion) to a peer
// thread that answers at once with the bytes of the service's reply.
void BM_RoundTripConnection(benchmark::State& state) {
  auto& s = service();
  auto info_json = s.call().value();
  auto reply_output = protocol::read_json<protocol::Output>("{\"type\":\"info\",\"data\":" + info_json + "}");
  const std::string rep = lines_of(
      protocol::frame::Response{std::string(kBigReplyId), protocol::ResponseOk{std::move(reply_output.value())}});
  auto& rt = app::runtime();
  LoopbackPair pair;
  std::thread peer([&] { serve_replies(pair.accept(), rep); });
  client::ConnectionPtr c;
  {
    asio::ip::tcp::socket socket(rt.executor());
    socket.assign(asio::ip::tcp::v4(), pair.client);
    c = client::attach_connection(std::move(socket), protocol::ServiceInfo{});
  }
  std::vector<double> micros;
  for (auto _ : state) {
    auto t0 = Clock::now();
    auto job = [](client::ConnectionPtr c) -> asio::awaitable<base::Result<std::string>> {
      protocol::Operation op = protocol::op::Info{};
      auto send = client::send_request(c, std::move(op), std::chrono::seconds(60));
      RAZ_CO_TRY(protocol::Output reply, std::move(send));
      co_return client::response_to_json(std::move(reply));
    }(c);
    auto json = rt.block_on(std::move(job));
    micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    if (!json) {
      state.SkipWithError(json.error().to_string().c_str());
      break;
    }
  }
  c.reset();
  peer.join();
  report_percentiles(state, micros);
}
BENCHMARK(BM_RoundTripConnection)->Name("RoundTrip/connection_echo")->Iterations(4000)->UseRealTime();

void BM_ReplyParse(benchmark::State& state) { raz::bench::bare_parse(state, big().text); }
BENCHMARK(BM_ReplyParse)->Name("Reply16MiB/parse")->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // The application's own process set-up (its allocator settings among it).
  raz::app::prepare_process();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
