// The model proxy record: how outgoing requests reach the network. It
// travels in one JSON form, `ModelProxyWire`, and every read settles an
// unset mode, so callers only ever see a `ModelProxySettings`.
#pragma once

#include <optional>
#include <string>

#include "protocol/codec.h"

namespace raz::protocol {

enum class ProxyMode {
  system,  // the operating system's proxy settings
  custom,  // the proxy given by url, username and password
  none,    // connect directly
};

// The JSON form, exactly as it travels.
struct ModelProxyWire {
  std::optional<ProxyMode> mode;  // unset: decided by normalize_model_proxy
  std::string url;
  std::string username;
  std::string bypass;
  bool has_password = false;
  std::optional<std::string> password;  // a password being handed on
  friend bool operator==(const ModelProxyWire&, const ModelProxyWire&) = default;
};

// The record as the system holds it.
struct ModelProxySettings {
  ProxyMode mode = ProxyMode::system;
  std::string url;
  std::string username;
  std::string bypass;
  std::optional<std::string> password;
  // The password kept in the service's credentials file, filled in by the
  // network layer; never read from JSON and never written.
  std::optional<std::string> stored_password;
  bool has_password = false;
  friend bool operator==(const ModelProxySettings&, const ModelProxySettings&) = default;
};

// Settles the mode: a mode that was given stays; without one, a url holding
// anything but white space means custom, otherwise system.
ModelProxySettings normalize_model_proxy(const ModelProxyWire& wire);

template <>
struct EnumDef<ProxyMode> {
  static constexpr std::array<Name<ProxyMode>, 3> names{{
      {"system", ProxyMode::system},
      {"custom", ProxyMode::custom},
      {"none", ProxyMode::none},
  }};
};

template <>
struct RecordDef<ModelProxyWire> {
  static constexpr std::string_view expecting = "struct ModelProxyWire";
  static constexpr auto fields = std::tuple{
      default_none("mode", &ModelProxyWire::mode),
      default_empty("url", &ModelProxyWire::url),
      default_empty("username", &ModelProxyWire::username),
      default_empty("bypass", &ModelProxyWire::bypass),
      default_empty("has_password", &ModelProxyWire::has_password),
      default_none("password", &ModelProxyWire::password).omit_if_unset(),
  };
};

// Reads the JSON form and normalises it; writes the held record in that form.
template <>
struct Codec<ModelProxySettings> {
  static bool read(Element e, ModelProxySettings& out, ReadCtx& c) {
    ModelProxyWire wire;
    if (!Codec<ModelProxyWire>::read(e, wire, c)) return false;
    out = normalize_model_proxy(wire);
    return true;
  }
  static void write(const ModelProxySettings& v, Writer& w) {
    Codec<ModelProxyWire>::write(ModelProxyWire{v.mode, v.url, v.username, v.bypass, v.has_password, v.password}, w);
  }
};

}  // namespace raz::protocol
