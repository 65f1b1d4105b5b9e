// The guarded client: direct connections only to hosts whose every address
// is public (`resolve_public`), redirects followed by hand and only when
// `redirect_https_only` allows, no Referer, and 12 seconds for the whole
// request, redirects and body included.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "base/error.h"
#include "client/network/http_client.h"
#include "client/public_http/public_http.h"

namespace raz::client::net {

inline constexpr std::chrono::milliseconds kGuardedTimeout{12'000};

struct GuardOptions {
  HostLookup lookup = system_lookup;
  std::chrono::milliseconds timeout = kGuardedTimeout;
#ifdef RAZ_TEST_SEAMS
  // Test builds only: trust this CA and connect to loopback servers.
  std::string ca_file;
  std::vector<std::string> connect_to;
#endif
};

class GuardedClient {
 public:
  explicit GuardedClient(GuardOptions options) : options_(std::move(options)) {}
  // Blocking. A redirect that is not followed comes back as the response.
  base::Result<Response> send(Request request) const;

 private:
  GuardOptions options_;
};

base::Result<GuardedClient> build_guarded_client(GuardOptions options = {});

// `location` resolved against `base` by the URL parser.
base::Result<std::string> resolve_reference(std::string_view base, std::string_view location);

}  // namespace raz::client::net
