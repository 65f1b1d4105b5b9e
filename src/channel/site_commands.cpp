#include "src/channel/site_commands.h"

// Every command creates the tables when they are missing, so that a save
// or a delete before the first listing does not fail on a missing table.

namespace raz::app::channel {

base::Result<SitesDb> open_sites_db(std::string_view window_label, const AppState& state) {
  if (window_label != "main") return base::fail(std::string(kSitesDenied));
  return open_sites_db(window_label, state.data_directory());
}

base::Result<std::vector<Record>> list_sites(dispatch::Caller caller, std::shared_ptr<AppState> state) {
  auto db = RAZ_TRY(open_sites_db(caller.label, *state));
  return load_sites(db);
}

base::Result<void> save_site(dispatch::Caller caller, std::shared_ptr<AppState> state, Record record) {
  auto db = RAZ_TRY(open_sites_db(caller.label, *state));
  RAZ_TRY_VOID(create_sites_tables(db));
  return upsert_site(db, record);
}

base::Result<void> delete_site(dispatch::Caller caller, std::shared_ptr<AppState> state, std::string id,
                               bool published) {
  auto db = RAZ_TRY(open_sites_db(caller.label, *state));
  RAZ_TRY_VOID(create_sites_tables(db));
  return delete_site_row(db, id, published);
}

}  // namespace raz::app::channel
