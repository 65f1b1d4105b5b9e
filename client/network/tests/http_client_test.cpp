#include "client/network/http_client.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "client/network/testing/suite_pki.h"

namespace raz::client::net {
namespace {

using namespace std::chrono_literals;
using testing::FakeProxy;
using testing::LoopbackServer;
using testing::ServerReply;
using testing::ServerRequest;
using testing::SuitePki;
using testing::TestPki;

class HttpClientTest : public SuitePki<HttpClientTest> {
 public:
  static std::vector<std::string> pki_hosts() { return {"updates.example.test"}; }

 protected:
  ClientOptions options() const {
    ClientOptions o;
    o.connect_timeout = 2s;
    o.total_timeout = 5s;
    o.ca_file = pki_->ca_file.string();
    return o;
  }
};

TEST_F(HttpClientTest, GetsOverHttpsTrustingTheTestAuthority) {
  LoopbackServer server(pki_, [](const ServerRequest& r) {
    return ServerReply{.status = 200, .headers = {{"X-Thing", "one"}, {"x-thing", "two"}}, .body = "hello " + r.target};
  });
  HttpClient client(options());
  auto r = client.send({.url = server.url("/a?b=1"), .headers = {{"Accept", "application/json"}}});
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "hello /a?b=1");
  EXPECT_EQ(r->header("X-THING"), "two");
  EXPECT_FALSE(r->header("missing"));
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].headers.at("accept"), "application/json");
}

TEST_F(HttpClientTest, RefusesACertificateItDoesNotTrust) {
  LoopbackServer server(pki_, [](const ServerRequest&) { return ServerReply{}; });
  ClientOptions o = options();
  auto other = TestPki::make();
  o.ca_file = other.ca_file.string();
  HttpClient client(o);
  auto r = client.send({.url = server.url("/")});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message().starts_with("error sending request for url (https://127.0.0.1:"))
      << r.error().to_string();
}

TEST_F(HttpClientTest, HandsARedirectBackInsteadOfFollowingIt) {
  LoopbackServer server(pki_, [](const ServerRequest&) {
    return ServerReply{.status = 302, .headers = {{"Location", "https://127.0.0.1:1/elsewhere"}}};
  });
  HttpClient client(options());
  auto r = client.send({.url = server.url("/")});
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(r->status, 302);
  EXPECT_EQ(r->header("location"), "https://127.0.0.1:1/elsewhere");
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(HttpClientTest, SendsMethodHeadersAndBody) {
  LoopbackServer server(pki_, [](const ServerRequest& r) { return ServerReply{.body = r.method + ":" + r.body}; });
  HttpClient client(options());
  auto r = client.send(
      {.method = "PUT", .url = server.url("/x"), .headers = {{"Content-Type", "text/plain"}}, .body = "payload"});
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(r->body, "PUT:payload");
  EXPECT_EQ(server.requests()[0].headers.at("content-type"), "text/plain");
}

TEST_F(HttpClientTest, StreamsTheBodyAfterTheHead) {
  std::string big(200'000, 'z');
  LoopbackServer server(pki_, [&](const ServerRequest&) { return ServerReply{.body = big, .chunk = 16'384}; });
  HttpClient client(options());
  std::string got;
  long seen_status = 0;
  auto r = client.send({.url = server.url("/"),
                        .on_head = [&](const Response& h) -> base::Result<void> {
                          seen_status = h.status;
                          EXPECT_EQ(h.header("content-length"), "200000");
                          return {};
                        },
                        .on_body = [&](std::string_view p) -> base::Result<void> {
                          EXPECT_EQ(seen_status, 200);
                          got += p;
                          return {};
                        }});
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(got, big);
  EXPECT_TRUE(r->body.empty());
}

TEST_F(HttpClientTest, ACallbackErrorStopsTheTransferWithThatError) {
  LoopbackServer server(
      pki_, [](const ServerRequest&) { return ServerReply{.body = std::string(100'000, 'a'), .chunk = 1000}; });
  HttpClient client(options());
  size_t pieces = 0;
  auto r = client.send({.url = server.url("/"), .on_body = [&](std::string_view) -> base::Result<void> {
                          if (++pieces == 2) return base::fail("too much");
                          return {};
                        }});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "too much");
  auto h = client.send({.url = server.url("/"),
                        .on_head = [](const Response&) -> base::Result<void> { return base::fail("bad head"); }});
  ASSERT_FALSE(h);
  EXPECT_EQ(h.error().to_string(), "bad head");
}

TEST_F(HttpClientTest, TotalTimeOutEndsAServerThatNeverAnswers) {
  LoopbackServer server(pki_, [](const ServerRequest&) { return ServerReply{.hang = true}; });
  ClientOptions o = options();
  o.total_timeout = 300ms;
  HttpClient client(o);
  auto start = std::chrono::steady_clock::now();
  auto r = client.send({.url = server.url("/")});
  ASSERT_FALSE(r);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
  EXPECT_NE(r.error().to_string().find("timed out"), std::string::npos) << r.error().to_string();
}

TEST_F(HttpClientTest, ACancelFlagStopsTheTransfer) {
  LoopbackServer server(pki_, [](const ServerRequest&) { return ServerReply{.hang = true}; });
  HttpClient client(options());
  std::atomic<bool> cancelled{false};
  std::thread canceller([&] {
    std::this_thread::sleep_for(100ms);
    cancelled = true;
  });
  auto start = std::chrono::steady_clock::now();
  auto r = client.send({.url = server.url("/"), .cancelled = &cancelled});
  canceller.join();
  ASSERT_FALSE(r);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
}

TEST_F(HttpClientTest, AsksTheProxyRuleForEveryRequestAndAuthenticatesFromTheUrl) {
  LoopbackServer backend(pki_, [](const ServerRequest& r) { return ServerReply{.body = "backend " + r.target}; });
  FakeProxy proxy(backend.port());
  ClientOptions o = options();
  std::vector<std::string> asked;
  o.proxy = [&](std::string_view url) -> std::optional<std::string> {
    asked.emplace_back(url);
    return "http://us%40er:p%3Ass@127.0.0.1:" + std::to_string(proxy.port());
  };
  HttpClient client(o);
  auto r = client.send({.url = "https://updates.example.test/feed.json"});
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(r->body, "backend /feed.json");
  auto plain = client.send({.url = "http://plain.example.test/x"});
  ASSERT_TRUE(plain) << plain.error().to_string();
  EXPECT_EQ(plain->body, "via proxy");
  EXPECT_EQ(asked, (std::vector<std::string>{"https://updates.example.test/feed.json", "http://plain.example.test/x"}));
  auto seen = proxy.seen();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].method, "CONNECT");
  EXPECT_EQ(seen[0].target, "updates.example.test:443");
  EXPECT_EQ(seen[0].proxy_authorization, "Basic dXNAZXI6cDpzcw==");  // us@er:p:ss
  EXPECT_EQ(seen[1].target, "http://plain.example.test/x");
}

TEST_F(HttpClientTest, AProxyPasswordNeverReachesTheErrorText) {
  ClientOptions o = options();
  o.proxy = [port = testing::closed_port()](std::string_view) -> std::optional<std::string> {
    return "http://user:hunter2secret@127.0.0.1:" + std::to_string(port);
  };
  HttpClient client(o);
  auto r = client.send({.url = "https://user2:pw2secret@updates.example.test/"});
  ASSERT_FALSE(r);
  std::string text = r.error().to_string();
  EXPECT_EQ(text.find("hunter2secret"), std::string::npos) << text;
  EXPECT_EQ(text.find("pw2secret"), std::string::npos) << text;
  EXPECT_NE(text.find("https://updates.example.test/"), std::string::npos) << text;
}

TEST_F(HttpClientTest, NeverTakesAProxyFromTheEnvironment) {
  LoopbackServer server(pki_, [](const ServerRequest&) { return ServerReply{.body = "direct"}; });
  std::string dead = "http://127.0.0.1:" + std::to_string(testing::closed_port());
  for (const char* v : {"http_proxy", "https_proxy", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"})
    setenv(v, dead.c_str(), 1);
  HttpClient client(options());
  auto r = client.send({.url = server.url("/")});
  ClientOptions o = options();
  o.proxy = [](std::string_view) { return std::optional<std::string>{}; };
  auto r2 = HttpClient(o).send({.url = server.url("/")});
  for (const char* v : {"http_proxy", "https_proxy", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"}) unsetenv(v);
  ASSERT_TRUE(r) << r.error().to_string();
  ASSERT_TRUE(r2) << r2.error().to_string();
  EXPECT_EQ(r->body, "direct");
}

TEST_F(HttpClientTest, ResolverAndConnectToSeamsReachLoopbackServers) {
  LoopbackServer server(pki_, [](const ServerRequest& r) { return ServerReply{.body = r.headers.at("host")}; });
  ClientOptions o = options();
  std::vector<std::string> asked;
  o.resolve = [&](std::string_view host) -> base::Result<std::vector<std::string>> {
    asked.emplace_back(host);
    if (host == "nowhere.example.test") return base::fail("no such host");
    return std::vector<std::string>{"127.0.0.1"};
  };
  HttpClient client(o);
  std::string url = "https://updates.example.test:" + std::to_string(server.port()) + "/";
  auto r = client.send({.url = url});
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(r->body, "updates.example.test:" + std::to_string(server.port()));
  auto bad = client.send({.url = "https://nowhere.example.test/"});
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().to_string().find("no such host"), std::string::npos);

  ClientOptions c = options();
  c.connect_to = {"updates.example.test:443:127.0.0.1:" + std::to_string(server.port())};
  auto via = HttpClient(c).send({.url = "https://updates.example.test/"});
  ASSERT_TRUE(via) << via.error().to_string();
  EXPECT_EQ(via->body, "updates.example.test");
}

TEST_F(HttpClientTest, RefusesSchemesOtherThanHttpAndHttps) {
  HttpClient client(options());
  auto r = client.send({.url = "file:///etc/passwd"});
  ASSERT_FALSE(r);
}

struct RedactCase {
  const char* name;
  const char* in;
  const char* out;
};
class RedactUrl : public ::testing::TestWithParam<RedactCase> {};
TEST_P(RedactUrl, DropsTheUserInformation) { EXPECT_EQ(redact_url(GetParam().in), GetParam().out); }
INSTANTIATE_TEST_SUITE_P(Cases, RedactUrl,
                         ::testing::Values(RedactCase{"plain", "https://h/p", "https://h/p"},
                                           RedactCase{"user_and_password", "http://u:p@h:1/x", "http://h:1/x"},
                                           RedactCase{"user_only", "socks5://u@h", "socks5://h"},
                                           RedactCase{"at_in_path_kept", "https://h/a@b", "https://h/a@b"},
                                           RedactCase{"not_a_url", "no url here", "no url here"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace raz::client::net
