// The managed state of the prepared share packages, by share id. Removing
// an entry releases the map's reference to its package, which goes (with
// its temporary folder) when its last holder lets go.
#pragma once

#include <string>

#include "base/registry.h"
#include "client/share/package.h"

namespace raz::app {

using PreparedShare = client::share::PreparedShare;

struct Shares : base::Registry<std::string, PreparedShare> {};

}  // namespace raz::app
