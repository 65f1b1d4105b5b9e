/*
 * Starts from the compiled-in identity and lays over it the knobs that are set, field by field.
 */
#include "standin/build_record.h"

#include "raz/build_info.h"

namespace raz::standin {

uint32_t own_protocol_version() { return build::kProtocolVersion; }

BuildRecord build_record(const Knobs& knobs) {
  BuildRecord r{std::string(build::kVersion), std::string(build::kBuildId), std::string(build::kChannel),
                build::kProtocolVersion};
  if (knobs.version) {
    // A knob set to the empty text clears the version, so the record states none.
    if (knobs.version->empty()) r.version.reset();
    else r.version = *knobs.version;
  }
  if (knobs.protocol_version) r.protocol_version = *knobs.protocol_version;
  if (knobs.build_id) r.build_id = *knobs.build_id;
  if (knobs.channel) r.channel = *knobs.channel;
  return r;
}

}  // namespace raz::standin
