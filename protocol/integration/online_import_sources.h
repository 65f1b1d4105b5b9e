// What an online import reads and how often: a saved import source, the
// platform connection it uses, its refresh schedule, and for the generic
// web API platform the request template and how records are taken from the
// reply. No secret is ever part of these records; the actions that need
// one carry it beside them.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "protocol/codec.h"

namespace raz::protocol::online_import {

enum class Platform { feishu, lark, notion, yuque, github, gitlab, dingtalk, ima, rss, apify, api };
enum class Schedule { manual, half_hourly, hourly, every_six_hours, every_twelve_hours, daily };
enum class HttpMethod { get, post };

// One query parameter or header. A list of them is not a map: order and
// repeated names are kept.
struct NameValue {
  std::string name;
  std::string value;
};

struct Connection {
  Platform platform = Platform::feishu;
  bool drive = false;
  bool user_access = false;
  std::string app_id;
  std::string address;
};

struct ApiRequest {
  HttpMethod method = HttpMethod::get;
  std::string url;
  std::vector<NameValue> query;
  std::vector<NameValue> headers;
  // The name of the header that carries the user's secret, never the secret.
  std::string secret_header;
  std::optional<std::string> body;
  bool allow_lan = false;
};

// An optional clean-up of each record by a model.
struct ApiCleanup {
  std::string model;
  std::string prompt;
};

struct ApiConfig {
  ApiRequest request;
  std::string records_path;
  std::vector<std::string> fields;
  std::optional<std::string> dedup_field;
  std::optional<ApiCleanup> cleanup;
};

// A saved import source.
struct Source {
  std::string id;
  std::string name;
  Connection connection;
  std::vector<std::string> resources;
  std::string directory;
  Schedule schedule = Schedule::manual;
  std::string daily_time;
  bool paused = false;
  std::optional<ApiConfig> api;
};

}  // namespace raz::protocol::online_import

namespace raz::protocol {

template <>
struct EnumDef<online_import::Platform> {
  using P = online_import::Platform;
  static constexpr std::array<Name<P>, 11> names{{
      {"feishu", P::feishu},
      {"lark", P::lark},
      {"notion", P::notion},
      {"yuque", P::yuque},
      {"github", P::github},
      {"gitlab", P::gitlab},
      {"dingtalk", P::dingtalk},
      {"ima", P::ima},
      {"rss", P::rss},
      {"apify", P::apify},
      {"api", P::api},
  }};
};
template <>
struct EnumDef<online_import::Schedule> {
  using S = online_import::Schedule;
  static constexpr std::array<Name<S>, 6> names{{
      {"manual", S::manual},
      {"half_hourly", S::half_hourly},
      {"hourly", S::hourly},
      {"every_six_hours", S::every_six_hours},
      {"every_twelve_hours", S::every_twelve_hours},
      {"daily", S::daily},
  }};
};
template <>
struct EnumDef<online_import::HttpMethod> {
  using M = online_import::HttpMethod;
  static constexpr std::array<Name<M>, 2> names{{{"GET", M::get}, {"POST", M::post}}};
};

// A name/value pair travels as a JSON array of exactly two texts.
template <>
struct Codec<online_import::NameValue> {
  static constexpr std::string_view kTuple = "a tuple of size 2";

  static bool read(Element e, online_import::NameValue& out, ReadCtx& c) {
    simdjson::dom::array arr;
    if (e.get_array().get(arr)) return fail_type(c, e, kTuple);
    size_t n = arr.size();
    auto it = arr.begin();
    std::string* parts[2] = {&out.name, &out.value};
    for (uint32_t i = 0; i < 2; ++i, ++it) {
      if (i >= n) return c.fail(msg::invalid_length(i, kTuple), true);
      c.push(i);
      if (!Codec<std::string>::read(*it, *parts[i], c)) return false;
      c.pop();
    }
    if (n > 2) return fail_surplus(c, n, 2);
    return true;
  }
  static void write(const online_import::NameValue& v, Writer& w) {
    w.begin_array();
    w.string(v.name);
    w.string(v.value);
    w.end_array();
  }
};

template <>
struct RecordDef<online_import::Connection> {
  using C = online_import::Connection;
  static constexpr std::string_view expecting = "struct Connection";
  static constexpr auto fields = std::tuple{
      required("platform", &C::platform),
      required("drive", &C::drive),
      default_empty("user_access", &C::user_access),
      required("app_id", &C::app_id),
      required("address", &C::address),
  };
};
template <>
struct RecordDef<online_import::ApiRequest> {
  using R = online_import::ApiRequest;
  static constexpr std::string_view expecting = "struct ApiRequest";
  static constexpr auto fields = std::tuple{
      required("method", &R::method),
      required("url", &R::url),
      required("query", &R::query),
      required("headers", &R::headers),
      required("secret_header", &R::secret_header),
      optional("body", &R::body),
      required("allow_lan", &R::allow_lan),
  };
};
template <>
struct RecordDef<online_import::ApiCleanup> {
  using C = online_import::ApiCleanup;
  static constexpr std::string_view expecting = "struct ApiCleanup";
  static constexpr auto fields = std::tuple{required("model", &C::model), required("prompt", &C::prompt)};
};
template <>
struct RecordDef<online_import::ApiConfig> {
  using A = online_import::ApiConfig;
  static constexpr std::string_view expecting = "struct ApiConfig";
  static constexpr auto fields = std::tuple{
      required("request", &A::request), required("records_path", &A::records_path),
      required("fields", &A::fields),   optional("dedup_field", &A::dedup_field),
      optional("cleanup", &A::cleanup),
  };
};
template <>
struct RecordDef<online_import::Source> {
  using S = online_import::Source;
  static constexpr std::string_view expecting = "struct Source";
  static constexpr auto fields = std::tuple{
      required("id", &S::id),
      required("name", &S::name),
      required("connection", &S::connection),
      required("resources", &S::resources),
      required("directory", &S::directory),
      required("schedule", &S::schedule),
      required("daily_time", &S::daily_time),
      required("paused", &S::paused),
      default_none("api", &S::api).omit_if_unset(),
  };
};

}  // namespace raz::protocol
