// The public-address guard for images fetched from addresses written in
// documents: only hosts whose every address is public, plain https
// redirects only and only a few, no proxy, 12 seconds for the whole
// request.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace raz::client::net {

inline constexpr std::string_view kNotPublic = "数据源地址必须可公开访问";

// Not public: this network, private, shared, loopback, link-local,
// protocol assignments, documentation, benchmarking, multicast and above;
// for IPv6 everything outside 2000::/3 and the documentation block, an
// IPv4-mapped address judged as its IPv4 address.
bool is_public_ip(const std::array<std::uint8_t, 4>& v4);
bool is_public_ip(const std::array<std::uint8_t, 16>& v6);
// Numeric text of either family; anything else is not public.
bool is_public_ip(std::string_view numeric);

// The system resolver's addresses as numeric text, in its order.
using HostLookup = std::function<base::Result<std::vector<std::string>>(std::string_view host)>;
base::Result<std::vector<std::string>> system_lookup(std::string_view host);

// The resolver of the guarded client: the lookup's error as it is; no
// address, or any address that is not public, refuses the host.
base::Result<std::vector<std::string>> resolve_public(std::string_view host, const HostLookup& lookup = system_lookup);

enum class Redirect { follow, stop };
// `visited` holds every URL requested so far, the first one included.
Redirect redirect_https_only(std::string_view target, const std::vector<std::string>& visited);

// https, a domain name (no IP literal), no port but the default, no user
// name or password.
bool is_plain_https_url(std::string_view url);

}  // namespace raz::client::net
