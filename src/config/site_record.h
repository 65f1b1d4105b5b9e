// The channel site records as the backup holds them: written by the site
// record's own writer, read by the same rules (an object only, keys in any
// order, a key given twice refused) through a reader of this file, which
// walks each object from a named copy of it.
#pragma once

#include <vector>

#include "protocol/codec.h"
#include "src/channel/sites.h"

namespace raz::app::config {

using SiteRecord = channel::Record;

// The codec of the backup's "sites" member.
struct SiteListCodec {
  static bool read(protocol::Element e, std::vector<SiteRecord>& out, protocol::ReadCtx& c);
  static void write(const std::vector<SiteRecord>& v, protocol::Writer& w);
};

}  // namespace raz::app::config
