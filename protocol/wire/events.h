// What the service pushes while it works: an `EventEnvelope` holding one
// `ServiceEvent` and the request it belongs to. The desktop forwards each
// event to the interface windows under its name, with the payload records
// written exactly as here.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "protocol/codec.h"
#include "protocol/results/evidence.h"

namespace raz::protocol {

// Progress of indexing one path.
struct IndexEvent {
  std::string path;
  uint64_t count = 0;
  uint64_t total = 0;
  std::optional<std::string> stage;  // never written as null
};

// Progress of a running query: streamed text, reasoning, tool calls and
// evidence as they arrive.
struct Progress {
  bool replace = false;  // goes with `delta`
  std::string id;        // the query's
  std::string stage;
  std::optional<std::string> delta;
  std::optional<std::string> reasoning_delta;
  std::optional<ReasoningBlock> reasoning_block;
  uint64_t count = 0;
  std::optional<ToolProgress> tool;
  std::vector<Candidate> evidence;  // left out when empty
};

// Progress of a `fold_document` request, named by the id it was given.
struct FoldProgress {
  std::string id;
  std::string stage;
  uint8_t percent = 0;
};

// The service asks whether a tool may be called; the answer is the
// operation `resolve_tool_approval` with the same id.
struct ToolApproval {
  std::string id;
  std::string query_id;
  std::string server_name;
  std::string tool_name;
  RawJson arguments;  // required, although null is a value
};

namespace event {

template <size_t Position, class T>
struct Payload {
  static constexpr bool newtype = true;
  T value;
};

using ServiceDisconnected = Payload<0, std::string>;
struct DataChanged : UnitVariant {};
struct SettingsChanged : UnitVariant {};
struct HistoryChanged : UnitVariant {};
using IndexProgress = Payload<4, IndexEvent>;
using AppError = Payload<5, std::string>;
using QueryProgress = Payload<6, Progress>;
using DocumentFoldProgress = Payload<7, FoldProgress>;
using ToolApproval = Payload<8, protocol::ToolApproval>;

}  // namespace event

using ServiceEvent = std::variant<event::ServiceDisconnected, event::DataChanged, event::SettingsChanged,
                                  event::HistoryChanged, event::IndexProgress, event::AppError, event::QueryProgress,
                                  event::DocumentFoldProgress, event::ToolApproval>;

struct EventEnvelope {
  std::optional<std::string> request_id;  // none: the event belongs to no request
  ServiceEvent event;
};

// The event's wire name ("query-progress"), under which it is also
// forwarded to the interface.
std::string_view event_name(const ServiceEvent& e);

template <>
struct RecordDef<IndexEvent> {
  static constexpr std::string_view expecting = "struct IndexEvent";
  static constexpr auto fields = std::tuple{
      required("path", &IndexEvent::path),
      required("count", &IndexEvent::count),
      required("total", &IndexEvent::total),
      default_none("stage", &IndexEvent::stage).omit_if_unset(),
  };
};

template <>
struct RecordDef<Progress> {
  static constexpr std::string_view expecting = "struct Progress";
  static constexpr auto fields = std::tuple{
      required("replace", &Progress::replace),
      required("id", &Progress::id),
      required("stage", &Progress::stage),
      optional("delta", &Progress::delta),
      optional("reasoning_delta", &Progress::reasoning_delta),
      optional("reasoning_block", &Progress::reasoning_block),
      required("count", &Progress::count),
      optional("tool", &Progress::tool),
      default_empty("evidence", &Progress::evidence).omit_if_empty(),
  };
};

template <>
struct RecordDef<FoldProgress> {
  static constexpr std::string_view expecting = "struct FoldProgress";
  static constexpr auto fields = std::tuple{
      required("id", &FoldProgress::id),
      required("stage", &FoldProgress::stage),
      required("percent", &FoldProgress::percent),
  };
};

template <>
struct RecordDef<ToolApproval> {
  static constexpr std::string_view expecting = "struct ToolApproval";
  static constexpr auto fields = std::tuple{
      required("id", &ToolApproval::id),
      required("query_id", &ToolApproval::query_id),
      required("server_name", &ToolApproval::server_name),
      required("tool_name", &ToolApproval::tool_name),
      required("arguments", &ToolApproval::arguments),
  };
};

template <>
struct TaggedDef<ServiceEvent> {
  static constexpr std::string_view name = "ServiceEvent";
  static constexpr Tagging tagging = Tagging::adjacent;
  static constexpr std::string_view tag = "event";
  static constexpr std::string_view content = "payload";
  static constexpr std::array<Name<size_t>, 9> names{{
      {"service-disconnected", 0},
      {"data-changed", 1},
      {"settings-changed", 2},
      {"history-changed", 3},
      {"index-progress", 4},
      {"app-error", 5},
      {"query-progress", 6},
      {"document-fold-progress", 7},
      {"tool-approval", 8},
  }};
};

// The wire name of one kind of event, from the table above:
// event_name_of<event::DataChanged> is "data-changed".
template <class E>
inline constexpr std::string_view event_name_of = [] {
  constexpr size_t index = []<size_t... I>(std::index_sequence<I...>) {
    size_t found = sizeof...(I);
    ((found = std::is_same_v<E, std::variant_alternative_t<I, ServiceEvent>> ? I : found), ...);
    return found;
  }
  (std::make_index_sequence<std::variant_size_v<ServiceEvent>>{});
  static_assert(index < std::variant_size_v<ServiceEvent>, "not a kind of ServiceEvent");
  for (const auto& n : TaggedDef<ServiceEvent>::names)
    if (n.written && n.value == index) return n.name;
  return std::string_view{};
}();

template <>
struct RecordDef<EventEnvelope> {
  static constexpr std::string_view expecting = "struct EventEnvelope";
  static constexpr auto fields = std::tuple{
      optional("request_id", &EventEnvelope::request_id),
      required("event", &EventEnvelope::event),
  };
};

// Built once, in events.cpp, for every family that carries events.
template <>
struct Codec<ServiceEvent> {
  static bool read(Element e, ServiceEvent& out, ReadCtx& c);
  static void write(const ServiceEvent& v, Writer& w);
};
template <>
struct Codec<EventEnvelope> {
  static bool read(Element e, EventEnvelope& out, ReadCtx& c);
  static void write(const EventEnvelope& v, Writer& w);
};

}  // namespace raz::protocol
