# The desktop tools: media previews, chat images, folder browsing and
# pickers, note-import sessions and the web clipper.
target_sources(raz_app PRIVATE
  commands/tools_table.cpp
)
list(APPEND RAZ_APP_TESTS
  tests/tools_media_test.cpp
)
