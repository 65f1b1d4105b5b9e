# Sharing: the share commands and the history's pruning task.
target_sources(raz_app PRIVATE
  share/share_commands.cpp
  commands/share_table.cpp
)
target_link_libraries(raz_app PUBLIC raz_share)
list(APPEND RAZ_APP_TESTS
  tests/share_commands_test.cpp
)
