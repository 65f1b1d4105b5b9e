#include "src/settings/arguments.h"

#include <utility>

namespace raz::app::settings {

ArgResult<std::optional<protocol::json::Element>> lookup(Call& call, std::string_view key) {
  if (call.bytes_payload()) {
    return dispatch::reject(
        dispatch::msg::invalid_args(key, call.command(), dispatch::msg::bytes_payload(call.command(), key)));
  }
  return call.member(key);
}

ArgResult<protocol::json::Element> lookup_required(Call& call, std::string_view key) {
  auto value = lookup(call, key);
  if (!value) return dispatch::reject(std::move(value).error());
  if (!*value) {
    return dispatch::reject(
        dispatch::msg::invalid_args(key, call.command(), dispatch::msg::missing_key(call.command(), key)));
  }
  return **value;
}

ArgResult<protocol::Settings> SettingsArg::read(Call& call) const {
  auto value = lookup_required(call, key);
  if (!value) return dispatch::reject(std::move(value).error());
  auto settings = read_settings_value(*value);
  if (!settings) return dispatch::reject(dispatch::msg::invalid_args(key, call.command(), settings.error()));
  return settings;
}

}  // namespace raz::app::settings
