# Network access and updates: the proxy of outgoing requests, the shared
# HTTPS client, and the update check, download, install and relaunch.
find_package(PkgConfig REQUIRED)
pkg_check_modules(RAZ_UPDATES_SQLITE REQUIRED IMPORTED_TARGET sqlite3)
pkg_check_modules(RAZ_UPDATES_ZIP REQUIRED IMPORTED_TARGET libzip)
target_sources(raz_app PRIVATE
  network/proxy.cpp
  updates/manifest.cpp
  updates/minisign.cpp
  updates/updater.cpp
  updates/update_commands.cpp
  commands/updates_table.cpp
)
target_link_libraries(raz_app PRIVATE PkgConfig::RAZ_UPDATES_SQLITE PkgConfig::RAZ_UPDATES_ZIP OpenSSL::Crypto)
if(RAZ_TEST_SEAMS)
  set(RAZ_UPDATES_TESTS
    network/tests/proxy_test.cpp
    updates/tests/update_fixture.cpp
    updates/tests/minisign_test.cpp
    updates/tests/update_check_test.cpp
    updates/tests/update_cycle_test.cpp
  )
  # Designated initialisers name only the fields a case cares about.
  set_source_files_properties(${RAZ_UPDATES_TESTS} PROPERTIES COMPILE_OPTIONS -Wno-missing-field-initializers)
  list(APPEND RAZ_APP_TESTS ${RAZ_UPDATES_TESTS})
endif()
