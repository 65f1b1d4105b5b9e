// What the stand-in answers to each operation: real state for settings,
// roots, drafts, conversations and notes, a valid empty result of the
// fitting kind for everything else.
#pragma once

#include <atomic>
#include <optional>
#include <string>
#include <vector>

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

// What an operation reads of the library before it takes its turn among
// the changes (a question's passages: its conversation is the change, the
// walk over the roots is not).
struct Prepared {
  std::optional<std::vector<protocol::Candidate>> passages;
};
base::Result<Prepared> prepare(const protocol::Operation& op, Store& store);

// At start: removes what a copy that a kill cut short (an import into a
// root, a trash record) left in its folder, as the service noted it.
void finish_interrupted_copies(Store& store);

// Answers one operation (shutdown is answered with unit; stopping is the
// caller's). Fails with the text the response carries as its error. A graph
// gives up once `stop` (when given) is set. What `prepared` holds is used
// instead of being read again.
base::Result<Answer> answer(const protocol::Operation& op, Store& store, const protocol::ServiceInfo& info,
                            const std::atomic<bool>* stop = nullptr, const Prepared* prepared = nullptr);

// Operations answered on the event loop itself: they read no file and
// touch only the loop's own state (the service's description, a cancel, an
// approval, the stop). Every other one is answered on the blocking pool, so
// that a short request never waits behind a long one.
bool answered_on_the_loop(const protocol::Operation& op);

// Operations that change what the service keeps (its database, its key
// file, files of the roots or its own). A change waits for the changes that
// came before it, and so does every other operation, so that a read sent
// after a save finds the save; a read waits for no other read, a change for
// no read.
bool changes_state(const protocol::Operation& op);

// Operations that walk and read the files of a scope or of the roots, or
// read one large file: long, so only a few of them run at once and short
// ones always find the blocking pool free.
bool reads_the_library(const protocol::Operation& op);

}  // namespace raz::standin
