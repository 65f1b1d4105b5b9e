// The service client next to its physical limits, each pair in one run:
//   RoundTrip/relay     one small request (`info`) through the real relay to
//                       the stand-in service and back, as a command sends it;
//   RoundTrip/echo      the same request and reply frame bytes over a raw
//                       loopback socket to a thread that answers at once;
//   InFlight64          64 requests in flight at once through the relay;
//   Reply16MiB/client   a 16 MiB `read_document` reply from the lines the
//                       service sends to the interface's JSON text;
//   Reply16MiB/parse    simdjson's bare parse of that reply's frame text.
// The round trips report p50 and p99 in microseconds as counters.
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/runtime.h"
#include "bench/baseline.h"
#include "client/reply.h"
#include "client/service_client.h"
#include "client/wire/framing.h"
#include "protocol/wire/frame.h"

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
    rt = std::make_unique<base::Runtime>(4, 4);
    rt->start();
    state = std::make_unique<client::ServiceClient>(dir / "data", RAZ_STANDIN_EXE, std::make_shared<NullSink>());
    auto first = call();  // starts the service
    if (!first) std::fprintf(stderr, "bench: %s\n", first.error().to_string().c_str());
  }
  ~Service() {
    auto c = state->connection();
    if (c->ready()) (void)rt->block_on(client::send_request(c, protocol::op::Shutdown{}, std::chrono::seconds(5)));
    c.reset();
    state.reset();
    rt.reset();
    std::filesystem::remove_all(dir);
  }
  base::Result<std::string> call() { return rt->block_on(state->relay(protocol::op::Info{})); }

  std::filesystem::path dir;
  std::unique_ptr<base::Runtime> rt;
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

// The raw floor: the same request and reply bytes over loopback TCP.
void BM_RoundTripEcho(benchmark::State& state) {
  auto& s = service();
  auto info_json = s.call().value();
  protocol::Frame request = protocol::frame::Request{"4c1d9e2a-7b7e-4f0e-9a55-2f1b1f0a9c33", protocol::op::Info{}};
  auto reply_output = protocol::read_json<protocol::Output>("{\"type\":\"info\",\"data\":" + info_json + "}");
  protocol::Frame reply = protocol::frame::Response{"4c1d9e2a-7b7e-4f0e-9a55-2f1b1f0a9c33",
                                                    protocol::ResponseOk{std::move(reply_output.value())}};
  const std::string req = lines_of(request), rep = lines_of(reply);

  int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::listen(listener, 1);
  socklen_t len = sizeof addr;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
  std::thread echo([&] {
    int c = ::accept(listener, nullptr, nullptr);
    int one = 1;
    ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::string buf(req.size(), '\0');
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
  });
  int c = ::socket(AF_INET, SOCK_STREAM, 0);
  ::connect(c, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  int one = 1;
  ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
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
  }
  ::close(c);
  echo.join();
  ::close(listener);
  report_percentiles(state, micros);
}
BENCHMARK(BM_RoundTripEcho)->Name("RoundTrip/echo")->Iterations(4000)->UseRealTime();

asio::awaitable<void> one_request(client::ServiceClient& s, std::shared_ptr<std::atomic<int>> left,
                                  std::shared_ptr<std::promise<void>> done) {
  auto job = s.relay(protocol::op::Info{});
  (void)co_await std::move(job);
  if (left->fetch_sub(1) == 1) done->set_value();
}

void BM_InFlight64(benchmark::State& state) {
  auto& s = service();
  for (auto _ : state) {
    auto left = std::make_shared<std::atomic<int>>(64);
    auto done = std::make_shared<std::promise<void>>();
    auto finished = done->get_future();
    for (int i = 0; i < 64; ++i) s.rt->spawn(one_request(*s.state, left, done));
    finished.wait();
  }
  state.SetItemsProcessed(state.iterations() * 64);
}
BENCHMARK(BM_InFlight64)->Name("InFlight64")->UseRealTime()->Unit(benchmark::kMillisecond);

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
    protocol::Frame f = protocol::frame::Response{"4c1d9e2a-7b7e-4f0e-9a55-2f1b1f0a9c33",
                                                  protocol::ResponseOk{protocol::output::Document{std::move(doc)}}};
    text = protocol::write_frame(f).value();
    lines = client::frame_lines(text).value();
  }
  std::string text;
  std::vector<std::string> lines;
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

void BM_ReplyParse(benchmark::State& state) { raz::bench::bare_parse(state, big().text); }
BENCHMARK(BM_ReplyParse)->Name("Reply16MiB/parse")->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
