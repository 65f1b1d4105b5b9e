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
# The image library is loaded when the first photo is made (dlopen), not
# linked: compiled against its headers, looked up by its shared name.
find_library(RAZ_VIPS_LIBRARY NAMES vips HINTS ${RAZ_VIPS_LIBRARY_DIRS} REQUIRED)
file(REAL_PATH ${RAZ_VIPS_LIBRARY} raz_vips_real)
get_filename_component(raz_vips_file ${raz_vips_real} NAME)
string(REGEX MATCH "^libvips\\.so\\.[0-9]+" RAZ_VIPS_SONAME "${raz_vips_file}")
if(NOT RAZ_VIPS_SONAME)
  message(FATAL_ERROR "no shared name for the image library in ${raz_vips_real}")
endif()
add_library(raz_vips_headers INTERFACE)
target_include_directories(raz_vips_headers INTERFACE ${RAZ_VIPS_INCLUDE_DIRS})
target_compile_options(raz_vips_headers INTERFACE ${RAZ_VIPS_CFLAGS_OTHER})
set_property(SOURCE images/chat_images.cpp APPEND PROPERTY COMPILE_DEFINITIONS RAZ_VIPS_SONAME="${RAZ_VIPS_SONAME}")
target_link_libraries(raz_app PUBLIC raz_vips_headers OpenSSL::Crypto ${CMAKE_DL_LIBS})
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
