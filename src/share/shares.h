// The managed state of the prepared share packages, by share id. Removing
// an entry releases the map's reference to its package; the share commands
// fill in `PreparedShare`.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace raz::app {

class PreparedShare;

struct Shares {
  std::mutex mutex;
  std::map<std::string, std::shared_ptr<PreparedShare>> packages;
};

}  // namespace raz::app
