/*
 * Contributes no commands: command_table() appends an empty list for this area.
 */
#include "src/commands/tables.h"

namespace raz::app {

std::vector<dispatch::Command> shell_commands() {
  using namespace dispatch;
  return {};
}

}  // namespace raz::app
