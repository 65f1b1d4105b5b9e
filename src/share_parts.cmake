# Sharing: the share commands and the history's pruning task.
target_sources(raz_app PRIVATE
  share/share_commands.cpp
  share/share_network.cpp
  commands/share_table.cpp
)
target_link_libraries(raz_app PUBLIC raz_share)
list(APPEND RAZ_APP_TESTS
  tests/share_commands_test.cpp
)
# The share commands against a fake share service, through the test seams.
if(RAZ_TEST_SEAMS)
  raz_add_tests(raz_share_command_tests LIBS raz_app raz_net_testing SOURCES
    tests/harness.cpp
    tests/share_network_test.cpp
    ${PROJECT_SOURCE_DIR}/client/share/tests/fake_share_service.cpp
  )
  target_compile_options(raz_share_command_tests PRIVATE -Wno-missing-field-initializers)
endif()
