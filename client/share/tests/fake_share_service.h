// A fake share service on loopback HTTPS, speaking the share protocol:
// POST /share stores a multipart upload under a new code, GET /share?code=
// hands out the download information with a signed request for
// /shares/<code>/package.zip, that path serves the package, and DELETE
// /share cancels. Both the share host and the bucket host reach it through
// the client's connect-to seam. A test can replace any answer.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "client/network/http_client.h"
#include "client/network/testing/tls_fixture.h"
#include "client/share/container.h"
#include "client/share/service.h"

namespace raz::client::share::testing {

class FakeShareService {
 public:
  struct Stored {
    std::string request_id;
    std::string name;
    std::string request_key;
    std::string encryption_key;
    std::string package;
  };

  FakeShareService()
      : pki_(net::testing::TestPki::make({default_endpoints().api_host, default_endpoints().download_hosts[0]})),
        server_(&pki_, [this](const net::testing::ServerRequest& r) { return answer(r); }) {}

  // A client that reaches this service for the build's share hosts.
  net::ClientOptions options() const {
    net::ClientOptions o;
    o.connect_timeout = std::chrono::seconds(3);
    o.total_timeout = std::chrono::seconds(10);
    o.ca_file = pki_.ca_file.string();
    o.connect_to = connect_to();
    return o;
  }
  std::vector<std::string> connect_to() const {
    std::vector<std::string> out;
    for (const auto& host : {default_endpoints().api_host, default_endpoints().download_hosts[0]})
      out.push_back(host + ":443:127.0.0.1:" + std::to_string(server_.port()));
    return out;
  }
  std::string ca_file() const { return pki_.ca_file.string(); }
  net::HttpClient client() const { return net::HttpClient(options()); }
  ClientFactory factory() const {
    return [this]() -> base::Result<std::shared_ptr<net::HttpClient>> {
      return std::make_shared<net::HttpClient>(options());
    };
  }

  // Replaces the answer to every request for which it gives one.
  void override_with(std::function<std::optional<net::testing::ServerReply>(const net::testing::ServerRequest&)> f) {
    std::lock_guard lock(mutex_);
    override_ = std::move(f);
  }
  // Changes the download information before it is sent.
  void edit_info(std::function<void(std::string& json)> f) {
    std::lock_guard lock(mutex_);
    edit_info_ = std::move(f);
  }

  std::map<std::string, Stored> stored() const {
    std::lock_guard lock(mutex_);
    return stored_;
  }
  std::vector<net::testing::ServerRequest> requests() const { return server_.requests(); }
  std::string expires_at = "2999-01-01T00:00:00Z";

 private:
  net::testing::ServerReply answer(const net::testing::ServerRequest& r);

  net::testing::TestPki pki_;
  mutable std::mutex mutex_;
  std::map<std::string, Stored> stored_;
  int next_ = 0;
  std::function<std::optional<net::testing::ServerReply>(const net::testing::ServerRequest&)> override_;
  std::function<void(std::string&)> edit_info_;
  net::testing::LoopbackServer server_;
};

}  // namespace raz::client::share::testing
