/*
 * Routes an invocation from the shell's hook through one process-wide table to its command's start
 * function, which takes over the answering.
 */
#include "src/dispatcher/dispatcher.h"

#include <cstdio>
#include <cstdlib>

namespace raz::app {
namespace dispatch {

Dispatcher::Dispatcher(std::vector<Command> commands) : commands_(std::move(commands)) {
  // The index holds pointers and name views into commands_, so the vector must not change after
  // this loop.
  for (const auto& c : commands_) {
    // emplace keeps the earlier entry and returns false for a repeated name.
    if (!index_.emplace(c.name, &c).second) {
      std::fprintf(stderr, "the command %.*s is in the command table twice\n", static_cast<int>(c.name.size()),
                   c.name.data());
      std::abort();
    }
  }
}

const Command* Dispatcher::find(std::string_view name) const {
  auto it = index_.find(name);
  return it == index_.end() ? nullptr : it->second;
}

bool Dispatcher::dispatch(shell::App& app, shell::Invocation invocation) const {
  const Command* command = find(invocation.command);
  if (!command) return false;  // the invocation goes back unanswered
  command->start(app, std::move(invocation));
  return true;
}

}  // namespace dispatch

const dispatch::Dispatcher& application_dispatcher() {
  // Built on the first call, once even when threads race.
  static const dispatch::Dispatcher dispatcher(command_table());
  return dispatcher;
}

bool invoke_handler(shell::App& app, shell::Invocation invocation) {
  return application_dispatcher().dispatch(app, std::move(invocation));
}

}  // namespace raz::app
