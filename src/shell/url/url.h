// Absolute URLs read by the WHATWG URL rules, far enough for the addresses
// the application hands to the user's browser or mail program: the scheme,
// special-scheme hosts (IDNA, IPv4, IPv6), ports, paths with dot segments,
// query and fragment, percent-encoding, and the normalised serialisation.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace raz::app {

struct Url {
  std::string scheme;  // lower case
  std::string href;    // the serialisation
  // The parts of the serialisation (percent-encoded as there).
  std::string username;
  std::string password;
  bool has_authority = false;
  std::string host;              // IPv6 in brackets
  std::optional<uint16_t> port;  // none when absent or the scheme's default
  std::string path;
  std::optional<std::string> query;
  std::optional<std::string> fragment;
};

// The serialisation of the parts (href after a change of the parts).
std::string serialize_url(const Url& url);
// `text` encoded by the userinfo percent-encode set, for a user name or
// password set into a URL.
std::string encode_userinfo(std::string_view text);

// Without a base. Failures carry the parser's message: "empty host",
// "invalid international domain name", "invalid port number", "invalid IPv4
// address", "invalid IPv6 address", "invalid domain character", "relative
// URL without a base", "URLs more than 4 GB are not supported".
base::Result<Url> parse_url(std::string_view text);

}  // namespace raz::app
