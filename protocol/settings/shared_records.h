// Small records of the service's results that the settings records and
// several other families hold: a tool offered by a tool server, a root
// folder, the command-line access switch and a Docling profile name.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "protocol/codec.h"

namespace raz::protocol {

// One tool that a tool server offers.
struct McpToolInfo {
  std::string name;
  std::string description;
  friend bool operator==(const McpToolInfo&, const McpToolInfo&) = default;
};

// One folder registered with the knowledge base.
struct Root {
  std::string path;
  std::string name;
  std::string status;  // the indexing status, as the service words it
  uint64_t count = 0;  // number of indexed files
  std::optional<std::string> error;
  friend bool operator==(const Root&, const Root&) = default;
};

// The command-line access switch of the service.
struct Access {
  bool enabled = false;
  friend bool operator==(const Access&, const Access&) = default;
};

// An installable conversion profile of the Docling converter.
enum class DoclingProfile { documents, media };

template <>
struct RecordDef<McpToolInfo> {
  static constexpr std::string_view expecting = "struct McpToolInfo";
  static constexpr auto fields = std::tuple{
      required("name", &McpToolInfo::name),
      required("description", &McpToolInfo::description),
  };
};

template <>
struct RecordDef<Root> {
  static constexpr std::string_view expecting = "struct Root";
  static constexpr auto fields = std::tuple{
      required("path", &Root::path),   required("name", &Root::name),   required("status", &Root::status),
      required("count", &Root::count), optional("error", &Root::error),
  };
};

template <>
struct RecordDef<Access> {
  static constexpr std::string_view expecting = "struct Access";
  static constexpr auto fields = std::tuple{required("enabled", &Access::enabled)};
};

template <>
struct EnumDef<DoclingProfile> {
  static constexpr std::array<Name<DoclingProfile>, 2> names{{
      {"documents", DoclingProfile::documents},
      {"media", DoclingProfile::media},
  }};
};

}  // namespace raz::protocol
