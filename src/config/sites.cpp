/*
 * Puts the channel's sites database behind the SiteStore interface, and reads or changes record
 * members so that callers need not tell the two kinds apart. A folder is path in a published site
 * and local_path in a subscribed one.
 */
#include "src/config/sites.h"

#include <sys/stat.h>

#include "client/data_files.h"

namespace raz::app::config {

namespace {

class ChannelSiteStore final : public SiteStore {
 public:
  // The store owns the one connection its methods share, so a BEGIN sent through execute also
  // covers the upserts that follow on this store.
  explicit ChannelSiteStore(channel::SitesDb db) : db_(std::move(db)) {}
  base::Result<std::vector<SiteRecord>> load() override { return channel::load_sites(db_); }
  base::Result<void> upsert(const SiteRecord& site) override { return channel::upsert_site(db_, site); }
  base::Result<void> execute(const char* sql) override { return db_.exec(sql); }

 private:
  channel::SitesDb db_;
};

}  // namespace

bool service_database_exists(const std::filesystem::path& data_directory) {
  struct stat st {};
  // lstat does not follow links, so a dangling link counts as existing; a failed call gives false.
  return ::lstat((data_directory / client::kDatabaseName).c_str(), &st) == 0;
}

base::Result<std::unique_ptr<SiteStore>> open_site_store(std::string_view window, const AppState& state) {
  auto db = channel::open_sites_db(window, state);
  if (!db) return base::fail(db.error());
  return std::unique_ptr<SiteStore>(new ChannelSiteStore(std::move(*db)));
}

// The facts are copies: changing them leaves the record as it was.
SiteFacts facts_of(const SiteRecord& site) {
  SiteFacts f{site.id, site.code, site.published(), {}, site.settings};
  if (const auto* p = std::get_if<channel::Published>(&site.kind)) f.folder = p->path;
  else f.folder = std::get<channel::Subscribed>(site.kind).local_path;
  return f;
}

void set_folder(SiteRecord& site, std::string folder) {
  if (auto* p = std::get_if<channel::Published>(&site.kind)) p->path = std::move(folder);
  else std::get<channel::Subscribed>(site.kind).local_path = std::move(folder);
}

void set_settings(SiteRecord& site, protocol::RawJson settings) { site.settings = std::move(settings); }

}  // namespace raz::app::config
