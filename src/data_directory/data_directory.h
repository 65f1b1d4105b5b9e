// The data directory: the folder of the service database, the endpoint
// record and the application's own state files.
#pragma once

namespace raz::app {

// Whether the environment chooses the data directory: RAZ_DATA_DIR or
// RAZ_DESKTOP_DATA_DIR is present, whatever its value.
bool data_directory_overridden();

}  // namespace raz::app
