// A small but full backup record for the tests of the backup.
#pragma once

#include <string>

#include "protocol/settings/settings.h"
#include "src/config/backup_record.h"

namespace raz::app::testing {

// Returns a fresh record by value, so a test can alter one field and compare with a second call.
// Entries that can take more than one form appear in contrasting pairs: a root with options beside
// one without, and a Published site beside a Subscribed one.
inline config::Backup sample_backup() {
  config::Backup b;
  b.settings = protocol::default_settings();
  b.settings.theme = "dark";
  protocol::McpServer server;
  server.id = "files";
  server.name = "Files";
  server.transport = "stdio";
  server.command = "file-server";
  b.settings.mcp_servers.push_back(server);
  b.answer = "sk-answer";
  b.vux = "";
  b.mineru = "mineru-key";
  b.mcp["files"] = protocol::McpCredentials{{{"TOKEN", "t"}}, {{"Authorization", "Bearer x"}}};
  b.quick = Preferences{false, "Alt+Space"};
  b.gallery = true;
  b.discover = false;
  b.discover_first = true;
  protocol::FolderIndexOptions options;
  options.extensions = std::vector<std::string>{"md", "txt"};
  // The flags alternate, so a conversion that shifts them by one place changes the value.
  options.file_types = protocol::FileTypes{true, false, true, false};
  options.convert_other_formats = true;
  b.roots["/data/notes"] = options;
  // The key is present with no options, which differs from a root that is not in the map.
  b.roots["/data/Archive"] = std::nullopt;
  b.sites.push_back({"p1", "ABCDEFGHJKLM", channel::Published{"/data/notes", "owner"},
                     protocol::RawJson{R"({"title":"Blog"})"}, protocol::RawJson{"null"}});
  b.sites.push_back({"s1", "ZYXWVUTSRQPN", channel::Subscribed{"/x/Feed", "https://feed.example/rss", std::nullopt},
                     protocol::RawJson{R"({"folder":"Feed"})"}, protocol::RawJson{"3"}});
  return b;
}

}  // namespace raz::app::testing
