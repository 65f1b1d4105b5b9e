// The tool servers (MCP servers) the user registers. Their credentials never
// stand in the record; `has_credentials` only says that some are stored.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "protocol/codec.h"
#include "protocol/settings/shared_records.h"

namespace raz::protocol {

struct McpServer {
  std::string id;  // the stored credentials are filed under it
  std::string name;
  std::string transport = "http";  // free text, carried unchanged
  std::string url;
  std::string command;
  std::vector<std::string> args;
  bool require_confirmation = true;
  bool has_credentials = false;
  std::optional<std::vector<McpToolInfo>> tools;  // unset, empty and filled all differ
  friend bool operator==(const McpServer&, const McpServer&) = default;
};

template <>
struct RecordDef<McpServer> {
  static constexpr std::string_view expecting = "struct McpServer";
  static McpServer defaults() { return {}; }
  static constexpr auto fields = std::tuple{
      defaulted("id", &McpServer::id),
      defaulted("name", &McpServer::name),
      defaulted("transport", &McpServer::transport),
      defaulted("url", &McpServer::url),
      defaulted("command", &McpServer::command),
      defaulted("args", &McpServer::args),
      defaulted("require_confirmation", &McpServer::require_confirmation),
      defaulted("has_credentials", &McpServer::has_credentials),
      defaulted("tools", &McpServer::tools),
  };
};

}  // namespace raz::protocol
