// Absolute URLs split by libcurl's own URL parser, the parser that also
// sends the requests, so that what is checked is what is fetched.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace raz::client::net {

struct UrlParts {
  std::string scheme;  // lower case
  std::string host;    // lower case; an IPv6 literal keeps its brackets
  bool has_credentials = false;
  std::optional<std::uint16_t> port;  // none when absent or the scheme's default
  std::string path;
  bool has_query = false;     // a "?" anywhere, even with nothing after it
  bool has_fragment = false;  // a "#" anywhere
  std::string url;            // the parser's serialisation
};

base::Result<UrlParts> parse_url_parts(std::string_view text);

// The host is an IPv4 or IPv6 literal (including the numeric forms that
// URL parsers read as IPv4, such as "127.1" or "0x7f000001").
bool is_ip_literal(std::string_view host);

}  // namespace raz::client::net
