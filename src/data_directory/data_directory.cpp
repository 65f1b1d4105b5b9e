/*
 * Reads the process environment afresh on each call and caches nothing.
 */
#include "src/data_directory/data_directory.h"

#include <cstdlib>

namespace raz::app {

bool data_directory_overridden() {
  return std::getenv("RAZ_DATA_DIR") != nullptr || std::getenv("RAZ_DESKTOP_DATA_DIR") != nullptr;
}

}  // namespace raz::app
