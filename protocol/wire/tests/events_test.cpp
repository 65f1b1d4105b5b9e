// Service events: the envelope, the adjacently tagged event and its four
// payload records.
#include <gtest/gtest.h>

#include "protocol/wire/events.h"
#include "protocol/wire/tests/probe.h"

namespace raz::protocol::testing {
namespace {

// The order matters as much as the names: an index tag counts along this list, so 4 is
// index-progress and 9 is out of range, and the unknown-variant message lists the names in this
// order.
const std::vector<std::string> kEvents = {"service-disconnected", "data-changed",           "settings-changed",
                                          "history-changed",      "index-progress",         "app-error",
                                          "query-progress",       "document-fold-progress", "tool-approval"};

// Marks the expected text as a failure message, as opposed to JSON output.
std::string err(const std::string& message) { return "error: " + message; }

// Each kind of event is named by its type as on the wire, in order.
TEST(Events, NamesByKind) {
  // The alternative types of a variant can be reached just by compile-time index, so the lambda
  // takes the indexes as a pack and is called on the spot with 0 up to the variant's size.
  auto names = []<size_t... I>(std::index_sequence<I...>) {
    // The pack expands in index order, which puts the name of alternative 4 at position 4 of the
    // vector.
    return std::vector<std::string>{std::string(event_name_of<std::variant_alternative_t<I, ServiceEvent>>)...};
  }
  (std::make_index_sequence<std::variant_size_v<ServiceEvent>>{});
  // Compares length and order too: a new alternative without an entry in kEvents fails here, and
  // so do two swapped ones.
  EXPECT_EQ(names, kEvents);
}

// The event's tag and payload are separate members and may come in either order. Events without
// data accept a missing or null payload but refuse 1 and {}. An index tag works in the array form
// alone: [4, ...] is read, "event":4 is not.
TEST(Events, Envelope) {
  // An absent `request_id` is written as null, whereas an event without data gets no `payload`
  // member.
  const std::string changed = R"({"request_id":null,"event":{"event":"data-changed"}})";
  // Leaves out `stage`, which is not written when null, so this is also the form expected back.
  const std::string index = R"({"path":"a","count":1,"total":2})";
  // A payload met before its tag is not checked until the kind is known. That is why two integer
  // payloads for app-error report the duplicate and not the wrong type.
  check_cases({
      {"EventEnvelope", changed, "="},
      {"EventEnvelope", R"({"event":{"event":"data-changed"}})", changed},
      {"EventEnvelope", R"({"event":{"event":"settings-changed","payload":null}})",
       R"({"request_id":null,"event":{"event":"settings-changed"}})"},
      {"EventEnvelope", R"({"event":{"payload":"lost","event":"app-error"}})",
       R"({"request_id":null,"event":{"event":"app-error","payload":"lost"}})"},
      {"EventEnvelope", R"({"event":{"event":"app-error"}})", err("missing field `payload`")},
      {"EventEnvelope", R"({"request_id":"7"})", err("missing field `event`")},
      {"EventEnvelope", R"({"event":{"event":"history-changed","payload":1}})",
       err("invalid type: integer `1`, expected unit variant ServiceEvent::HistoryChanged")},
      {"EventEnvelope", R"({"event":{"event":"history-changed","payload":{}}})",
       err("invalid type: map, expected unit variant ServiceEvent::HistoryChanged")},
      {"EventEnvelope", R"({"event":{"event":4,"payload":{}}})",
       err("invalid type: integer `4`, expected string or map")},
      {"EventEnvelope", R"({"event":[4,)" + index + "]}",
       R"({"request_id":null,"event":{"event":"index-progress","payload":)" + index + "}}"},
      {"EventEnvelope", R"({"event":[9,null]})", err("invalid value: integer `9`, expected variant index 0 <= i < 9")},
      {"EventEnvelope", R"({"event":["data-changed"]})",
       err("invalid length 1, expected adjacently tagged enum ServiceEvent")},
      {"EventEnvelope", R"({"event":{"event":"ping"}})", unknown_variant("ping", kEvents)},
      {"EventEnvelope", R"({"event":{"event":"data-changed","event":"data-changed"}})", err("duplicate field `event`")},
      {"EventEnvelope", R"({"event":{"payload":1,"payload":2,"event":"app-error"}})", err("duplicate field `payload`")},
      {"EventEnvelope", R"({"request_id":"a","request_id":"b","event":{"event":"data-changed"}})",
       err("duplicate field `request_id`")},
      {"EventEnvelope", R"({"event":"data-changed"})",
       err("invalid type: string \"data-changed\", expected adjacently tagged enum ServiceEvent")},
      {"EventEnvelope", R"(["7",{"event":"data-changed"}])", R"({"request_id":"7","event":{"event":"data-changed"}})"},
      {"EventEnvelope", R"([null])", err("invalid length 1, expected struct EventEnvelope with 2 elements")},
      {"EventEnvelope", R"(5)", err("invalid type: integer `5`, expected struct EventEnvelope")},
      {"EventEnvelope",
       R"({"x":{"y":[]},"request_id":"r","event":{"z":1,"event":"service-disconnected","payload":"gone"}})",
       R"({"request_id":"r","event":{"event":"service-disconnected","payload":"gone"}})"},
      {"ServiceEvent", R"({"event":"app-error","payload":5})", err("invalid type: integer `5`, expected a string")},
  });
}

// Trailing members with defaults may be left out of the array form: IndexEvent takes three of its
// four elements, Progress eight of nine. `arguments` takes any JSON value, null included, yet must
// be present.
TEST(Events, Payloads) {
  // Shows eight of the nine members: an empty `evidence` is not written, while the null ones are.
  const std::string progress =
      R"({"replace":true,"id":"q","stage":"s","delta":null,"reasoning_delta":null,"reasoning_block":null,"count":0,"tool":null})";
  // `percent` is a u8, so 256 is one too many. Members inside `arguments` keep their order, b
  // before a.
  check_cases({
      {"IndexEvent", R"({"path":"a","count":1,"total":2})", "="},
      {"IndexEvent", R"({"path":"a","count":1,"total":2,"stage":null})", R"({"path":"a","count":1,"total":2})"},
      {"IndexEvent", R"({"path":"a","count":1,"total":2,"stage":"scan"})", "="},
      {"IndexEvent", R"(["a",1,2])", R"({"path":"a","count":1,"total":2})"},
      {"IndexEvent", R"(["a",1])", err("invalid length 2, expected struct IndexEvent with 4 elements")},
      {"IndexEvent", R"({"total":2})", err("missing field `path`")},
      {"IndexEvent", R"({"path":"a","total":2})", err("missing field `count`")},
      {"Progress", progress, "="},
      {"Progress", R"([true,"q","s",null,null,null,0,null])", progress},
      {"Progress", R"([true,"q","s",null,null,null,0])",
       err("invalid length 7, expected struct Progress with 9 elements")},
      {"Progress", R"({"replace":true,"id":"q","stage":"s","count":0,"evidence":null})",
       err("invalid type: null, expected a sequence")},
      {"Progress", R"({"replace":true,"id":"q","stage":"s","count":0,"evidence":[]})", progress},
      {"Progress", R"({"id":"q","stage":"s"})", err("missing field `replace`")},
      {"Progress", R"({"replace":false,"id":"q","stage":"s"})", err("missing field `count`")},
      {"Progress",
       R"({"replace":false,"id":"q","stage":"s","delta":"He","reasoning_delta":"th","reasoning_block":{"answer_offset":0,"tool_count":1,"content":"c"},"count":3,"tool":{"call":{"id":"t","answer_offset":null,"query":"q","source_count":0,"elapsed_ms":null,"tool_name":null,"server_name":null,"is_error":false,"denied":false,"skipped":false,"result":null,"error":null},"finished":false}})",
       "="},
      {"FoldProgress", R"({"id":"f","stage":"s","percent":100})", "="},
      {"FoldProgress", R"({"id":"f","stage":"s","percent":256})", err("invalid value: integer `256`, expected u8")},
      {"FoldProgress", R"(["f","s"])", err("invalid length 2, expected struct FoldProgress with 3 elements")},
      {"ToolApproval", R"({"id":"a","query_id":"q","server_name":"s","tool_name":"t","arguments":null})", "="},
      {"ToolApproval",
       R"({"id":"a","query_id":"q","server_name":"s","tool_name":"t","arguments":{"b":[1,2.5,-3],"a":"x"}})", "="},
      {"ToolApproval", R"({"id":"a","query_id":"q","server_name":"s","tool_name":"t"})",
       err("missing field `arguments`")},
      {"ToolApproval", R"(["a","q","s","t"])", err("invalid length 4, expected struct ToolApproval with 5 elements")},
      {"ToolApproval", R"("a")", err("invalid type: string \"a\", expected struct ToolApproval")},
  });
}

}  // namespace
}  // namespace raz::protocol::testing
