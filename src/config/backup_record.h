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

// What one backup may hold, far above any real installation's, checked
// before anything is built from the text, in the object and the array form
// alike: a file of tens of megabytes of tiny entries would otherwise swell
// to gigabytes in memory, and its preview and its settings with it. The
// export holds a record to the same bounds before it writes, so that every
// backup written can be imported. Each refusal is one of the texts below
// (what, and its limit), with what was found as its causes: how many, or
// which key and how many bytes ("…超过 10000 个: 20000", "…超过 64 KiB:
// answer: 70000 B").
inline constexpr size_t kMaxBackupRoots = 10'000;
inline constexpr size_t kMaxBackupSites = 10'000;
inline constexpr size_t kMaxBackupServers = 1'000;          // tool servers, and their credentials
inline constexpr size_t kMaxBackupCredentialEntries = 256;  // env and headers of one tool server, each
inline constexpr size_t kMaxBackupKeyBytes = 65'536;        // a key, or one credential value
inline constexpr std::string_view kTooManyRoots = "配置文件中的文件夹超过 10000 个";
inline constexpr std::string_view kTooManySites = "配置文件中的网站超过 10000 个";
inline constexpr std::string_view kTooManyServers = "配置文件中的工具服务器超过 1000 个";
inline constexpr std::string_view kTooManyCredentials = "配置文件中一个工具服务器的凭据超过 256 项";
inline constexpr std::string_view kKeyTooLong = "配置文件中的密钥或凭据超过 64 KiB";

// Whether `error` is one of the refusals above.
bool is_bound_refusal(const base::Error& error);

// The bounds above, on the JSON text of a record (as serialize_backup
// writes it, or as a file holds it): the one check of the export and the
// import. A text that does not parse, or whose parts are not of the kinds
// the record names, passes: the record's reader refuses it.
base::Result<void> check_backup_bounds(std::string_view json);

// Compact JSON, members in order, maps in byte order of their keys.
base::Result<std::string> serialize_backup(const Backup& backup);

// Exactly one JSON value with only white space around it, read by the
// record's rules once it is within the bounds above. The error's text is
// for tests and tools only: the import reports every refusal with one
// message, which a bound's refusal follows as its cause.
base::Result<Backup> deserialize_backup(std::string_view bytes);

}  // namespace raz::app::config

namespace raz::protocol {
template <>
struct RecordDef<app::config::Backup> {
  static constexpr std::string_view expecting = "struct Backup";
  using B = app::config::Backup;
  static constexpr auto fields = std::tuple{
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
