// The service's description of itself, sent in its welcome frame.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "protocol/codec.h"

namespace raz::protocol {

// The process id and protocol version are unsigned 32-bit numbers that start at 0, so a
// ServiceInfo has to be filled in before it is sent.
struct ServiceInfo {
  std::optional<std::string> version;
  uint32_t protocol_version = 0;
  std::string build_id;
  std::string channel;
  uint32_t pid = 0;
  // Plain texts, never checked as paths.
  std::string executable;
  std::string data_directory;
};

// version has a default but no omit_if_unset, unlike the default_none fields in files.h. The other
// fields are required.
template <>
struct RecordDef<ServiceInfo> {
  static constexpr std::string_view expecting = "struct ServiceInfo";
  static constexpr auto fields = std::tuple{
      default_none("version", &ServiceInfo::version),
      required("protocol_version", &ServiceInfo::protocol_version),
      required("build_id", &ServiceInfo::build_id),
      required("channel", &ServiceInfo::channel),
      required("pid", &ServiceInfo::pid),
      required("executable", &ServiceInfo::executable),
      required("data_directory", &ServiceInfo::data_directory),
  };
};

}  // namespace raz::protocol
