// Exporting: gather everything the backup holds in a fixed order (sites,
// settings, roots and their options, keys and credentials, quick-search
// preferences), then show the save dialog and write the file on the
// blocking pool.
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <openssl/crypto.h>

#include "base/atomic_file.h"
#include "base/blocking_pool.h"
#include "client/data_files.h"
#include "protocol/results/snapshot.h"
#include "protocol/wire/operation.h"
#include "src/config/backup_commands.h"
#include "src/config/backup_file.h"
#include "src/config/sites.h"
#include "src/dispatcher/relay.h"
#include "src/shell/quick_search/preferences.h"

namespace raz::app::config {

namespace fs = std::filesystem;

namespace {

bool existing_directory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The key store as a map of texts; a missing file is an empty store.
base::Result<std::map<std::string, std::string>> read_key_store(const fs::path& data_directory) {
  fs::path path = data_directory / client::kCredentialsFile;
  // Opened without waiting: a FIFO or a device in the file's place is
  // refused at once, never read.
  int err = 0;
  auto text = base::read_data_file(path, {.err = &err});
  if (!text && err == ENOENT) return std::map<std::string, std::string>{};
  if (!text) return base::fail(text.error().context(std::string(kKeyStoreUnreadable)));
  // The reader's own text names where the file went wrong, never a value:
  // a text where the object belongs (a key saved alone) is named by its
  // kind.
  if (auto first = text->find_first_not_of(" \t\r\n"); first != std::string::npos && (*text)[first] == '"')
    return base::fail(base::Error(std::string(kKeyStoreUnreadable)).caused_by("invalid type: string, expected a map"));
  auto keys = protocol::read_json<std::map<std::string, std::string>>(*text, protocol::ReadPath::text);
  if (!keys) return base::fail(keys.error().context(std::string(kKeyStoreUnreadable)));
  return std::move(*keys);
}

std::string_view mineru_key_name(protocol::MineruProvider provider) {
  switch (provider) {
    case protocol::MineruProvider::p302: return "mineru:302";
    case protocol::MineruProvider::official: return "mineru:official";
    case protocol::MineruProvider::local: return "mineru:local";
  }
  return "mineru:302";
}

std::string value_or_empty(const std::map<std::string, std::string>& store, std::string_view key) {
  auto it = store.find(std::string(key));
  return it == store.end() ? std::string() : it->second;
}

// Every site record, the connection closed again.
base::Result<std::vector<SiteRecord>> all_sites(std::string_view window, const AppState& state) {
  auto store = RAZ_TRY(open_site_store(window, state));
  return store->load();
}

}  // namespace

asio::awaitable<base::Result<protocol::Settings>> fetch_current_settings(std::shared_ptr<AppState> state) {
  // The payload is read as the settings, whatever kind of reply carries it.
  auto job = ask_payload(std::move(state), protocol::op::GetSettings{});
  co_return co_await std::move(job);
}

asio::awaitable<base::Result<void>> start_service_before_sites(std::string window, std::shared_ptr<AppState> state) {
  if (window != "main") co_return base::Result<void>{};
  auto look = [dir = state->data_directory()] { return service_database_exists(dir); };
  RAZ_CO_TRY(bool exists, base::run_blocking(std::move(look)));
  if (!exists) {
    RAZ_CO_TRY_VOID(fetch_current_settings(state));
  }
  co_return base::Result<void>{};
}

base::Result<bool> export_backup_worker(shell::App& app, const Backup& backup, const std::string& password,
                                        const fs::path& data_directory) {
  shell::FileDialog dialog;
  dialog.filters.push_back(shell::FileFilter{"RAZ Zodu", {"razconfig"}});
  dialog.file_name = "RAZ Zodu.razconfig";
  std::optional<fs::path> chosen;
#ifdef RAZ_TEST_SEAMS
  // End-to-end tests answer the save dialog of the real window here.
  if (const char* answer = std::getenv("RAZ_TEST_BACKUP_SAVE_PATH"); answer && *answer) chosen = fs::path(answer);
  else
#endif
    chosen = RAZ_TRY(app.save_file_blocking(std::move(dialog)));
  if (!chosen) return false;
  if (!has_backup_extension(*chosen)) return base::fail(std::string(kChooseBackupFile));
  std::string json = RAZ_TRY(serialize_backup(backup));
  // The text holds the keys in clear: wiped on every way out.
  struct Wipe {
    std::string& text;
    ~Wipe() { OPENSSL_cleanse(text.data(), text.size()); }
  } wipe{json};
  // A record the import would refuse (a key or a count past the backup's
  // bounds) is refused before anything is written: a backup that cannot be
  // restored is no backup.
  RAZ_TRY_VOID(check_backup_bounds(json));
  auto bytes = encode_backup_file(json, password);
  if (!bytes) return base::fail(bytes.error());
  auto stored = store_backup_file(*chosen, *bytes, data_directory);
  OPENSSL_cleanse(bytes->data(), bytes->size());
  RAZ_TRY_VOID(std::move(stored));
  return true;
}

asio::awaitable<base::Result<bool>> export_config(std::string password, bool gallery, bool discover,
                                                  bool discover_first, dispatch::Caller caller,
                                                  std::shared_ptr<AppState> state) {
  Backup backup;
  // The site store, the roots' folders and the key store are files: each
  // is read on the blocking pool, never on this worker.
  RAZ_CO_TRY_VOID(start_service_before_sites(caller.label, state));
  // The connection is closed before the service requests.
  auto read_sites = [window = caller.label, state] { return all_sites(window, *state); };
  RAZ_CO_TRY(backup.sites, base::run_blocking(std::move(read_sites)));
  RAZ_CO_TRY(backup.settings, fetch_current_settings(state));
  RAZ_CO_TRY(auto roots, fetch_current_roots(state));
  std::vector<std::string> paths;
  paths.reserve(roots.size());
  for (const auto& root : roots) paths.push_back(root.path);
  auto look = [paths = std::move(paths)] {
    std::vector<char> there;
    there.reserve(paths.size());
    for (const auto& path : paths) there.push_back(existing_directory(path) ? 1 : 0);
    return there;
  };
  RAZ_CO_TRY(auto present, base::run_blocking(std::move(look)));
  for (size_t i = 0; i < roots.size(); ++i) {
    std::optional<protocol::FolderIndexOptions> options;
    if (present[i]) {
      RAZ_CO_TRY(options, ask_payload(state, protocol::op::GetFolderIndexOptions{roots[i].path}));
    }
    backup.roots[roots[i].path] = std::move(options);
  }

  auto read_keys = [dir = state->data_directory()] { return read_key_store(dir); };
  RAZ_CO_TRY(auto keys, base::run_blocking(std::move(read_keys)));
  for (const auto& server : backup.settings.mcp_servers) {
    protocol::McpCredentials credentials;
    auto it = keys.find("mcp:" + server.id);
    if (it != keys.end()) {
      RAZ_CO_CHECK(credentials, protocol::read_json<protocol::McpCredentials>(it->second, protocol::ReadPath::text));
    }
    backup.mcp[server.id] = std::move(credentials);
  }

  RAZ_CO_CHECK(auto quick, read_quick_search_settings(state->app_handle()));
  backup.quick = quick.preferences;

  backup.answer = value_or_empty(keys, "answer");
  backup.vux = value_or_empty(keys, "vux");
  backup.mineru = value_or_empty(keys, mineru_key_name(backup.settings.mineru.provider));
  backup.gallery = gallery;
  backup.discover = discover;
  backup.discover_first = discover_first;

  shell::App* app = &state->app_handle();
  auto job = [app, backup, password, dir = state->data_directory()]() {
    return export_backup_worker(*app, backup, password, dir);
  };
  auto written = co_await base::run_blocking(std::move(job));
  co_return written;
}

}  // namespace raz::app::config
