// The whole configuration of one installation in one JSON record: the
// service's settings, the model and converter keys, the tool servers'
// credentials, the quick-search preferences, three interface flags, the
// indexed folders with their options and the channel sites. It is the
// plaintext of a backup file, written compactly in member order and read
// strictly (keys given twice, a missing member or anything after the value
// are refused).
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "protocol/codec.h"
#include "protocol/results/snapshot.h"
#include "protocol/settings/settings.h"
#include "protocol/wire/credentials.h"
#include "src/config/site_record.h"
#include "src/shell/quick_search/quick_search.h"

namespace raz::app::config {

struct Backup {
  protocol::Settings settings;
  std::string answer;                                   // the answer model's key
  std::string vux;                                      // the auxiliary model's key
  std::string mineru;                                   // the converter service key of the chosen provider
  std::map<std::string, protocol::McpCredentials> mcp;  // by tool-server id
  Preferences quick;
  bool gallery = false;
  bool discover = false;
  bool discover_first = false;
  // By folder path; none when the service reports no options.
  std::map<std::string, std::optional<protocol::FolderIndexOptions>> roots;
  std::vector<SiteRecord> sites;
  friend bool operator==(const Backup&, const Backup&) = default;
};

// Compact JSON, members in order, maps in byte order of their keys.
base::Result<std::string> serialize_backup(const Backup& backup);

// Exactly one JSON value with only white space around it, read by the
// record's rules. The error's text is for tests and tools only: the import
// reports every refusal with one message.
base::Result<Backup> deserialize_backup(std::string_view bytes);

}  // namespace raz::app::config

namespace raz::protocol {
template <>
struct RecordDef<app::config::Backup> {
  static constexpr std::string_view expecting = "struct Backup";
  using B = app::config::Backup;
  static inline const auto fields = std::tuple{
      required("settings", &B::settings),
      required("answer", &B::answer),
      required("vux", &B::vux),
      required("mineru", &B::mineru),
      required("mcp", &B::mcp),
      required("quick", &B::quick),
      required("gallery", &B::gallery),
      required("discover", &B::discover),
      default_empty("discover_first", &B::discover_first),
      required("roots", &B::roots),
      required("sites", &B::sites),
  };
};
}  // namespace raz::protocol
