// Argument kinds of the settings commands beyond the dispatcher's own.
//
//   SecretKey<T>{"answerKey"}          a required payload value that is, or
//   OptionalSecretKey<T>{"mineruKey"}  may hold, a key, password, token or
//                                      credential; none when absent or null
//   SettingsArg{}                      the `settings` record with the
//                                      interface's own defaults
//
// A reason never quotes a secret: where a text under a secret's name (or,
// in an array form, where no name tells) fails to read, the reason keeps
// its kind and drops its characters ("invalid type: string, expected a
// map"). Every other value is described in full ("invalid type: integer
// `5`, expected a string"): a number or a flag is not a secret's text.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "protocol/codec.h"
#include "protocol/settings/settings.h"
#include "protocol/wire/secrets.h"
#include "src/dispatcher/arguments.h"
#include "src/settings/settings_value.h"

namespace raz::app::settings {

using dispatch::ArgResult;
using dispatch::Call;

// The value under `key`, none when the key is absent; fails on a bytes
// payload with the dispatcher's message.
ArgResult<std::optional<protocol::json::Element>> lookup(Call& call, std::string_view key);
ArgResult<protocol::json::Element> lookup_required(Call& call, std::string_view key);

// Reads `value` as T on the interface path, dropping from a failure's
// reason the characters of a text that may be a secret: any text when the
// argument itself is one (`answerKey`, `mcpCredentials`), else a text under
// a secret member or met through an array position.
template <class T>
ArgResult<T> read_secret_value(const Call& call, std::string_view key, protocol::json::Element value) {
  protocol::ReadCtx ctx(protocol::Style::parsed);
  T out{};
  const protocol::wire::Redaction redaction{.everything = protocol::wire::is_secret_key(key), .positional_from = 0};
  bool ok = protocol::wire::read_guarded(
      value, ctx, [&] { return redaction; },
      [&](protocol::ReadCtx& sub) { return protocol::read_element(value, out, sub); });
  if (!ok) return dispatch::reject(dispatch::msg::invalid_args(key, call.command(), ctx.message()));
  return out;
}

template <class T>
struct SecretKey {
  using value_type = T;
  std::string_view key;

  ArgResult<T> read(Call& call) const {
    auto value = lookup_required(call, key);
    if (!value) return dispatch::reject(std::move(value).error());
    return read_secret_value<T>(call, key, *value);
  }
};

template <class T>
struct OptionalSecretKey {
  using value_type = std::optional<T>;
  std::string_view key;

  ArgResult<std::optional<T>> read(Call& call) const {
    auto value = lookup(call, key);
    if (!value) return dispatch::reject(std::move(value).error());
    if (!*value || (*value)->is_null()) return std::optional<T>{};
    auto v = read_secret_value<T>(call, key, **value);
    if (!v) return dispatch::reject(std::move(v).error());
    return std::optional<T>(std::move(*v));
  }
};

// The whole configuration from the interface (read_settings_value).
struct SettingsArg {
  using value_type = protocol::Settings;
  std::string_view key = "settings";

  ArgResult<protocol::Settings> read(Call& call) const;
};

}  // namespace raz::app::settings
