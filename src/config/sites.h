// What the backup needs of the channel sites: one open connection to the
// sites tables, reading every site, writing one, a transaction around
// several, and the few members of a site record the import looks at or
// changes.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "protocol/codec.h"
#include "src/app_state.h"
#include "src/channel/folders.h"
#include "src/config/site_record.h"

namespace raz::app::config {

class SiteStore {
 public:
  virtual ~SiteStore() = default;
  virtual base::Result<std::vector<SiteRecord>> load() = 0;
  virtual base::Result<void> upsert(const SiteRecord& site) = 0;
  // One statement without parameters ("BEGIN DEFERRED", "COMMIT", ...).
  virtual base::Result<void> execute(const char* sql) = 0;
};

// The sites tables of this installation, for a command of `window`.
base::Result<std::unique_ptr<SiteStore>> open_site_store(std::string_view window, const AppState& state);

// Whether the service's database, which holds the sites tables and which
// only the service creates, exists yet in the data directory.
bool service_database_exists(const std::filesystem::path& data_directory);

inline base::Result<std::vector<SiteRecord>> load_site_records(SiteStore& store) { return store.load(); }

// The members of a site the import works with.
struct SiteFacts {
  std::string id;
  std::string code;
  bool published = false;
  std::string folder;  // the published folder, or the subscription's local folder
  protocol::RawJson settings;
};
SiteFacts facts_of(const SiteRecord& site);
void set_folder(SiteRecord& site, std::string folder);
void set_settings(SiteRecord& site, protocol::RawJson settings);

// Claims a local folder for a subscribed site: the very claim of
// subscribing, with its checks and its failures.
inline base::Result<std::string> claim_subscription_folder(std::string_view window, const std::string& code,
                                                           const std::string& folder_name) {
  return channel::allocate_subscription_folder(window, code, folder_name);
}

}  // namespace raz::app::config
