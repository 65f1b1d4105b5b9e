#include "client/public_http/guarded_client.h"

#include "client/network/curl_lazy.h"

namespace raz::client::net {
namespace {

constexpr std::string_view kTimedOut = "operation timed out";

}  // namespace

base::Result<std::string> resolve_reference(std::string_view base, std::string_view location) {
  auto loaded = curl();
  if (!loaded) return base::fail(std::move(loaded).error());
  const Curl& c = **loaded;
  CurlUrl u(c);
  if (!u.h) return base::fail("out of memory");
  std::string b(base), l(location);
  CURLUcode rc = c.url_set(u.h, CURLUPART_URL, b.c_str(), 0);
  if (rc == CURLUE_OK) rc = c.url_set(u.h, CURLUPART_URL, l.c_str(), 0);
  char* out = nullptr;
  if (rc == CURLUE_OK) rc = c.url_get(u.h, CURLUPART_URL, &out, 0);
  if (rc != CURLUE_OK) return base::fail(c.url_strerror(rc));
  std::string text(out);
  c.free(out);
  return text;
}

base::Result<Response> GuardedClient::send(Request request) const {
  auto deadline = std::chrono::steady_clock::now() + options_.timeout;
  std::vector<std::string> visited = {request.url};
  while (true) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return base::fail(std::string(kTimedOut));
    ClientOptions o;
    o.connect_timeout = left;
    o.total_timeout = left;
    // No proxy of any kind: every connection is direct.
    HostLookup lookup = options_.lookup;
    o.resolve = [lookup](std::string_view host) { return resolve_public(host, lookup); };
#ifdef RAZ_TEST_SEAMS
    o.ca_file = options_.ca_file;
    o.connect_to = options_.connect_to;
#endif
    HttpClient client(std::move(o));
    Request hop = request;
    auto response = RAZ_TRY(client.send(std::move(hop)));
    bool redirect = response.status == 301 || response.status == 302 || response.status == 303 ||
                    response.status == 307 || response.status == 308;
    auto location = response.header("location");
    if (!redirect || !location) return response;
    auto target = resolve_reference(request.url, *location);
    if (!target || redirect_https_only(*target, visited) == Redirect::stop) return response;
    visited.push_back(*target);
    request.url = *target;
    if (response.status != 307 && response.status != 308) {
      request.method = "GET";
      request.body.clear();
    }
  }
}

base::Result<GuardedClient> build_guarded_client(GuardOptions options) {
  if (!options.lookup) return base::fail("no host-name resolver");
  return GuardedClient(std::move(options));
}

}  // namespace raz::client::net
