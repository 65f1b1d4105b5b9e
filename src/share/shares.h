// The managed state of the prepared share packages, by share id. Removing
// an entry releases the map's reference to its package, which goes (with
// its temporary folder) when its last holder lets go.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "client/share/package.h"

namespace raz::app {

using PreparedShare = client::share::PreparedShare;

struct Shares {
  std::mutex mutex;
  std::map<std::string, std::shared_ptr<PreparedShare>> packages;
};

}  // namespace raz::app
