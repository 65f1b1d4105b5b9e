# The library commands: files, documents, search, queries, conversations,
# notes, drafts, exploration, roots and indexing.
target_sources(raz_app PRIVATE
  library/desktop_open.cpp
  library/file_commands.cpp
)
list(APPEND RAZ_APP_TESTS
  tests/library_relay_test.cpp
  tests/library_commands_test.cpp
  tests/library_records_test.cpp
  tests/library_files_test.cpp
)
