# The desktop tools: media previews, chat images, folder browsing and
# pickers, note-import sessions and the web clipper.
pkg_check_modules(RAZ_VIPS REQUIRED IMPORTED_TARGET vips)
target_sources(raz_app PRIVATE
  commands/tools_table.cpp
  media_preview/media_range.cpp
  note_import/import_path.cpp
  images/base64.cpp
  images/chat_images.cpp
  folder_picker/folder_picker.cpp
  note_import/sessions.cpp
  note_import/apple_notes.cpp
  note_import/import_files.cpp
  web_clipper/web_clipper.cpp
)
# Public: the tests make their fixture images with the same library.
target_link_libraries(raz_app PUBLIC PkgConfig::RAZ_VIPS OpenSSL::Crypto)
pkg_check_modules(RAZ_TOOLS_ICU REQUIRED IMPORTED_TARGET icu-uc)
# The notes database: SQLite's C interface (its backup and statement calls).
pkg_check_modules(RAZ_TOOLS_SQLITE REQUIRED IMPORTED_TARGET sqlite3)
target_link_libraries(raz_app PUBLIC PkgConfig::RAZ_TOOLS_SQLITE)
target_link_libraries(raz_app PRIVATE PkgConfig::RAZ_TOOLS_ICU)
list(APPEND RAZ_APP_TESTS
  tests/tools_media_test.cpp
  tests/tools_images_test.cpp
  tests/tools_folders_test.cpp
  tests/tools_import_test.cpp
  tests/tools_clipper_test.cpp
)

# The web-clipper packages of this build, staged in the resource folder.
set(RAZ_CLIPPER_DIR ${CMAKE_BINARY_DIR}/share/raz-zodu/clipper)
file(GLOB RAZ_CLIPPER_CHROME CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/resources/clipper/chrome/*)
add_custom_command(
  OUTPUT ${RAZ_CLIPPER_DIR}/raz-web-clipper-chrome.zip
  COMMAND ${CMAKE_COMMAND} -E make_directory ${RAZ_CLIPPER_DIR}
  COMMAND ${CMAKE_COMMAND} -E tar cf ${RAZ_CLIPPER_DIR}/raz-web-clipper-chrome.zip --format=zip manifest.json README.txt
  WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}/resources/clipper/chrome
  DEPENDS ${RAZ_CLIPPER_CHROME}
  COMMENT "Packing the web-clipper placeholder"
  VERBATIM)
add_custom_target(raz_clipper_packages ALL DEPENDS ${RAZ_CLIPPER_DIR}/raz-web-clipper-chrome.zip)
add_dependencies(raz_app raz_clipper_packages)
