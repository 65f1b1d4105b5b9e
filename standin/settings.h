// What the stand-in answers to the operations of the settings area: model,
// converter-service, proxy and tool-server tests judged from the settings
// given (the stand-in reaches no network), the schemas of the settings
// form, and real state for the chat import folder, the chat import
// schedules and the local API switch.
#pragma once

#include <optional>

#include "base/error.h"
#include "protocol/wire/operation.h"
#include "standin/answers.h"
#include "standin/store.h"

namespace raz::standin {

// The answer to one of these operations; none for any other operation.
std::optional<base::Result<Answer>> answer_settings_area(const protocol::Operation& op, Store& store);

// The folder chat histories are imported into.
base::Result<std::string> chat_import_folder(Store& store);

}  // namespace raz::standin
