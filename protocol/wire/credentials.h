// The secret part of a tool server's configuration. `McpServer` only says
// that some exist (`has_credentials`); the values travel in the requests
// that save or test settings, and in the settings backup.
#pragma once

#include <map>
#include <string>

#include "protocol/codec.h"
#include "protocol/wire/secrets.h"

namespace raz::protocol {

struct McpCredentials {
  std::map<std::string, std::string> env;      // variable name -> value
  std::map<std::string, std::string> headers;  // header name -> value
  friend bool operator==(const McpCredentials&, const McpCredentials&) = default;
};

template <>
struct RecordDef<McpCredentials> {
  static constexpr std::string_view expecting = "struct McpCredentials";
  static constexpr auto fields = std::tuple{
      default_empty("env", &McpCredentials::env),
      default_empty("headers", &McpCredentials::headers),
  };
};

// Every value inside is a secret: a reading error names only the kind of
// the value it met.
template <>
struct Codec<McpCredentials> {
  static bool read(Element e, McpCredentials& out, ReadCtx& c) {
    return wire::read_guarded(
        e, c, [] { return wire::Redaction{.everything = true}; },
        [&](ReadCtx& s) { return RecordCodec<McpCredentials>::read(e, out, s); });
  }
  static void write(const McpCredentials& v, Writer& w) { RecordCodec<McpCredentials>::write(v, w); }
};

}  // namespace raz::protocol
