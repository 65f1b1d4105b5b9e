# The desktop tools: media previews, chat images, folder browsing and
# pickers, note-import sessions and the web clipper.
pkg_check_modules(RAZ_VIPS REQUIRED IMPORTED_TARGET vips)
target_sources(raz_app PRIVATE
  commands/tools_table.cpp
  images/base64.cpp
  images/chat_images.cpp
  folder_picker/folder_picker.cpp
  note_import/sessions.cpp
  note_import/apple_notes.cpp
  note_import/import_files.cpp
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
)
