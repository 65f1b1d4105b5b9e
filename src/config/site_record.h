// The channel site records as the backup holds them: written and read by
// the site record's own codec, so that a backup's "sites" array follows
// exactly the rules of the records the interface saves.
#pragma once

#include "src/channel/sites.h"

namespace raz::app::config {

using SiteRecord = channel::Record;

}  // namespace raz::app::config
