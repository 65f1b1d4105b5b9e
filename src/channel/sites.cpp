/*
 * Stores channel site records in two SQLite tables and converts them to and from JSON. Work starts
 * with open_sites_db, whose SitesDb owns the connection; the table functions borrow its handle,
 * prepare a Statement, bind or read columns by position and finalise the statement on return. The
 * first failure is passed up to the caller, so a load that breaks off gives no records. The tables
 * must exist before a save or a delete, while load_sites creates them itself. The Record codec
 * sorts an object's keys into common and remaining ones, then picks Published or Subscribed by the
 * tag.
 */
#include "src/channel/sites.h"

#include <sqlite3.h>

#include <array>
#include <cstdint>
#include <initializer_list>
#include <limits>

#include <fmt/format.h>

#include "base/atomic_file.h"
#include "client/data_files.h"

namespace raz::app::channel {
namespace {

// site_id is UNIQUE besides the primary key, so two ids cannot share a code within one table, but
// the two tables do not check each other. The JSON columns are declared TEXT, so SQLite turns a
// number bound to them into text: 5 is stored as the text 5 and comes back through the parsing
// branch of json_column.
constexpr const char* kCreateTables =
    "CREATE TABLE IF NOT EXISTS published_sites ("
    "id TEXT PRIMARY KEY NOT NULL, site_id TEXT NOT NULL UNIQUE, management_key TEXT NOT NULL, "
    "folder_path TEXT NOT NULL, settings TEXT NOT NULL, sync_progress TEXT NOT NULL);"
    "CREATE TABLE IF NOT EXISTS subscribed_sites ("
    "id TEXT PRIMARY KEY NOT NULL, site_id TEXT NOT NULL UNIQUE, rss_url TEXT NOT NULL, read_credential TEXT, "
    "local_path TEXT NOT NULL, settings TEXT NOT NULL, sync_progress TEXT NOT NULL);";

// The row readers address columns by position: id and code at 0 and 1, then the kind's own, then
// settings and progress. A change of order here must be made in the readers too.
constexpr const char* kSelectPublished =
    "SELECT id, site_id, management_key, folder_path, settings, sync_progress FROM published_sites";
constexpr const char* kSelectSubscribed =
    "SELECT id, site_id, rss_url, read_credential, local_path, settings, sync_progress FROM subscribed_sites";

// Only a clash on id becomes an update. A new id whose site_id is already in the table breaks the
// UNIQUE rule, and the statement fails.
constexpr const char* kUpsertPublished =
    "INSERT INTO published_sites (id, site_id, management_key, folder_path, settings, sync_progress) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6) ON CONFLICT(id) DO UPDATE SET folder_path=excluded.folder_path, "
    "settings=excluded.settings, sync_progress=excluded.sync_progress";
constexpr const char* kUpsertSubscribed =
    "INSERT INTO subscribed_sites (id, site_id, rss_url, read_credential, local_path, settings, sync_progress) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7) ON CONFLICT(id) DO UPDATE SET rss_url=excluded.rss_url, "
    "read_credential=excluded.read_credential, local_path=excluded.local_path, settings=excluded.settings, "
    "sync_progress=excluded.sync_progress";

// SQLite keeps the message of the latest call on the connection, so this must run before any other
// call on it; the text is copied for the same reason.
base::unexpected<base::Error> db_failure(sqlite3* db) { return base::fail(std::string(sqlite3_errmsg(db))); }

// Finalises its statement on every way out of a function. It is passed by reference, since a copy
// would finalise the same handle twice. Being local to functions that borrow the connection, it is
// gone before sqlite3_close, which refuses to close while statements are open.
struct Statement {
  sqlite3_stmt* s = nullptr;
  ~Statement() { sqlite3_finalize(s); }
};

base::Result<void> prepare(sqlite3* db, const char* sql, Statement& st) {
  if (sqlite3_prepare_v2(db, sql, -1, &st.s, nullptr) != SQLITE_OK) return db_failure(db);
  return {};
}

const char* type_name(int type) {
  switch (type) {
    case SQLITE_INTEGER: return "Integer";
    case SQLITE_FLOAT: return "Real";
    case SQLITE_TEXT: return "Text";
    case SQLITE_BLOB: return "Blob";
    default: return "Null";
  }
}

base::unexpected<base::Error> conversion_error(int column, int type, std::string_view why) {
  return base::fail(fmt::format("Conversion error from type {} at index: {}, {}", type_name(type), column, why));
}

// Takes TEXT only, with no conversion by SQLite: an INTEGER 5 is a failure, not "5". The error
// names type, index and column but not the value, which may be a management key or a read
// credential.
base::Result<std::string> text_column(sqlite3_stmt* s, int column) {
  int type = sqlite3_column_type(s, column);
  if (type != SQLITE_TEXT) {
    return base::fail(fmt::format("Invalid column type {} at index: {}, name: {}", type_name(type), column,
                                  sqlite3_column_name(s, column)));
  }
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(s, column));
  // The length comes from SQLite, so text with a NUL byte inside is not cut short.
  return std::string(p, static_cast<size_t>(sqlite3_column_bytes(s, column)));
}

// Only SQL NULL means no value; an empty text is a present, empty string, and any other type fails
// as in text_column.
base::Result<std::optional<std::string>> optional_text_column(sqlite3_stmt* s, int column) {
  if (sqlite3_column_type(s, column) == SQLITE_NULL) return std::optional<std::string>{};
  return std::optional<std::string>(RAZ_TRY(text_column(s, column)));
}

// A JSON column: NULL is null, INTEGER and REAL are numbers, TEXT and BLOB
// are parsed as JSON.
base::Result<protocol::RawJson> json_column(sqlite3_stmt* s, int column) {
  int type = sqlite3_column_type(s, column);
  switch (type) {
    case SQLITE_NULL: return protocol::RawJson{"null"};
    case SQLITE_INTEGER: return protocol::RawJson{std::to_string(sqlite3_column_int64(s, column))};
    case SQLITE_FLOAT: {
      protocol::Writer w;
      w.f64(sqlite3_column_double(s, column));
      return protocol::RawJson{w.take()};
    }
    default: {
      const auto* p = static_cast<const char*>(sqlite3_column_blob(s, column));
      // SQLite may return a null pointer for a zero-length value, so an empty view is parsed in
      // its place.
      std::string_view text(p ? p : "", static_cast<size_t>(sqlite3_column_bytes(s, column)));
      protocol::ParserLease lease;
      auto root = lease.doc().parse(text);
      if (!root) return conversion_error(column, type, root.error().to_string());
      // The element refers to the leased parser's document, so the text has to be produced before
      // the lease ends.
      return protocol::RawJson{protocol::json::to_compact(*root)};
    }
  }
}

// How a JSON column is stored: null as SQL NULL, an integer that fits 64
// signed bits as INTEGER, any other number as REAL, every other value as
// its compact JSON text. Both JSON columns are NOT NULL, so a record whose
// settings or progress is null is refused by the database, never stored
// as some stand-in text.
base::Result<void> bind_json(sqlite3* db, sqlite3_stmt* s, int index, const protocol::RawJson& value) {
  protocol::ParserLease lease;
  auto root = lease.doc().parse(value.text);
  int rc = SQLITE_OK;
  if (root) {
    switch (root->type()) {
      case protocol::ElementType::NULL_VALUE: rc = sqlite3_bind_null(s, index); break;
      case protocol::ElementType::INT64: rc = sqlite3_bind_int64(s, index, root->get_int64().value_unsafe()); break;
      case protocol::ElementType::UINT64: {
        uint64_t v = root->get_uint64().value_unsafe();
        if (v <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
          rc = sqlite3_bind_int64(s, index, static_cast<int64_t>(v));
          break;
        }
        // A number such as 18446744073709551615 is above the signed limit 9223372036854775807. Its
        // digits are bound as text, which json_column parses again, so no precision is lost to a
        // double.
        rc = sqlite3_bind_text(s, index, value.text.data(), static_cast<int>(value.text.size()), SQLITE_TRANSIENT);
        break;
      }
      case protocol::ElementType::DOUBLE: rc = sqlite3_bind_double(s, index, root->get_double().value_unsafe()); break;
      default:
        rc = sqlite3_bind_text(s, index, value.text.data(), static_cast<int>(value.text.size()), SQLITE_TRANSIENT);
    }
  } else {
    rc = sqlite3_bind_text(s, index, value.text.data(), static_cast<int>(value.text.size()), SQLITE_TRANSIENT);
  }
  if (rc != SQLITE_OK) return db_failure(db);
  return {};
}

base::Result<void> bind_text(sqlite3* db, sqlite3_stmt* s, int index, std::string_view text) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes, so the caller's buffer need not outlive the
  // bind.
  if (sqlite3_bind_text(s, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT) != SQLITE_OK)
    return db_failure(db);
  return {};
}

// Runs a prepared INSERT or DELETE. Broken constraints, such as a NULL in a NOT NULL column, show
// up here and not at the bind. A DELETE that matches no row still ends in SQLITE_DONE and so
// succeeds.
base::Result<void> step_done(sqlite3* db, sqlite3_stmt* s) {
  int rc = sqlite3_step(s);
  if (rc != SQLITE_DONE && rc != SQLITE_ROW) return db_failure(db);
  return {};
}

base::Result<Published> published_columns(sqlite3_stmt* s) {
  Published p;
  p.owner = RAZ_TRY(text_column(s, 2));
  p.path = RAZ_TRY(text_column(s, 3));
  return p;
}

base::Result<Subscribed> subscribed_columns(sqlite3_stmt* s) {
  Subscribed sub;
  sub.rss_url = RAZ_TRY(text_column(s, 2));
  sub.credential = RAZ_TRY(optional_text_column(s, 3));
  sub.local_path = RAZ_TRY(text_column(s, 4));
  return sub;
}

// Appends every row of `select` to `out`: the id and the code, the kind's
// own columns, then the settings and the progress. The columns are read in
// that order, so the first one that does not convert names the failure.
template <class ReadKind>
base::Result<void> load_table(sqlite3* h, const char* select, int kind_columns, ReadKind read_kind,
                              std::vector<Record>& out) {
  Statement st;
  RAZ_TRY_VOID(prepare(h, select, st));
  int rc;
  // Any end other than SQLITE_DONE, such as a lock that outlasts the busy time-out, is a failure
  // and not the end of the table.
  while ((rc = sqlite3_step(st.s)) == SQLITE_ROW) {
    Record r;
    r.id = RAZ_TRY(text_column(st.s, 0));
    r.code = RAZ_TRY(text_column(st.s, 1));
    r.kind = RAZ_TRY(read_kind(st.s));
    // The kind's columns start at 2, so settings follow them: with 2 of them settings are at 4 and
    // progress at 5, with 3 they are at 5 and 6.
    r.settings = RAZ_TRY(json_column(st.s, 2 + kind_columns));
    r.progress = RAZ_TRY(json_column(st.s, 3 + kind_columns));
    out.push_back(std::move(r));
  }
  if (rc != SQLITE_DONE) return db_failure(h);
  return {};
}

}  // namespace

// Closing a null handle does nothing, so an empty or moved-from object needs no check.
SitesDb::~SitesDb() { sqlite3_close(db_); }

SitesDb& SitesDb::operator=(SitesDb&& other) noexcept {
  // Without this check, assigning an object to itself would close the connection and then keep the
  // closed handle.
  if (this != &other) {
    sqlite3_close(db_);
    db_ = std::exchange(other.db_, nullptr);
  }
  return *this;
}

// Runs on the same connection as the table functions, so a BEGIN given here covers the upserts
// that follow. Execution stops at the first statement that fails.
base::Result<void> SitesDb::exec(const char* sql) {
  if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK) return db_failure(db_);
  return {};
}

base::Result<SitesDb> open_sites_db(std::string_view window_label, const std::filesystem::path& data_directory) {
  if (window_label != "main") return base::fail(std::string(kSitesDenied));
  auto path = (data_directory / client::kDatabaseName).string();
  // SQLite would wait for good on a FIFO in the database's place.
  RAZ_TRY_VOID(base::check_database_files(data_directory / client::kDatabaseName));
  sqlite3* db = nullptr;
  // Without SQLITE_OPEN_CREATE a missing database is an error and no file is made.
  int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX, nullptr);
  // SQLite usually gives a handle even when opening fails. Taking ownership before the check
  // closes it on the error path; the handle is null only when memory ran out, hence the fallback
  // to sqlite3_errstr.
  SitesDb owned(db);
  if (rc != SQLITE_OK) return base::fail(std::string(db ? sqlite3_errmsg(db) : sqlite3_errstr(rc)));
  sqlite3_extended_result_codes(db, 1);
  sqlite3_busy_timeout(db, 5000);
  return owned;
}

base::Result<void> create_sites_tables(SitesDb& db) { return db.exec(kCreateTables); }

base::Result<std::vector<Record>> load_sites(SitesDb& db) {
  // Preparing a SELECT on a missing table would fail, so the tables come first.
  RAZ_TRY_VOID(create_sites_tables(db));
  std::vector<Record> out;
  RAZ_TRY_VOID(load_table(db.handle(), kSelectPublished, 2, published_columns, out));
  RAZ_TRY_VOID(load_table(db.handle(), kSelectSubscribed, 3, subscribed_columns, out));
  return out;
}

// Writes only to the table of the record's kind; a row with the same id in the other table stays
// as it is. The bind numbers follow the column lists of the two upserts, so `owner` goes to
// management_key as parameter 3.
base::Result<void> upsert_site(SitesDb& db, const Record& record) {
  sqlite3* h = db.handle();
  Statement st;
  if (const auto* p = std::get_if<Published>(&record.kind)) {
    RAZ_TRY_VOID(prepare(h, kUpsertPublished, st));
    RAZ_TRY_VOID(bind_text(h, st.s, 1, record.id));
    RAZ_TRY_VOID(bind_text(h, st.s, 2, record.code));
    RAZ_TRY_VOID(bind_text(h, st.s, 3, p->owner));
    RAZ_TRY_VOID(bind_text(h, st.s, 4, p->path));
    RAZ_TRY_VOID(bind_json(h, st.s, 5, record.settings));
    RAZ_TRY_VOID(bind_json(h, st.s, 6, record.progress));
  } else {
    const auto& s = std::get<Subscribed>(record.kind);
    RAZ_TRY_VOID(prepare(h, kUpsertSubscribed, st));
    RAZ_TRY_VOID(bind_text(h, st.s, 1, record.id));
    RAZ_TRY_VOID(bind_text(h, st.s, 2, record.code));
    RAZ_TRY_VOID(bind_text(h, st.s, 3, s.rss_url));
    // No credential is stored as NULL, and on an update this clears the one stored before.
    if (s.credential) {
      RAZ_TRY_VOID(bind_text(h, st.s, 4, *s.credential));
    } else if (sqlite3_bind_null(st.s, 4) != SQLITE_OK) {
      return db_failure(h);
    }
    RAZ_TRY_VOID(bind_text(h, st.s, 5, s.local_path));
    RAZ_TRY_VOID(bind_json(h, st.s, 6, record.settings));
    RAZ_TRY_VOID(bind_json(h, st.s, 7, record.progress));
  }
  return step_done(h, st.s);
}

base::Result<void> delete_site_row(SitesDb& db, std::string_view id, bool published) {
  sqlite3* h = db.handle();
  Statement st;
  // A table name cannot be a bound parameter, so `published` chooses between two fixed statements
  // and only the id is bound.
  RAZ_TRY_VOID(prepare(
      h, published ? "DELETE FROM published_sites WHERE id=?1" : "DELETE FROM subscribed_sites WHERE id=?1", st));
  RAZ_TRY_VOID(bind_text(h, st.s, 1, id));
  return step_done(h, st.s);
}

// The result contains management keys and read credentials in plain text, so it must not reach a
// log line.
std::string write_site_records(const std::vector<Record>& records) {
  protocol::Writer w;
  protocol::write_value(w, records);
  return w.take();
}

}  // namespace raz::app::channel

namespace raz::protocol {
namespace {

using app::channel::Published;
using app::channel::Subscribed;

constexpr std::array<std::string_view, 2> kKinds = {"published", "subscribed"};

// The members of one object with their positions, a key given twice being
// a failure unless the parse already kept only its last value.
struct Member {
  // A view into the parsed document, usable only while that document lives.
  std::string_view key;
  Element value;
  uint32_t position;
};

// Keeps the members in document order, repeats included, so that a repeat can be detected at
// lookup instead of being lost on insertion.
class Members {
 public:
  void add(std::string_view key, Element value, uint32_t position) { members_.push_back({key, value, position}); }

  // The member named `key`, or none. `duplicate` is set when it is given
  // twice and duplicates count as a failure.
  const Member* find(std::string_view key, const ReadCtx& c, bool& duplicate) const {
    const Member* found = nullptr;
    duplicate = false;
    for (const auto& m : members_) {
      if (m.key != key) continue;
      // For {"id":"a","id":"b"} the second member is returned with `duplicate` set, so the error
      // points at position 1. When the context is collapsed, the search goes on and the last value
      // wins.
      if (found && !c.collapsed()) {
        duplicate = true;
        return &m;
      }
      found = &m;
    }
    return found;
  }

 private:
  std::vector<Member> members_;
};

// Reads one field of `members`. Absent: false with `present` false.
template <class T>
bool read_field(const Members& members, std::string_view key, T& out, ReadCtx& c, bool& present) {
  bool duplicate = false;
  const Member* m = members.find(key, c, duplicate);
  present = m != nullptr;
  // An absent key is no failure here: the result is true with `present` false, `out` is untouched,
  // and the caller decides whether the key was needed.
  if (!m) return true;
  // The position is on the context while the duplicate or the value is judged, so a failure is
  // recorded at this member; both ways out pop it again.
  c.push(m->position);
  if (duplicate) {
    c.fail(msg::duplicate_field(key));
    c.pop();
    return false;
  }
  bool ok = Codec<T>::read(m->value, out, c);
  c.pop();
  return ok;
}

bool read_required(const Members& members, std::string_view key, std::string& out, ReadCtx& c) {
  bool present = false;
  if (!read_field(members, key, out, c, present)) return false;
  if (!present) return c.fail(msg::missing_field(key), true);
  return true;
}

// The keys of the other kind are skipped, but like every known key they
// may not be given twice.
bool refuse_twice(const Members& members, std::initializer_list<std::string_view> keys, ReadCtx& c) {
  for (auto key : keys) {
    bool duplicate = false;
    // Only repetition is checked, not the value: a published record with one "rssUrl" of 5 is
    // accepted, while two of them are refused.
    const Member* m = members.find(key, c, duplicate);
    if (!duplicate) continue;
    c.push(m->position);
    c.fail(msg::duplicate_field(key));
    c.pop();
    return false;
  }
  return true;
}

}  // namespace

// Checks run in a fixed order whatever the order of the keys: the four common fields, then the
// tag, then the fields of the chosen kind. On failure `out` may already hold some common fields,
// but its kind is replaced only on success.
bool Codec<app::channel::Record>::read(Element e, app::channel::Record& out, ReadCtx& c) {
  if (e.type() != ElementType::OBJECT) return fail_type(c, e, "struct Record");
  Members own, rest;
  uint32_t position = 0;
  simdjson::dom::object object = e.get_object().value_unsafe();
  for (auto m : object) {
    auto& into = (m.key == "id" || m.key == "code" || m.key == "settings" || m.key == "progress") ? own : rest;
    // One counter serves both lists and counts unknown keys too, so in {"id":..,"x":..,"kind":..}
    // the tag has position 2, its true place in the object.
    into.add(m.key, m.value, position++);
  }
  bool has_id = false, has_code = false, has_settings = false, has_progress = false;
  if (!read_field(own, "id", out.id, c, has_id) || !read_field(own, "code", out.code, c, has_code) ||
      !read_field(own, "settings", out.settings, c, has_settings) ||
      !read_field(own, "progress", out.progress, c, has_progress))
    return false;
  // Absence is judged after all four reads, so a progress value that does not convert is reported
  // ahead of a missing id.
  if (!has_id) return c.fail(msg::missing_field("id"), true);
  if (!has_code) return c.fail(msg::missing_field("code"), true);
  if (!has_settings) return c.fail(msg::missing_field("settings"), true);
  if (!has_progress) return c.fail(msg::missing_field("progress"), true);

  bool duplicate = false;
  // The tag may come after the fields it governs, which is why the remaining members were
  // collected before any of them was interpreted.
  const Member* tag = rest.find("kind", c, duplicate);
  if (!tag) return c.fail(msg::missing_field("kind"), true);
  c.push(tag->position);
  if (duplicate) return c.fail(msg::duplicate_field("kind"));
  if (tag->value.type() != ElementType::STRING) return fail_type(c, tag->value, "variant identifier");
  std::string kind(tag->value.get_string().value_unsafe());
  if (kind != "published" && kind != "subscribed") return c.fail(msg::unknown_variant(kind, kKinds));
  c.pop();
  if (kind == "published") {
    Published p;
    if (!read_required(rest, "path", p.path, c) || !read_required(rest, "owner", p.owner, c) ||
        !refuse_twice(rest, {"localPath", "rssUrl", "credential"}, c))
      return false;
    out.kind = std::move(p);
    return true;
  }
  Subscribed s;
  if (!read_required(rest, "localPath", s.local_path, c) || !read_required(rest, "rssUrl", s.rss_url, c)) return false;
  bool present = false;
  // The credential is optional: when the key is absent, the new Subscribed keeps its empty value.
  if (!read_field(rest, "credential", s.credential, c, present) || !refuse_twice(rest, {"path", "owner"}, c))
    return false;
  out.kind = std::move(s);
  return true;
}

void Codec<app::channel::Record>::write(const app::channel::Record& v, Writer& w) {
  w.begin_object();
  w.key("id");
  w.string(v.id);
  w.key("code");
  w.string(v.code);
  w.key("kind");
  if (const auto* p = std::get_if<Published>(&v.kind)) {
    w.string("published");
    w.key("path");
    w.string(p->path);
    w.key("owner");
    w.string(p->owner);
  } else {
    const auto& s = std::get<Subscribed>(v.kind);
    w.string("subscribed");
    w.key("localPath");
    w.string(s.local_path);
    w.key("rssUrl");
    w.string(s.rss_url);
    w.key("credential");
    // The key is written even without a credential, as null, so a subscribed record has the same
    // keys in both cases.
    if (s.credential) w.string(*s.credential);
    else w.null_value();
  }
  w.key("settings");
  // Settings and progress are inserted as they stand, so they must already be valid JSON for the
  // whole output to be valid.
  w.raw(v.settings.text);
  w.key("progress");
  w.raw(v.progress.text);
  w.end_object();
}

}  // namespace raz::protocol
