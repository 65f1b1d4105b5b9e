// What the stand-in answers to the operations of the settings area: model,
// converter-service and tool-server tests that ask the server itself
// (through the saved or given proxy, within the settings' time limit) and
// report what it answered, a proxy test that really connects through the
// proxy to a loopback port, the schemas of the settings form, and real
// state for the chat import folder, the chat import schedules and the
// local API switch.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "protocol/wire/operation.h"
#include "standin/answers.h"
#include "standin/store.h"

namespace raz::standin {

// The answer to one of these operations; none for any other operation.
std::optional<base::Result<Answer>> answer_settings_area(const protocol::Operation& op, Store& store);

// Tests a proxy setting: a custom proxy is checked and a connection is made
// through it to a loopback port within `limit`; the other modes are
// described. Blocks for up to `limit`: the service runs it on its blocking
// pool.
inline constexpr std::chrono::milliseconds kProxyTestLimit{4000};
base::Result<std::string> test_proxy(const protocol::ModelProxySettings& p,
                                     std::chrono::milliseconds limit = kProxyTestLimit);

// The readers of what a tested server answers: outside input, so each is
// a pure function over bounded text (the fuzz target calls them).
inline constexpr size_t kMaxReplyBytes = size_t{4} << 20;
// Models or tools taken from one answer; the rest are left out.
inline constexpr size_t kMaxListed = 1000;

// The model names of an OpenAI-style model list ({"data":[{"id":…},…]}).
base::Result<std::vector<std::string>> read_model_list(std::string_view body);

// One JSON-RPC 2.0 message read as the answer to request `id`: its "result"
// as compact JSON text; none when the message is something else (a
// notification, a request of the server's, the answer to another id); the
// server's error as a failure.
base::Result<std::optional<std::string>> read_rpc_reply(std::string_view message, int64_t id);

// The "result" of "tools/list": the tools (a tool without a description
// gets an empty one) and the cursor of the next page, if any.
struct ToolPage {
  std::vector<protocol::McpToolInfo> tools;
  std::optional<std::string> next_cursor;
};
base::Result<ToolPage> read_tool_page(std::string_view result);

// The events of a text/event-stream body, fed piece by piece as it
// arrives: the data of each event completed by a piece. A line longer than
// kMaxReplyBytes fails.
class EventStreamReader {
 public:
  base::Result<std::vector<std::string>> add(std::string_view piece);

 private:
  std::string pending_;  // the unfinished last line
  std::string data_;     // the data lines of the event under way
  bool has_data_ = false;
  bool skip_lf_ = false;  // a CR ended the last line: a LF right after it belongs to it
};

// The folder chat histories are imported into.
base::Result<std::string> chat_import_folder(Store& store);

}  // namespace raz::standin
