#include "client/public_http/public_http.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "client/public_http/url_parts.h"

namespace raz::client::net {

bool is_public_ip(const std::array<std::uint8_t, 4>& ip) {
  unsigned a = ip[0], b = ip[1], c = ip[2];
  if (a == 0 || a == 10 || a == 127 || a >= 224) return false;
  if (a == 100 && b >= 64 && b <= 127) return false;
  if (a == 169 && b == 254) return false;
  if (a == 172 && b >= 16 && b <= 31) return false;
  if (a == 192 && (b == 168 || (b == 0 && c == 0) || (b == 0 && c == 2))) return false;
  if (a == 198 && (b == 18 || b == 19 || (b == 51 && c == 100))) return false;
  if (a == 203 && b == 0 && c == 113) return false;
  return true;
}

bool is_public_ip(const std::array<std::uint8_t, 16>& ip) {
  bool mapped = ip[10] == 0xFF && ip[11] == 0xFF;
  for (int i = 0; i < 10 && mapped; ++i) mapped = ip[i] == 0;
  if (mapped) return is_public_ip(std::array<std::uint8_t, 4>{ip[12], ip[13], ip[14], ip[15]});
  bool documentation = ip[0] == 0x20 && ip[1] == 0x01 && ip[2] == 0x0D && ip[3] == 0xB8;
  return (ip[0] & 0xE0) == 0x20 && !documentation;
}

bool is_public_ip(std::string_view numeric) {
  std::string text(numeric);
  std::array<std::uint8_t, 4> v4{};
  std::array<std::uint8_t, 16> v6{};
  if (inet_pton(AF_INET, text.c_str(), v4.data()) == 1) return is_public_ip(v4);
  if (inet_pton(AF_INET6, text.c_str(), v6.data()) == 1) return is_public_ip(v6);
  return false;
}

base::Result<std::vector<std::string>> system_lookup(std::string_view host) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  std::string name(host);
  int rc = ::getaddrinfo(name.c_str(), "0", &hints, &found);
  if (rc != 0) return base::fail(rc == EAI_SYSTEM ? std::string(std::strerror(errno)) : std::string(gai_strerror(rc)));
  std::vector<std::string> out;
  for (addrinfo* ai = found; ai; ai = ai->ai_next) {
    char text[INET6_ADDRSTRLEN] = {};
    if (ai->ai_family == AF_INET)
      inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(ai->ai_addr)->sin_addr, text, sizeof text);
    else if (ai->ai_family == AF_INET6)
      inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(ai->ai_addr)->sin6_addr, text, sizeof text);
    else continue;
    out.emplace_back(text);
  }
  ::freeaddrinfo(found);
  return out;
}

base::Result<std::vector<std::string>> resolve_public(std::string_view host, const HostLookup& lookup) {
  auto addresses = RAZ_TRY(lookup(host));
  if (addresses.empty()) return base::fail(std::string(kNotPublic));
  for (const auto& a : addresses)
    if (!is_public_ip(a)) return base::fail(std::string(kNotPublic));
  return addresses;
}

Redirect redirect_https_only(std::string_view target, const std::vector<std::string>& visited) {
  if (visited.size() > 4) return Redirect::stop;
  return is_plain_https_url(target) ? Redirect::follow : Redirect::stop;
}

bool is_plain_https_url(std::string_view url) {
  auto parts = parse_url_parts(url);
  if (!parts) return false;
  return parts->scheme == "https" && !parts->host.empty() && !is_ip_literal(parts->host) && !parts->port &&
         !parts->has_credentials;
}

}  // namespace raz::client::net
