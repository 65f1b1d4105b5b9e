// The identity this build reports: printed by "--build-info" and sent in the
// welcome frame. Test knobs may make it claim another identity.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "protocol/codec.h"
#include "standin/knobs.h"

namespace raz::standin {

struct BuildRecord {
  std::optional<std::string> version;  // written as null when the build states none
  std::string build_id;
  std::string channel;
  uint32_t protocol_version = 0;
};

// The compiled-in identity with the knobs' overrides applied.
BuildRecord build_record(const Knobs& knobs);

// The protocol version the service itself speaks and expects in hello.
uint32_t own_protocol_version();

}  // namespace raz::standin

namespace raz::protocol {
template <>
struct RecordDef<standin::BuildRecord> {
  static constexpr std::string_view expecting = "struct BuildInfo";
  static constexpr auto fields = std::tuple{
      default_none("version", &standin::BuildRecord::version),
      required("build_id", &standin::BuildRecord::build_id),
      required("channel", &standin::BuildRecord::channel),
      required("protocol_version", &standin::BuildRecord::protocol_version),
  };
};
}  // namespace raz::protocol
