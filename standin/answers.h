// What the stand-in answers to each operation: real state for settings,
// roots, drafts, conversations and notes, a valid empty result of the
// fitting kind for everything else.
#pragma once

#include <atomic>
#include <string>

#include "base/error.h"
#include "protocol/results/output.h"
#include "protocol/results/service_info.h"
#include "protocol/wire/operation.h"
#include "standin/store.h"

namespace raz::standin {

struct Answer {
  protocol::Output output;
  bool data_changed = false;
  bool settings_changed = false;
};

// The result kind ("roots", "unit", ...) each operation is answered with.
std::string_view answer_kind(const protocol::Operation& op);

// Answers one operation (shutdown is answered with unit; stopping is the
// caller's). Fails with the text the response carries as its error. A graph
// gives up once `stop` (when given) is set.
base::Result<Answer> answer(const protocol::Operation& op, Store& store, const protocol::ServiceInfo& info,
                            const std::atomic<bool>* stop = nullptr);

// Operations that walk and read the files of a scope: answered on the
// blocking pool, never on the event loop.
bool reads_the_library(const protocol::Operation& op);

}  // namespace raz::standin
