# Channels: the site records in raz.sqlite, publishing a note's images,
# subscription folders and the documents of subscribed sites.
target_sources(raz_app PRIVATE
  channel/sites.cpp
  channel/site_commands.cpp
  channel/folders.cpp
  channel/files.cpp
  channel/images.cpp
  channel/publish_images.cpp
  channel/documents.cpp
  commands/channel_table.cpp
)
pkg_check_modules(RAZ_CHANNEL_SQLITE REQUIRED IMPORTED_TARGET sqlite3)
pkg_check_modules(RAZ_CHANNEL_CURL REQUIRED IMPORTED_TARGET libcurl)
find_library(RAZ_CHANNEL_CMARK cmark-gfm REQUIRED)
target_link_libraries(raz_app PUBLIC raz_public_http PkgConfig::RAZ_CHANNEL_SQLITE
  PRIVATE PkgConfig::RAZ_CHANNEL_CURL ${RAZ_CHANNEL_CMARK} OpenSSL::Crypto)

# The host of the channel service. The local development address of that
# service is accepted only by builds that ask for it (never the release
# preset's).
set(RAZ_CHANNEL_HOST "www.razzodu.com" CACHE STRING "Host name of the channel service")
option(RAZ_CHANNEL_DEV_ORIGIN "Accept the channel service's local development address" ${RAZ_TEST_SEAMS})
set_property(SOURCE channel/publish_images.cpp channel/documents.cpp APPEND PROPERTY COMPILE_DEFINITIONS
  RAZ_CHANNEL_HOST="${RAZ_CHANNEL_HOST}")
if(RAZ_CHANNEL_DEV_ORIGIN)
  set_property(SOURCE channel/documents.cpp APPEND PROPERTY COMPILE_DEFINITIONS RAZ_CHANNEL_DEV_ORIGIN)
endif()

list(APPEND RAZ_APP_TESTS
  channel/tests/sites_test.cpp
  channel/tests/folders_test.cpp
)
# Publishing and subscribed documents against loopback image hosts and a
# fake channel service, through the test seams.
if(RAZ_TEST_SEAMS)
  raz_add_tests(raz_channel_tests LIBS raz_app raz_net_testing SOURCES
    tests/harness.cpp
    channel/tests/images_test.cpp
    channel/tests/publish_test.cpp
    channel/tests/documents_test.cpp
  )
  target_compile_options(raz_channel_tests PRIVATE -Wno-missing-field-initializers)
  if(RAZ_CHANNEL_DEV_ORIGIN)
    target_compile_definitions(raz_channel_tests PRIVATE RAZ_CHANNEL_DEV_ORIGIN)
  endif()
endif()
if(RAZ_CHANNEL_DEV_ORIGIN)
  set_property(SOURCE context/content_security.cpp APPEND PROPERTY COMPILE_DEFINITIONS RAZ_CHANNEL_DEV_ORIGIN)
endif()
