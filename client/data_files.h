// Files of the service's data directory that the desktop reads as well: the
// service's database and its key file. The endpoint record and the instance
// lock are named with the code that reads them (endpoint.h,
// service_process.h).
#pragma once

#include <string_view>

namespace raz::client {

inline constexpr std::string_view kDatabaseName = "raz.sqlite";
inline constexpr std::string_view kCredentialsFile = "credentials.json";

}  // namespace raz::client
