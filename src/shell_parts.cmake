# The application shell: setup, quick search, tray and language, links and
# the data directory.
find_package(PkgConfig REQUIRED)
pkg_check_modules(RAZ_SHELL_ICU REQUIRED IMPORTED_TARGET icu-uc)
target_sources(raz_app PRIVATE
  data_directory/recovery.cpp
  quick_search/quick_search.cpp
  quick_search/preferences.cpp
  quick_search/commands.cpp
  tray/tray.cpp
  language/language_state.cpp
  migration/migration.cpp
  url/url.cpp
)
target_link_libraries(raz_app PRIVATE PkgConfig::RAZ_SHELL_ICU)
list(APPEND RAZ_APP_TESTS
  tests/shell_setup_test.cpp
  tests/shell_quick_search_test.cpp
  tests/shell_links_test.cpp
)
