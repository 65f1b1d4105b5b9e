# The command-line tool and the agent skills: their commands and the
# start-up upkeep as setup runs it.
target_sources(raz_app PRIVATE
  cli_commands/cli_commands.cpp
  commands/cli_table.cpp
)
target_link_libraries(raz_app PUBLIC raz_cli)
list(APPEND RAZ_APP_TESTS
  tests/cli_commands_test.cpp
)
