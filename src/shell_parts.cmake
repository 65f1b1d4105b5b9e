# The application shell: setup, quick search, tray and language, links and
# the data directory.
target_sources(raz_app PRIVATE)
list(APPEND RAZ_APP_TESTS)
