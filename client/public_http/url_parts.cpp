/*
 * Splits a URL into the fields that checks compare, and tells whether a host is really an address.
 * The text is loaded into one libcurl URL handle, then read back piece by piece, with scheme and
 * host lowered. The scheme has to be read before the port, since it decides which port is the
 * default. The literal test needs no handle and expects a host already in lower case.
 */
#include "client/public_http/url_parts.h"

#include <arpa/inet.h>

#include <cctype>
#include <memory>

#include "client/network/curl_lazy.h"

namespace raz::client::net {
namespace {

// Gives none for a missing piece and for any other failure alike. libcurl allocates the text, so
// it is copied and then released with libcurl's own free.
std::optional<std::string> part(const CurlUrl& u, CURLUPart which, unsigned flags = 0) {
  char* value = nullptr;
  if (u.curl->url_get(u.h, which, &value, flags) != CURLUE_OK || !value) return std::nullopt;
  std::string out(value);
  u.curl->free(value);
  return out;
}

// ASCII only, so the result does not depend on the locale.
void lower(std::string& s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
}

}  // namespace

base::Result<UrlParts> parse_url_parts(std::string_view text) {
  // The parser takes a C string and would stop at the NUL, judging a shorter URL than the caller
  // holds.
  if (text.find('\0') != std::string_view::npos) return base::fail("malformed URL");
  auto loaded = curl();
  if (!loaded) return base::fail(std::move(loaded).error());
  const Curl& c = **loaded;
  CurlUrl url(c);
  if (!url.h) return base::fail("out of memory");
  std::string owned(text);
  CURLUcode rc = c.url_set(url.h, CURLUPART_URL, owned.c_str(), 0);
  if (rc != CURLUE_OK) return base::fail(c.url_strerror(rc));
  UrlParts out;
  out.scheme = part(url, CURLUPART_SCHEME).value_or("");
  lower(out.scheme);
  auto host = part(url, CURLUPART_HOST);
  if (!host || host->empty()) return base::fail("no host");
  out.host = *host;
  lower(out.host);
  out.has_credentials = part(url, CURLUPART_USER).has_value() || part(url, CURLUPART_PASSWORD).has_value() ||
                        part(url, CURLUPART_OPTIONS).has_value();
  // Without a default-port flag only a written port is returned. For https, 443 becomes none,
  // while 80 or 8443 is kept.
  if (auto port = part(url, CURLUPART_PORT)) {
    unsigned long value = std::stoul(*port);
    bool is_default = (out.scheme == "https" && value == 443) || (out.scheme == "http" && value == 80);
    if (!is_default) out.port = static_cast<std::uint16_t>(value);
  }
  out.path = part(url, CURLUPART_PATH).value_or("/");
  // Checked on the text itself: an empty query or fragment still counts.
  out.has_query = text.find('?') != std::string_view::npos;
  out.has_fragment = text.find('#') != std::string_view::npos;
  out.url = part(url, CURLUPART_URL).value_or("");
  return out;
}

bool is_ip_literal(std::string_view host) {
  if (host.starts_with("[")) return true;
  std::string h(host);
  unsigned char buf[16];
  if (inet_pton(AF_INET, h.c_str(), buf) == 1 || inet_pton(AF_INET6, h.c_str(), buf) == 1) return true;
  // A last label that is a number (decimal, or hexadecimal after 0x) makes
  // the host an IPv4 address to URL parsers.
  if (!h.empty() && h.back() == '.') h.pop_back();
  // For "127.1" the last label is "1", all digits, so it is a literal; "a1.example" ends in
  // letters and is a name.
  auto dot = h.rfind('.');
  std::string_view last = dot == std::string::npos ? std::string_view(h) : std::string_view(h).substr(dot + 1);
  if (last.empty()) return false;
  if (last.starts_with("0x")) {
    for (char c : last.substr(2))
      if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    return true;
  }
  for (char c : last)
    if (c < '0' || c > '9') return false;
  return true;
}

}  // namespace raz::client::net
