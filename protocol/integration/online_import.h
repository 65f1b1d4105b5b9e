// The online-import action: the one request through which the interface
// drives online imports (platform logins, listing and browsing, API
// samples and previews, saved sources and their runs, and the Apify
// scraping service). The service performs every action.
//
// Several variants carry private values of the user ("token", "app_secret",
// "secret", "auth_session"); they live only inside the request that holds
// them.
#pragma once

#include <optional>
#include <string>
#include <variant>

#include "protocol/codec.h"
#include "protocol/integration/apify.h"
#include "protocol/integration/online_import_sources.h"

namespace raz::protocol::online_import {

namespace action {
struct Apify {
  std::string token;
  std::optional<std::string> connection;
  // A tagged variant nested in a tagged variant: the outer "action" is "apify", and the object
  // under "request" has an "action" of its own, such as
  // {"action":"apify","token":"...","request":{"action":"get_connection"}}.
  ApifyAction request;
};
struct AccountLogin {
  // Unset when the key is absent; the record picks no platform itself, so code that handles the
  // login must deal with the unset case.
  std::optional<Platform> platform;
  std::string app_id;
  std::string app_secret;
  bool drive = false;
};
// The session text identifies a login here and in CancelAccountLogin. The two have the same shape
// and differ only by action name.
struct AccountLoginStatus {
  std::string session;
};
struct CancelAccountLogin {
  std::string session;
};
struct List {
  Platform platform = Platform::feishu;
};
// Browsing takes the connection itself, not just the id of a saved source, so a connection can be
// browsed before anything is saved.
struct Browse {
  std::optional<std::string> id;
  Connection connection;
  // This and auth_session are independent: the record accepts both, either or neither, and doesn't
  // check that one fits the connection.
  std::optional<std::string> secret;
  std::optional<std::string> auth_session;
  std::optional<std::string> parent;
  std::optional<std::string> cursor;
};
struct ApiSample {
  std::optional<std::string> id;
  // The request names the header for the secret but never holds its value, which is why the secret
  // has a member of its own below.
  ApiRequest request;
  std::optional<std::string> secret;
};
// It carries a full ApiConfig and a reply, whereas ApiSample carries just the request. The rules
// for taking records can thus be tried on a reply already in hand.
struct ApiPreview {
  ApiConfig config;
  // The reply to take the records from, whatever JSON value it is.
  RawJson response;
};
struct Save {
  // The source has no place for private values, so they stay beside it in this request and don't
  // slip into whatever is kept of the source.
  Source source;
  std::optional<std::string> secret;
  std::optional<std::string> auth_session;
};
struct Run {
  std::string id;
  bool retry = false;
};
// This cancels by id. A login is cancelled by its session through CancelAccountLogin, and an Apify
// run by its "run" through apify::Cancel; the three are separate requests.
struct Cancel {
  std::string id;
};
struct Remove {
  std::string id;
};
struct History {
  std::string id;
};
}  // namespace action

using Action = std::variant<action::Apify, action::AccountLogin, action::AccountLoginStatus, action::CancelAccountLogin,
                            action::List, action::Browse, action::ApiSample, action::ApiPreview, action::Save,
                            action::Run, action::Cancel, action::Remove, action::History>;

}  // namespace raz::protocol::online_import

namespace raz::protocol {

template <>
struct RecordDef<online_import::action::Apify> {
  using A = online_import::action::Apify;
  // An array that ends before "connection" reads it as none.
  static constexpr auto fields = std::tuple{
      required("token", &A::token),
      default_none("connection", &A::connection),
      required("request", &A::request),
  };
};
// "platform" comes first and may be absent, while the other three keys are required; "drive" must
// be sent even when false.
template <>
struct RecordDef<online_import::action::AccountLogin> {
  using A = online_import::action::AccountLogin;
  static constexpr auto fields = std::tuple{
      default_none("platform", &A::platform),
      required("app_id", &A::app_id),
      required("app_secret", &A::app_secret),
      required("drive", &A::drive),
  };
};
template <>
struct RecordDef<online_import::action::AccountLoginStatus> {
  static constexpr auto fields = std::tuple{required("session", &online_import::action::AccountLoginStatus::session)};
};
template <>
struct RecordDef<online_import::action::CancelAccountLogin> {
  static constexpr auto fields = std::tuple{required("session", &online_import::action::CancelAccountLogin::session)};
};
template <>
struct RecordDef<online_import::action::List> {
  static constexpr auto fields = std::tuple{required("platform", &online_import::action::List::platform)};
};
// Only "connection" is required at this level. That object in turn needs its platform, drive,
// app_id and address, and just its "user_access" may be absent.
template <>
struct RecordDef<online_import::action::Browse> {
  using B = online_import::action::Browse;
  static constexpr auto fields = std::tuple{
      optional("id", &B::id),         required("connection", &B::connection),
      optional("secret", &B::secret), optional("auth_session", &B::auth_session),
      optional("parent", &B::parent), optional("cursor", &B::cursor),
  };
};
template <>
struct RecordDef<online_import::action::ApiSample> {
  using A = online_import::action::ApiSample;
  static constexpr auto fields = std::tuple{
      optional("id", &A::id),
      required("request", &A::request),
      optional("secret", &A::secret),
  };
};
template <>
struct RecordDef<online_import::action::ApiPreview> {
  using A = online_import::action::ApiPreview;
  static constexpr auto fields = std::tuple{required("config", &A::config), required("response", &A::response)};
};
// The two private values are optional, so a source can be saved without sending either; this
// record doesn't say what the service then does with one given earlier.
template <>
struct RecordDef<online_import::action::Save> {
  using S = online_import::action::Save;
  static constexpr auto fields = std::tuple{
      required("source", &S::source),
      optional("secret", &S::secret),
      optional("auth_session", &S::auth_session),
  };
};
// "retry" is required although the struct starts it at false, so an ordinary run sends
// "retry":false.
template <>
struct RecordDef<online_import::action::Run> {
  using R = online_import::action::Run;
  static constexpr auto fields = std::tuple{required("id", &R::id), required("retry", &R::retry)};
};
template <>
struct RecordDef<online_import::action::Cancel> {
  static constexpr auto fields = std::tuple{required("id", &online_import::action::Cancel::id)};
};
template <>
struct RecordDef<online_import::action::Remove> {
  static constexpr auto fields = std::tuple{required("id", &online_import::action::Remove::id)};
};
template <>
struct RecordDef<online_import::action::History> {
  static constexpr auto fields = std::tuple{required("id", &online_import::action::History::id)};
};
// Sixteen names cover thirteen alternatives, because positions 1, 2 and 3 each have two names.
// Reading "feishu_login" gives position 1, AccountLogin, and writing that value again produces
// "account_login", so a round trip may change the name. For each position exactly one name lacks
// the false mark, which leaves the writer a single choice; keep it so when adding an alias.
template <>
struct TaggedDef<online_import::Action> {
  static constexpr std::string_view name = "Action";
  static constexpr Tagging tagging = Tagging::internal;
  static constexpr std::string_view tag = "action";
  // The "feishu_*" names select the account-login variants too; they are
  // read, never written.
  static constexpr std::array<Name<size_t>, 16> names{{
      {"apify", 0},
      {"account_login", 1},
      {"feishu_login", 1, false},
      {"account_login_status", 2},
      {"feishu_login_status", 2, false},
      {"cancel_account_login", 3},
      {"cancel_feishu_login", 3, false},
      {"list", 4},
      {"browse", 5},
      {"api_sample", 6},
      {"api_preview", 7},
      {"save", 8},
      {"run", 9},
      {"cancel", 10},
      {"remove", 11},
      {"history", 12},
  }};
};

}  // namespace raz::protocol
