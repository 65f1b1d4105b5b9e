// Channel site records: one `Record` per published or subscribed site, kept
// in the tables `published_sites` and `subscribed_sites` of the service
// database raz.sqlite. The service owns that file: the application never
// creates it, and creates only these two tables when they are missing.
//
// `settings` and `progress` belong to the interface and are stored and
// given back unchanged. The management key and the read credential are
// stored in their columns and returned inside the records (the interface
// uses them), but never put into a log line or an error text.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/error.h"
#include "protocol/codec.h"

struct sqlite3;

namespace raz::app {
class AppState;
}

namespace raz::app::channel {

inline constexpr std::string_view kSitesDenied = "无权访问网站记录";

struct Published {
  std::string path;   // the published local folder
  std::string owner;  // the site's management key
  friend bool operator==(const Published&, const Published&) = default;
};

struct Subscribed {
  std::string local_path;  // the subscription folder
  std::string rss_url;
  std::optional<std::string> credential;  // the read credential of a protected site
  friend bool operator==(const Subscribed&, const Subscribed&) = default;
};

struct Record {
  std::string id;
  std::string code;
  std::variant<Published, Subscribed> kind;
  protocol::RawJson settings;
  protocol::RawJson progress;
  bool published() const { return std::holds_alternative<Published>(kind); }
  friend bool operator==(const Record&, const Record&) = default;
};

// One open connection to raz.sqlite, closed with the object.
class SitesDb {
 public:
  SitesDb() = default;
  ~SitesDb();
  SitesDb(SitesDb&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}
  SitesDb& operator=(SitesDb&& other) noexcept;
  SitesDb(const SitesDb&) = delete;
  SitesDb& operator=(const SitesDb&) = delete;

  sqlite3* handle() const { return db_; }
  // Runs statements without parameters (for example BEGIN and COMMIT
  // around several upserts).
  base::Result<void> exec(const char* sql);

 private:
  friend base::Result<SitesDb> open_sites_db(std::string_view, const std::filesystem::path&);
  explicit SitesDb(sqlite3* db) : db_(db) {}
  sqlite3* db_ = nullptr;
};

// Opens raz.sqlite of the data directory read-write, never creating the
// file, with extended result codes and a 5000 ms busy time-out. Only the
// window labelled "main" may: any other gets kSitesDenied and no file is
// touched.
base::Result<SitesDb> open_sites_db(std::string_view window_label, const std::filesystem::path& data_directory);
base::Result<SitesDb> open_sites_db(std::string_view window_label, const AppState& state);

// Creates the two tables when they are missing.
base::Result<void> create_sites_tables(SitesDb& db);
// Creates the tables when missing, then every published record followed by
// every subscribed one, each table in the order SQLite gives its rows. The
// first row that does not convert fails the whole load.
base::Result<std::vector<Record>> load_sites(SitesDb& db);
// Inserts the record into its kind's table or updates the row of its id.
// An update keeps the row's code (and a published site's management key)
// and replaces every other column. One statement, no transaction of its own.
base::Result<void> upsert_site(SitesDb& db, const Record& record);
// Removes the row of `id` from the published or the subscribed table; no
// such row is not a failure.
base::Result<void> delete_site_row(SitesDb& db, std::string_view id, bool published);

// The JSON array of records, in their JSON form.
std::string write_site_records(const std::vector<Record>& records);

}  // namespace raz::app::channel

namespace raz::protocol {

// The JSON form of a record: one object with the kind flattened in under
// the tag "kind"; written as "id", "code", "kind", then "path", "owner" or
// "localPath", "rssUrl", "credential", then "settings", "progress". Read
// from an object only, keys in any order, unknown keys skipped, any of
// these keys (the other kind's included) given twice refused. The same
// reader serves command arguments and the sites of a settings backup.
template <>
struct Codec<app::channel::Record> {
  static bool read(Element e, app::channel::Record& out, ReadCtx& c);
  static void write(const app::channel::Record& v, Writer& w);
};

}  // namespace raz::protocol
