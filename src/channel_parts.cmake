# Channels: the site records in raz.sqlite, publishing a note's images,
# subscription folders and the documents of subscribed sites.
target_sources(raz_app PRIVATE
  channel/sites.cpp
  channel/site_commands.cpp
  commands/channel_table.cpp
)
pkg_check_modules(RAZ_CHANNEL_SQLITE REQUIRED IMPORTED_TARGET sqlite3)
target_link_libraries(raz_app PUBLIC PkgConfig::RAZ_CHANNEL_SQLITE)
list(APPEND RAZ_APP_TESTS
  channel/tests/sites_test.cpp
)
