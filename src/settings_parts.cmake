# The settings area: settings, model and proxy tests, tool servers, the
# document converter, chat imports, the local API, online imports, agent
# artifacts and their folder dialogs.
target_sources(raz_app PRIVATE
  commands/settings_table.cpp
  settings/arguments.cpp
  settings/settings_value.cpp
  settings/folder_choice.cpp
)
list(APPEND RAZ_APP_TESTS
  tests/settings_commands_test.cpp
  tests/settings_dialogs_test.cpp
)
