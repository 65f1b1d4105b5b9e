/*
 * Parses JSON text into either manifest record; which fields are required is set by the RecordDef
 * specialisations in manifest.h.
 */
#include "src/updates/manifest.h"

namespace raz::app::updates {

base::Result<UpdateManifest> read_update_manifest(std::string_view text) {
  return protocol::read_json<UpdateManifest>(text, protocol::ReadPath::text);
}

base::Result<ReleaseManifest> read_release_manifest(std::string_view text) {
  return protocol::read_json<ReleaseManifest>(text, protocol::ReadPath::text);
}

}  // namespace raz::app::updates
