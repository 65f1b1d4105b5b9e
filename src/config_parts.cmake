# The settings backup: the backup record, the backup file, export and import.
target_sources(raz_app PRIVATE
  config/backup_record.cpp
  config/backup_file.cpp
  config/backup_export.cpp
  config/backup_import.cpp
  config/import_journal.cpp
  config/import_steps.cpp
  config/sites.cpp
  commands/config_table.cpp
)
target_link_libraries(raz_app PRIVATE OpenSSL::Crypto)
# The record and the file on their own.
raz_add_tests(raz_config_tests LIBS raz_app SOURCES
  tests/harness.cpp
  tests/config_record_test.cpp
  tests/config_file_test.cpp
)
# The commands against two installations and their stand-in services.
raz_add_tests(raz_config_command_tests LIBS raz_app SOURCES
  tests/harness.cpp
  tests/config_commands_test.cpp
)
# The interrupted-import cases run the import in the real application.
add_dependencies(raz_config_command_tests raz-invoke raz)
