// Requests about the Apify scraping service: its store, the saved scraping
// connection, actors and their runs, and importing a run's results. They
// travel inside the online-import action "apify", beside the user's token.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "protocol/codec.h"
#include "protocol/integration/field_kinds.h"
#include "protocol/integration/online_import_sources.h"

namespace raz::protocol::online_import {

// Which fields of a result item give the imported document's parts.
struct ApifyMapping {
  std::optional<std::string> title;
  std::optional<std::string> url;
  std::optional<std::string> id;
  // The one list in the mapping: several item fields may together supply the content, while each
  // of the members above names at most one field.
  std::vector<std::string> content;
};

namespace apify {
struct Store {
  std::string search;
  uint64_t offset = 0;
};
// It has no members and so needs no RecordDef below; the action name alone is the whole request.
struct GetConnection : UnitVariant {};
struct SaveConnection {
  std::string name;
  std::string actor;
  std::string reference;
  // The actor's input stays raw JSON, so this record lays down no shape for it and a new kind of
  // input needs no change here.
  RawJson input;
  std::string directory;
  // The starting value is stated twice, here for objects built in C++ and in the RecordDef for an
  // absent key; change both together or the two will differ.
  Schedule schedule = Schedule::manual;
  std::string daily_time;
  bool paused = false;
};
struct RemoveConnection : UnitVariant {};
struct Describe {
  std::string actor;
};
struct Start {
  std::string actor;
  RawJson input;
};
struct Status {
  std::string run;
};
struct Cancel {
  std::string run;
};
struct Preview {
  std::string run;
};
struct Import {
  std::string run;
  std::string directory;
  uint64_t offset = 0;
  bool preset = false;
  ApifyMapping mapping;
};
}  // namespace apify

using ApifyAction =
    std::variant<apify::Store, apify::GetConnection, apify::SaveConnection, apify::RemoveConnection, apify::Describe,
                 apify::Start, apify::Status, apify::Cancel, apify::Preview, apify::Import>;

}  // namespace raz::protocol::online_import

namespace raz::protocol {

// Only "content" must be given. A mapping of {"content":["text"]} reads with title, url and id
// unset, which differs from naming a field with an empty text.
template <>
struct RecordDef<online_import::ApifyMapping> {
  using M = online_import::ApifyMapping;
  static constexpr std::string_view expecting = "struct ApifyMapping";
  static constexpr auto fields = std::tuple{
      optional("title", &M::title),
      optional("url", &M::url),
      optional("id", &M::id),
      required("content", &M::content),
  };
};

// The offset goes through UsizeCodec instead of the plain codec of its C++ type, as it does in
// Import; keep the two alike.
template <>
struct RecordDef<online_import::apify::Store> {
  using S = online_import::apify::Store;
  static constexpr auto fields =
      std::tuple{required("search", &S::search), required("offset", &S::offset).as<UsizeCodec>()};
};
template <>
struct RecordDef<online_import::apify::SaveConnection> {
  using S = online_import::apify::SaveConnection;
  static constexpr auto fields = std::tuple{
      required("name", &S::name),
      required("actor", &S::actor),
      required("reference", &S::reference),
      required("input", &S::input),
      required("directory", &S::directory),
      field_default(
          "schedule", &S::schedule, +[] { return online_import::Schedule::manual; }),
      default_empty("daily_time", &S::daily_time),
      default_empty("paused", &S::paused),
  };
};
template <>
struct RecordDef<online_import::apify::Describe> {
  static constexpr auto fields = std::tuple{required("actor", &online_import::apify::Describe::actor)};
};
template <>
struct RecordDef<online_import::apify::Start> {
  using S = online_import::apify::Start;
  static constexpr auto fields = std::tuple{required("actor", &S::actor), required("input", &S::input)};
};
// Status, Cancel and Preview share one shape, a single "run". Nothing but the action name tells
// them apart, so {"action":"status","run":"r1"} and {"action":"cancel","run":"r1"} differ only in
// the tag.
template <>
struct RecordDef<online_import::apify::Status> {
  static constexpr auto fields = std::tuple{required("run", &online_import::apify::Status::run)};
};
template <>
struct RecordDef<online_import::apify::Cancel> {
  static constexpr auto fields = std::tuple{required("run", &online_import::apify::Cancel::run)};
};
template <>
struct RecordDef<online_import::apify::Preview> {
  static constexpr auto fields = std::tuple{required("run", &online_import::apify::Preview::run)};
};
// Every key is required, so "mapping" must be sent even when preset is true, and it must itself
// hold a "content" list. The defaults in the struct serve C++ code that builds the request, not a
// sender who leaves keys out.
template <>
struct RecordDef<online_import::apify::Import> {
  using I = online_import::apify::Import;
  static constexpr auto fields = std::tuple{
      required("run", &I::run),
      required("directory", &I::directory),
      required("offset", &I::offset).as<UsizeCodec>(),
      required("preset", &I::preset),
      required("mapping", &I::mapping),
  };
};
// Each number is the position of an alternative in ApifyAction: "start" gives 5, which is
// apify::Start when counting from 0. Moving or inserting an alternative without renumbering would
// bind names to the wrong types. The tag "action" is also the tag of the enclosing online-import
// action; the two don't collide because this object sits under that action's "request" key.
template <>
struct TaggedDef<online_import::ApifyAction> {
  static constexpr std::string_view name = "ApifyAction";
  static constexpr Tagging tagging = Tagging::internal;
  static constexpr std::string_view tag = "action";
  static constexpr std::array<Name<size_t>, 10> names{{
      {"store", 0},
      {"get_connection", 1},
      {"save_connection", 2},
      {"remove_connection", 3},
      {"describe", 4},
      {"start", 5},
      {"status", 6},
      {"cancel", 7},
      {"preview", 8},
      {"import", 9},
  }};
};

}  // namespace raz::protocol
