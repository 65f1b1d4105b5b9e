// What the stand-in answers to the converter, chat-history, online-import
// and agent-artefact operations: a converter install that advances with
// time and can be cancelled, the sessions of a history folder with their
// previews and imports, saved online-import sources with their runs (the
// stand-in reaches no network, so a run is recorded as failed), and
// artefact scans whose ticked files are copied into the destination.
#pragma once

#include <optional>

#include "base/error.h"
#include "protocol/wire/operation.h"
#include "standin/answers.h"
#include "standin/store.h"

namespace raz::standin {

// The answer to one of these operations; none for any other operation.
std::optional<base::Result<Answer>> answer_integrations(const protocol::Operation& op, Store& store);

// Adds the turns of one chat-history file (JSON lines of {"role",
// "content"}, at the top or under "message") to `into` as Markdown; lines
// that are no message are passed over.
void add_history_text(std::string_view text, bool include_tools, protocol::ChatPreview& into);

}  // namespace raz::standin
