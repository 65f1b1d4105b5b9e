#include "src/settings/arguments.h"

#include <utility>

namespace raz::app::settings {

namespace {

// Where the two choices stand in the array form of the record (0-based).
constexpr size_t kConversionStoragePosition = 12;
constexpr size_t kRetrievalVersionPosition = 13;

bool has_member(simdjson::dom::object object, std::string_view key) {
  for (auto m : object)
    if (m.key == key) return true;
  return false;
}

}  // namespace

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

ArgResult<protocol::Settings> read_settings_value(protocol::json::Element value) {
  protocol::ReadCtx ctx(protocol::Style::parsed);
  protocol::Settings out;
  bool ok = protocol::wire::read_guarded(
      value, ctx, [] { return protocol::wire::Redaction{.everything = true}; },
      [&](protocol::ReadCtx& sub) { return protocol::read_element(value, out, sub); });
  if (!ok) return dispatch::reject(ctx.message());
  bool storage_given = false, version_given = false;
  if (value.type() == protocol::ElementType::OBJECT) {
    auto object = protocol::wire::json_object(value);
    storage_given = has_member(object, "conversion_storage");
    version_given = has_member(object, "retrieval_version");
  } else {
    size_t n = protocol::wire::json_array(value).size();
    storage_given = n > kConversionStoragePosition;
    version_given = n > kRetrievalVersionPosition;
  }
  if (!storage_given) out.conversion_storage = protocol::conversion_storage::Library{};
  if (!version_given) out.retrieval_version = 0;
  return out;
}

ArgResult<protocol::Settings> SettingsArg::read(Call& call) const {
  auto value = lookup_required(call, key);
  if (!value) return dispatch::reject(std::move(value).error());
  auto settings = read_settings_value(*value);
  if (!settings) return dispatch::reject(dispatch::msg::invalid_args(key, call.command(), settings.error()));
  return settings;
}

}  // namespace raz::app::settings
