// The command dispatcher: every invocation whose name does not address one
// of the shell's own plug-ins comes here. The name is matched whole, byte
// for byte; a known command is started and answers exactly once; for an
// unknown one the dispatcher gives the invocation back unanswered and the
// shell rejects it with "Command {} not found".
#pragma once

#include <span>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "shell/shell.h"
#include "src/dispatcher/command.h"

namespace raz::app {

namespace dispatch {

class Dispatcher {
 public:
  // Stops the program when two entries share a name: the table is fixed at
  // build time, so that is a defect of the build.
  explicit Dispatcher(std::vector<Command> commands);
  Dispatcher(const Dispatcher&) = delete;
  Dispatcher& operator=(const Dispatcher&) = delete;

  // Whether the invocation named a command (it is answered then, or its
  // task will answer it).
  bool dispatch(shell::App& app, shell::Invocation invocation) const;

  const Command* find(std::string_view name) const;
  std::span<const Command> commands() const { return commands_; }

 private:
  std::vector<Command> commands_;
  std::unordered_map<std::string_view, const Command*> index_;
};

}  // namespace dispatch

// The application's command table, one entry per command.
std::vector<dispatch::Command> command_table();
const dispatch::Dispatcher& application_dispatcher();

// The dispatcher hook handed to the window shell.
bool invoke_handler(shell::App& app, shell::Invocation invocation);

}  // namespace raz::app
