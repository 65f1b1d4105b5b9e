// Local API access: the actions that manage web access, the local API
// server and the API keys with their folder scopes. The service does the
// work; these records only carry the request.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "protocol/codec.h"
#include "protocol/integration/field_kinds.h"

namespace raz::protocol::api {

// The scope of one API key.
namespace scope {
// Declares the access requests and their JSON tables. ApiAction is chosen by the "action" key, and
// the members of the chosen struct lie beside that key in the same object. One action,
// UpdateKeyScope, carries a second tagged variant, ApiScope, which has an object and a "type" key
// of its own. Alternatives based on UnitVariant have no fields and get no RecordDef here, while
// every other struct needs one. The variant order and the numbers in the two name tables must
// agree.
struct All : UnitVariant {};
struct Folders {
  // Plain strings, not FsPath, so the UTF-8 check made when an FsPath is written does not apply to
  // them.
  std::vector<std::string> paths;
};
}  // namespace scope
using ApiScope = std::variant<scope::All, scope::Folders>;

namespace action {
struct Status : UnitVariant {};
struct WebStart {
  std::optional<std::string> host;
  // The 16-bit type sets the accepted range: 65535 passes, while 65536 and -1 are refused with an
  // error naming "u16". Zero is accepted by the codec.
  std::optional<uint16_t> port;
};
struct WebStop : UnitVariant {};
struct WebCode : UnitVariant {};
struct WebRotateCode : UnitVariant {};
struct WebSetAccessCode {
  // The name is also the JSON key. The key must be given, so false is only the value before
  // reading.
  bool required = false;
};
struct WebSetExternalUrl {
  std::optional<std::string> url;
};
struct Start {
  std::optional<std::string> host;
  std::optional<uint16_t> port;
};
struct Stop : UnitVariant {};
struct Configure {
  std::string host;
  // Unlike in Start and WebStart, host and port are both required here; the zero is only a
  // starting value.
  uint16_t port = 0;
};
struct ListKeys : UnitVariant {};
struct CopyKey {
  std::optional<std::string> id;
};
struct CreateKey {
  std::string name;
};
struct CreateScopedKey {
  std::string name;
  // The folders are listed directly here, whereas UpdateKeyScope wraps them in an ApiScope.
  std::vector<std::string> paths;
};
struct UpdateKeyScope {
  std::string id;
  // A default-constructed variant holds its first alternative, so before reading this is
  // scope::All, the unrestricted-looking choice. Keep that in mind before reordering ApiScope or
  // making the key optional.
  ApiScope scope;
};
struct RevokeKey {
  std::string id;
};
struct Autostart {
  // Three states: unset, false and true. Code that uses it must tell unset from false.
  std::optional<bool> enabled;
};
}  // namespace action

using ApiAction =
    std::variant<action::Status, action::WebStart, action::WebStop, action::WebCode, action::WebRotateCode,
                 action::WebSetAccessCode, action::WebSetExternalUrl, action::Start, action::Stop, action::Configure,
                 action::ListKeys, action::CopyKey, action::CreateKey, action::CreateScopedKey, action::UpdateKeyScope,
                 action::RevokeKey, action::Autostart>;

}  // namespace raz::protocol::api

namespace raz::protocol {

template <>
struct RecordDef<api::scope::Folders> {
  // Of every record here only this one refuses keys it does not know.
  static constexpr bool deny_unknown = true;
  // The "type" tag stands in the same object as `paths`. read_internal passes the tag as the key
  // to skip, so refusing unknown keys does not have to cover it.
  static constexpr auto fields = std::tuple{required("paths", &api::scope::Folders::paths)};
};
template <>
struct TaggedDef<api::ApiScope> {
  static constexpr std::string_view name = "ApiScope";
  static constexpr Tagging tagging = Tagging::internal;
  // The key differs from the outer "action" tag. A full request reads
  // {"action":"update_key_scope","id":"k","scope":{"type":"folders","paths":["a"]}}.
  static constexpr std::string_view tag = "type";
  // The numbers follow the order of ApiScope: 0 is All and 1 is Folders.
  static constexpr std::array<Name<size_t>, 2> names{{{"all", 0}, {"folders", 1}}};
};

template <>
struct RecordDef<api::action::WebStart> {
  static constexpr auto fields =
      std::tuple{optional("host", &api::action::WebStart::host), optional("port", &api::action::WebStart::port)};
};
template <>
struct RecordDef<api::action::WebSetAccessCode> {
  static constexpr auto fields = std::tuple{required("required", &api::action::WebSetAccessCode::required)};
};
template <>
struct RecordDef<api::action::WebSetExternalUrl> {
  static constexpr auto fields = std::tuple{optional("url", &api::action::WebSetExternalUrl::url)};
};
template <>
struct RecordDef<api::action::Start> {
  // Both keys are optional, so {"action":"start"} alone is a complete request.
  static constexpr auto fields =
      std::tuple{optional("host", &api::action::Start::host), optional("port", &api::action::Start::port)};
};
template <>
struct RecordDef<api::action::Configure> {
  static constexpr auto fields =
      std::tuple{required("host", &api::action::Configure::host), required("port", &api::action::Configure::port)};
};
template <>
struct RecordDef<api::action::CopyKey> {
  static constexpr auto fields = std::tuple{optional("id", &api::action::CopyKey::id)};
};
template <>
struct RecordDef<api::action::CreateKey> {
  static constexpr auto fields = std::tuple{required("name", &api::action::CreateKey::name)};
};
template <>
struct RecordDef<api::action::CreateScopedKey> {
  static constexpr auto fields = std::tuple{required("name", &api::action::CreateScopedKey::name),
                                            required("paths", &api::action::CreateScopedKey::paths)};
};
template <>
struct RecordDef<api::action::UpdateKeyScope> {
  // The scope is required, so an update cannot fall back on the variant's default alternative.
  static constexpr auto fields = std::tuple{required("id", &api::action::UpdateKeyScope::id),
                                            required("scope", &api::action::UpdateKeyScope::scope)};
};
template <>
struct RecordDef<api::action::RevokeKey> {
  static constexpr auto fields = std::tuple{required("id", &api::action::RevokeKey::id)};
};
template <>
struct RecordDef<api::action::Autostart> {
  static constexpr auto fields = std::tuple{optional("enabled", &api::action::Autostart::enabled)};
};
template <>
struct TaggedDef<api::ApiAction> {
  static constexpr std::string_view name = "ApiAction";
  static constexpr Tagging tagging = Tagging::internal;
  // Each alternative is read from the object that holds this key, so no action record should have
  // a field called "action".
  static constexpr std::string_view tag = "action";
  // Each number is a position in ApiAction, from 0 for Status to 16 for Autostart, and must move
  // with it. With 17 names the table is just over the limit of 16, so index_of looks names up in
  // its map instead of scanning.
  static constexpr std::array<Name<size_t>, 17> names{{
      {"status", 0},
      {"web_start", 1},
      {"web_stop", 2},
      {"web_code", 3},
      {"web_rotate_code", 4},
      {"web_set_access_code", 5},
      {"web_set_external_url", 6},
      {"start", 7},
      {"stop", 8},
      {"configure", 9},
      {"list_keys", 10},
      {"copy_key", 11},
      {"create_key", 12},
      {"create_scoped_key", 13},
      {"update_key_scope", 14},
      {"revoke_key", 15},
      {"autostart", 16},
  }};
};

}  // namespace raz::protocol
