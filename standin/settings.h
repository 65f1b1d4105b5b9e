// What the stand-in answers to the operations of the settings area: model,
// converter-service and tool-server tests judged from the settings given
// (the stand-in reaches no network), a proxy test that really connects
// through the proxy to a loopback port, the schemas of the settings
// form, and real state for the chat import folder, the chat import
// schedules and the local API switch.
#pragma once

#include <chrono>
#include <optional>
#include <string>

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

// The folder chat histories are imported into.
base::Result<std::string> chat_import_folder(Store& store);

}  // namespace raz::standin
