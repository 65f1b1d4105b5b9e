#include "src/settings/settings_value.h"

#include "protocol/wire/secrets.h"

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

base::expected<protocol::Settings, std::string> read_settings_value(protocol::json::Element value) {
  protocol::ReadCtx ctx(protocol::Style::parsed);
  protocol::Settings out;
  bool ok = protocol::wire::read_guarded(
      // The record holds no secret of its own at its top level: the proxy
      // password and the models' headers lie one record further down.
      value, ctx, [] { return protocol::wire::Redaction{.positional_from = 1}; },
      [&](protocol::ReadCtx& sub) { return protocol::read_element(value, out, sub); });
  if (!ok) return base::unexpected<std::string>(ctx.message());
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

}  // namespace raz::app::settings
