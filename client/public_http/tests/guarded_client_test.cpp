// The guarded client over loopback HTTPS: the host names it is given look
// public to it (the lookup is the test's), and connect-to carries them to
// the test server. Private answers, redirects and the deadline.
#include <gtest/gtest.h>

#include "client/network/testing/suite_pki.h"
#include "client/public_http/guarded_client.h"

namespace raz::client::net {
namespace {

using namespace std::chrono_literals;
using testing::LoopbackServer;
using testing::ServerReply;
using testing::ServerRequest;
using testing::SuitePki;

class Guarded : public SuitePki<Guarded> {
 public:
  static std::vector<std::string> pki_hosts() { return {"img.example.test", "other.example.test"}; }

 protected:
  // By default the lookup answers one public address; a test that wants a refusal passes its own
  // list.
  GuardOptions options(const LoopbackServer& server, std::vector<std::string> addresses = {"8.8.8.8"}) {
    GuardOptions o;
    // The list is captured by copy because the lookup is called after this function has returned.
    // It gives the same answer for every host.
    o.lookup = [addresses](std::string_view) -> base::Result<std::vector<std::string>> { return addresses; };
    o.ca_file = pki_->ca_file.string();
    // Each entry is libcurl's HOST:PORT:CONNECT-TO-HOST:CONNECT-TO-PORT. The URL keeps the default
    // port 443, as the plain https rule demands, while the socket goes to the server's own port.
    for (const char* host : {"img.example.test", "other.example.test"})
      o.connect_to.push_back(std::string(host) + ":443:127.0.0.1:" + std::to_string(server.port()));
    return o;
  }
};

TEST_F(Guarded, FollowsFourHttpsRedirectsAndReturnsTheFifth) {
  LoopbackServer server(pki_, [](const ServerRequest& r) {
    // The target is a slash and a number, so "/6" gives 6 and is redirected to "/7"; from 10 on
    // the image is served.
    int n = std::stoi(r.target.substr(1));
    if (n < 10) return ServerReply{.status = 302, .headers = {{"Location", "/" + std::to_string(n + 1)}}};
    return ServerReply{.status = 200, .body = "image"};
  });
  auto client = *build_guarded_client(options(server));
  auto r = client.send({.url = "https://img.example.test/6"});
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(r->status, 200);  // 6 -> 7 -> 8 -> 9 -> 10: four redirects
  // Requests go to 1, 2, 3, 4 and 5. The reply to 5 would need a fifth redirect, so that 302
  // itself is the result, not an error.
  auto stopped = client.send({.url = "https://img.example.test/1"});
  ASSERT_TRUE(stopped);
  EXPECT_EQ(stopped->status, 302);
  EXPECT_EQ(server.requests().size(), 5u + 5u);
  for (const auto& req : server.requests()) EXPECT_FALSE(req.headers.count("referer"));
}

TEST_F(Guarded, NeverFollowsToPlainHttpOrAnAddress) {
  // Each target breaks one rule of the redirect check: the first its scheme, the second its host,
  // an IP literal.
  LoopbackServer server(pki_, [](const ServerRequest& r) {
    if (r.target == "/http") return ServerReply{.status = 301, .headers = {{"Location", "http://img.example.test/x"}}};
    return ServerReply{.status = 302, .headers = {{"Location", "https://127.0.0.1/x"}}};
  });
  auto client = *build_guarded_client(options(server));
  EXPECT_EQ(client.send({.url = "https://img.example.test/http"})->status, 301);
  EXPECT_EQ(client.send({.url = "https://img.example.test/ip"})->status, 302);
  EXPECT_EQ(server.requests().size(), 2u);
}

TEST_F(Guarded, APrivateAddressRefusesTheHost) {
  LoopbackServer server(pki_, [](const ServerRequest&) { return ServerReply{.status = 200}; });
  // The public address comes first, so a check of the first answer alone would let this host
  // through.
  auto client = *build_guarded_client(options(server, {"8.8.8.8", "192.168.1.1"}));
  auto r = client.send({.url = "https://img.example.test/a.png"});
  ASSERT_FALSE(r);
  // Searched for within the error text, so words around the refusal do not matter.
  EXPECT_NE(r.error().to_string().find("数据源地址必须可公开访问"), std::string::npos) << r.error().to_string();
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(Guarded, TheWholeRequestHasOneDeadline) {
  LoopbackServer server(pki_, [](const ServerRequest&) {
    return ServerReply{.status = 200, .body = std::string(200000, 'x'), .chunk = 10};
  });
  GuardOptions o = options(server);
  o.timeout = 300ms;
  auto client = *build_guarded_client(o);
  auto started = std::chrono::steady_clock::now();
  auto r = client.send({.url = "https://img.example.test/slow"});
  EXPECT_FALSE(r);
  // Ten times the deadline leaves room for a slow machine, yet stays well under the usual 12
  // seconds, so a client that ignored the shorter timeout could not pass by using that one.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
}

}  // namespace
}  // namespace raz::client::net
