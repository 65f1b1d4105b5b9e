/*
 * Keeps the service's state in one SQLite database and its secrets in a separate JSON key file.
 * Store::open checks and creates the files, tightens their modes, applies the schema and settles
 * an interrupted settings save before it hands the store out. Database work goes through
 * guarded(), which holds mu_ for one body, while changes of the key file hold keys_mu_. Where both
 * are needed, keys_mu_ is taken first; neither mutex is recursive, so a guarded body must not call
 * another method that takes mu_. Larger records are stored as JSON text beside the columns used to
 * find or order them.
 */
#include "standin/store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>

#include <SQLiteCpp/SQLiteCpp.h>

#include "base/atomic_file.h"
#include "protocol/codec.h"
#include "standin/data_dir.h"

namespace raz::standin {
namespace fs = std::filesystem;
using protocol::read_json;
using protocol::write_json;

namespace {

// One batch, run on every open; every statement is idempotent.
constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS settings (id INTEGER PRIMARY KEY CHECK (id = 1), value TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS preferences (id INTEGER PRIMARY KEY, value TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS service_state (key TEXT PRIMARY KEY NOT NULL, value TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS roots (path TEXT PRIMARY KEY NOT NULL, name TEXT NOT NULL, options TEXT);
CREATE TABLE IF NOT EXISTS drafts (path TEXT PRIMARY KEY NOT NULL, name TEXT NOT NULL, body TEXT NOT NULL,
                                   hash TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS conversations (id TEXT PRIMARY KEY NOT NULL, value TEXT NOT NULL,
                                          updated INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS notes (path TEXT PRIMARY KEY NOT NULL, value TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS published_sites (
  id TEXT PRIMARY KEY NOT NULL, site_id TEXT NOT NULL UNIQUE, management_key TEXT NOT NULL,
  folder_path TEXT NOT NULL, settings TEXT NOT NULL, sync_progress TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS subscribed_sites (
  id TEXT PRIMARY KEY NOT NULL, site_id TEXT NOT NULL UNIQUE, rss_url TEXT NOT NULL, read_credential TEXT,
  local_path TEXT NOT NULL, settings TEXT NOT NULL, sync_progress TEXT NOT NULL);
)sql";

base::unexpected<base::Error> db_error(const std::exception& e) {
  return base::fail(base::Error("RAZ stand-in database error").caused_by(e.what()));
}

// Runs `body` under the lock, turning SQLite's exceptions into failures.
template <class F>
auto guarded(std::mutex& mu, F&& body) -> decltype(body()) {
  // The lock outlives everything the body creates, so statements and transactions declared in it
  // are finalised or rolled back before another thread can use the connection.
  std::lock_guard lock(mu);
  try {
    // A failure the body returns passes through unchanged; only a thrown exception becomes a
    // database error.
    return body();
  } catch (const std::exception& e) {
    return db_error(e);
  }
}

// The journal entry of a settings save under way: the digest of the next
// key file.
constexpr const char* kPendingKeysEntry = "credentials_pending";

// Takes the error number as an argument, so that a caller can save errno before a later call, such
// as close, changes it.
base::unexpected<base::Error> file_error(const std::string& what, const fs::path& path, int err) {
  return base::fail(base::Error(what + " " + path.string()).caused_by(std::strerror(err)));
}

// A rename is recorded in the directory, not in the file, so the directory itself has to be
// flushed before the new name can be relied on after a power loss.
base::Result<void> sync_directory(const fs::path& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return file_error("无法同步目录", dir, errno);
  int rc = ::fsync(fd);
  // Saved before close, which may set errno itself.
  int err = errno;
  ::close(fd);
  if (rc != 0) return file_error("无法同步目录", dir, err);
  return {};
}

// Writes `content` whole to `path` (mode 0600) and makes it durable; the
// file takes no part until it is renamed into place.
base::Result<void> write_private_file(const fs::path& path, std::string_view content) {
  // O_EXCL makes an existing entry of any kind a failure, so the caller has to unlink the name
  // first. It also means the content never lands in a file someone else already holds open.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return file_error("无法写入文件", path, errno);
  // The mode given to open is reduced by the umask; fchmod sets exactly 0600 whatever the umask
  // is.
  int err = ::fchmod(fd, 0600) != 0 ? errno : 0;
  if (!err) err = base::write_all(fd, content);
  // From the fchmod on, the first error wins: a failed step skips the later ones, but the
  // descriptor is still closed before the error is reported.
  if (!err && ::fsync(fd) != 0) err = errno;
  ::close(fd);
  if (err) return file_error("无法写入文件", path, err);
  return {};
}

// The key file's entries; none when it is missing. A file that cannot be
// read as one JSON object of texts (cut short, overwritten, not a regular
// file) is not an empty one: its keys may still be saved from it.
base::Result<std::map<std::string, std::string>> read_keys(const fs::path& path) {
  // The reader reports the error number here, which is what separates a missing file (ENOENT, an
  // empty map) from one that exists but cannot be read or exceeds kMaxKeyFileBytes (a failure).
  int err = 0;
  auto text = base::read_data_file(path, {.max_bytes = kMaxKeyFileBytes, .err = &err});
  if (!text) {
    if (err == ENOENT) return std::map<std::string, std::string>{};
    return base::fail(base::Error(std::string(kKeyFileUnreadable)).caused_by(text.error().to_string()));
  }
  // The reader's text names where the file went wrong, never a value: a
  // text where the object belongs (a key saved alone) is named by its kind.
  if (auto first = text->find_first_not_of(" \t\r\n"); first != std::string::npos && (*text)[first] == '"')
    return base::fail(base::Error(std::string(kKeyFileUnreadable)).caused_by("invalid type: string, expected a map"));
  auto read = read_json<std::map<std::string, std::string>>(*text, protocol::ReadPath::text);
  if (!read) return base::fail(base::Error(std::string(kKeyFileUnreadable)).caused_by(read.error().to_string()));
  return std::move(*read);
}

// The same, for a change of the keys: refused over a file that cannot be
// read, which stays as it is until the user sets it aside.
base::Result<std::map<std::string, std::string>> keys_to_change(const fs::path& path) {
  // Adds kKeysNotWritten in front of the read error, so the user learns both that nothing was
  // saved and why. A missing file passes as an empty map, and the first key can be stored.
  auto keys = read_keys(path);
  if (!keys) return base::fail(keys.error().context(std::string(kKeysNotWritten)));
  return keys;
}

// The digest of a file's content; none when it cannot be read.
std::optional<std::string> file_digest(const fs::path& path) {
  // An empty optional compares unequal to any digest text, so finish_interrupted_save can treat a
  // missing or unreadable file simply as one that does not match.
  auto text = base::read_data_file(path);
  if (!text) return std::nullopt;
  return sha256_hex(*text);
}

// "credentials.json.damaged-20260102-030405" for a file set aside now.
std::string damaged_name(std::time_t now, int attempt) {
  // The stamp is in UTC, so names do not jump with the local time zone. It takes 15 characters and
  // a terminator, well within the buffer.
  std::tm tm{};
  ::gmtime_r(&now, &tm);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &tm);
  std::string name = std::string(kCredentialsFile) + std::string(kDamagedSuffix) + stamp;
  // Attempt 0 has no suffix and attempt 1 gives "-2", so the second file set aside within one
  // second ends in "-030405-2".
  if (attempt > 0) name += "-" + std::to_string(attempt + 1);
  return name;
}

// The flags of the settings records say which secrets the key file holds:
// whatever a saved, restored or imported record claimed, only the file
// tells.
void mark_stored_keys(protocol::Settings& s, const std::map<std::string, std::string>& keys) {
  // An entry counts by its presence alone. That works because the writers erase a key given an
  // empty value instead of storing the empty text.
  auto held = [&](const std::string& name) { return keys.contains(name); };
  s.answer.has_key = held("answer");
  s.vux.has_key = held("vux");
  // Only the key of the selected provider counts: with `official` selected, a key stored under
  // "mineru:302" leaves has_key false until the provider is switched back.
  s.mineru.has_key = held(Store::mineru_key_name(s.mineru.provider));
  s.model_proxy.has_password = held("proxy");
  for (auto& server : s.mcp_servers) server.has_credentials = held("mcp:" + server.id);
}

// The last part of a path, used as its display name. For "/a/b/" filename() is empty, so the
// parent "/a/b" gives "b"; for "/" both are empty and the path itself is returned, so a name is
// empty only for an empty path.
std::string file_name_of(const std::string& path) {
  auto name = fs::path(path).filename().string();
  if (name.empty()) name = fs::path(path).parent_path().filename().string();
  return name.empty() ? path : name;
}

}  // namespace

base::Result<void> check_database_files(const fs::path& dir) { return base::check_database_files(dir / kDatabaseName); }

base::Result<void> create_private_database(const fs::path& path) {
  // O_EXCL leaves an existing file untouched, and EEXIST below counts as success. The mode
  // therefore applies only to a new file; that of an existing one is left to
  // tighten_private_files.
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd >= 0) {
    ::close(fd);
    return {};
  }
  if (errno == EEXIST) return {};
  return file_error("无法创建数据库", path, errno);
}

// Works by best effort: files that are missing, are links or are not regular are skipped, and a
// failed chmod is not reported.
void tighten_private_files(const fs::path& dir) {
  const std::string db(kDatabaseName);
  for (const std::string& name : {db, db + "-wal", db + "-shm", db + "-journal", std::string(kCredentialsFile)}) {
    fs::path path = dir / name;
    struct stat st {};
    // lstat does not follow links, so a link under one of these names is seen as a link and its
    // target keeps its mode.
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    // Removes the group and other bits and keeps the owner's: 0644 becomes 0600, 0755 becomes
    // 0700, and 0400 is not touched because it has nothing to remove.
    if ((st.st_mode & 0077) != 0) ::chmod(path.c_str(), st.st_mode & 0700);
  }
}

// Uses a connection of its own that closes on return and makes no Store, so an interrupted
// settings save is left for Store::open to settle.
base::Result<void> check_database(const fs::path& dir) {
  RAZ_TRY_VOID(check_database_files(dir));
  RAZ_TRY_VOID(create_private_database(dir / kDatabaseName));
  tighten_private_files(dir);
  try {
    SQLite::Database db((dir / kDatabaseName).string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    db.exec(kSchema);
    SQLite::Statement q(db, "PRAGMA integrity_check");
    if (!q.executeStep() || q.getColumn(0).getString() != "ok")
      return base::fail("the database " + (dir / kDatabaseName).string() + " is damaged");
    return {};
  } catch (const std::exception& e) {
    return db_error(e);
  }
}

// Private, so that a Store is made only by open(), with the schema already in place. It takes over
// the connection.
Store::Store(fs::path dir, std::unique_ptr<SQLite::Database> db) : dir_(std::move(dir)), db_(std::move(db)) {}
// Defined here because the header only forward-declares SQLite::Database, and the unique_ptr needs
// the complete type to delete it.
Store::~Store() = default;

base::Result<std::unique_ptr<Store>> Store::open(const fs::path& dir) {
  // SQLite would wait for good on a FIFO in place of any of its files.
  RAZ_TRY_VOID(check_database_files(dir));
  // Has to come before SQLite opens the file: SQLite would otherwise create it with its own
  // default mode and give the -wal and -shm files the same.
  RAZ_TRY_VOID(create_private_database(dir / kDatabaseName));
  tighten_private_files(dir);
  std::unique_ptr<Store> store;
  try {
    auto db = std::make_unique<SQLite::Database>((dir / kDatabaseName).string(),
                                                 SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    // In WAL mode readers on other connections can go on while this one writes. The mode is a
    // property of the database file and stays after the connection closes.
    db->exec("PRAGMA journal_mode=WAL");
    db->exec(kSchema);
    store.reset(new Store(dir, std::move(db)));
  } catch (const std::exception& e) {
    return db_error(e);
  }
  // The -wal and -shm files exist from here on; an earlier version may
  // have left them wider.
  tighten_private_files(dir);
  // Runs before the store is handed out, so no caller sees new settings beside the old keys. If it
  // fails, open fails too and the store is dropped.
  RAZ_TRY_VOID(store->finish_interrupted_save());
  return store;
}

void Store::reached(SaveStep step) const {
  // SIGKILL cannot be caught and runs no destructors, so the files are left just as a crash at
  // that step would leave them. The default of 0 matches no step, as they start at 1.
  if (kill_after_ == static_cast<int>(step)) ::raise(SIGKILL);
}

base::Result<void> Store::finish_interrupted_save() {
  std::lock_guard keys(keys_mu_);
  fs::path pending = dir_ / kPendingCredentialsFile;
  fs::path current = dir_ / kCredentialsFile;
  // state_value takes mu_ and releases it again, which is why only keys_mu_ is held here.
  auto entry = RAZ_TRY(state_value(kPendingKeysEntry));
  std::error_code ec;
  if (!entry) {
    // The database never took the save: its next key file goes.
    fs::remove(pending, ec);
    return {};
  }
  // The database holds the new settings: their key file is put in place,
  // unless it already is.
  if (file_digest(pending) == *entry) {
    if (::rename(pending.c_str(), current.c_str()) != 0) return file_error("无法替换文件", current, errno);
    RAZ_TRY_VOID(sync_directory(dir_));
  } else if (file_digest(current) != *entry) {
    std::fprintf(stderr, "the key file of an interrupted settings save is missing; the current one is kept\n");
  }
  fs::remove(pending, ec);
  // The entry goes last. If a step above returns early, it is still there and the next start tries
  // again; running the whole method twice does no harm.
  return guarded(mu_, [&]() -> base::Result<void> {
    SQLite::Statement q(*db_, "DELETE FROM service_state WHERE key = ?1");
    q.bind(1, kPendingKeysEntry);
    q.exec();
    return {};
  });
}

base::Result<protocol::Settings> Store::settings() {
  // Before the first save there is no row, and the defaults are returned without being stored. mu_
  // is free again before stored_keys takes keys_mu_, so the two are never taken in the opposite
  // order to a save.
  auto s = RAZ_TRY(guarded(mu_, [&]() -> base::Result<protocol::Settings> {
    SQLite::Statement q(*db_, "SELECT value FROM settings WHERE id = 1");
    if (!q.executeStep()) return protocol::default_settings();
    return read_json<protocol::Settings>(q.getColumn(0).getString(), protocol::ReadPath::wire);
  }));
  // The interface warns of a key file that cannot be read; the flags then
  // keep what the last save knew.
  auto keys = stored_keys();
  // A save made over an unreadable key file writes its error into the record, so the stored text
  // may be out of date and is replaced by what the file shows now.
  s.credential_error.reset();
  if (keys) mark_stored_keys(s, *keys);
  else s.credential_error = keys.error().to_string();
  return s;
}

// Changes one key without touching the database, so it needs no journal entry. The settings flags
// follow at the next read, because settings() sets them from the file again.
base::Result<void> Store::write_credential(const std::string& name, const std::string& value) {
  std::lock_guard keys_lock(keys_mu_);
  fs::path path = dir_ / kCredentialsFile;
  auto keys = RAZ_TRY(keys_to_change(path));
  // An empty value removes the entry; removing a name that is not there is no error.
  if (value.empty()) keys.erase(name);
  else keys[name] = value;
  auto text = RAZ_TRY(write_json(keys));
  // Checked before writing, because read_keys refuses a larger file: storing it would make every
  // key unreadable.
  if (text.size() > kMaxKeyFileBytes) return base::fail(std::string(kKeysTooLarge));
  return base::write_file_atomically(path, text, 0600);
}

// These names are stored in the key file, so changing one would orphan the keys already saved
// under it.
std::string Store::mineru_key_name(protocol::MineruProvider provider) {
  switch (provider) {
    case protocol::MineruProvider::p302: return "mineru:302";
    case protocol::MineruProvider::official: return "mineru:official";
    case protocol::MineruProvider::local: return "mineru:local";
  }
  return "mineru:302";
}

base::Result<protocol::Settings> Store::save_settings(
    protocol::Settings s, const std::string& answer_key, const std::string& vux_key, const std::string& mineru_key,
    const std::optional<std::map<std::string, protocol::McpCredentials>>& mcp_credentials) {
  // Held to the end, so that no other change of the keys can slip in between reading the current
  // file and replacing it.
  std::lock_guard keys_lock(keys_mu_);
  fs::path current = dir_ / kCredentialsFile;
  fs::path pending = dir_ / kPendingCredentialsFile;

  // The next key file, made whole in memory first. A key file that cannot
  // be read is kept as it is: a save that would change a key is refused,
  // one that changes none goes on.
  auto readable = read_keys(current);
  // The empty map used for an unreadable file never reaches the disk: any call of set_key makes
  // the save fail below, and without one the map equals `before`.
  std::map<std::string, std::string> keys = readable ? *readable : std::map<std::string, std::string>{};
  const auto before = keys;
  bool touches_keys = false;
  auto set_key = [&](const std::string& name, const std::string& value) {
    // Set even when the value is the one already stored, because over an unreadable file there is
    // no telling whether it would change anything.
    touches_keys = true;
    if (value.empty()) keys.erase(name);
    else keys[name] = value;
  };
  s.credential_error.reset();
  // The password never stays in the record: it moves to the key file.
  if (s.model_proxy.password) {
    // An absent password leaves the stored one alone, while a present but empty one removes it.
    set_key("proxy", *s.model_proxy.password);
    s.model_proxy.password.reset();
  }
  // For these three keys empty means unchanged, so saving a form with blank key fields keeps what
  // is stored. Removal goes through clear_key.
  if (!answer_key.empty()) set_key("answer", answer_key);
  if (!vux_key.empty()) set_key("vux", vux_key);
  // The name follows the provider in the incoming record, so switching provider and giving a key
  // in one save stores it for the new provider.
  if (!mineru_key.empty()) set_key(mineru_key_name(s.mineru.provider), mineru_key);
  if (mcp_credentials) {
    // Servers absent from the map keep their entries; one listed with neither env nor headers
    // leaves `text` empty, which makes set_key erase its entry.
    for (const auto& [id, credentials] : *mcp_credentials) {
      std::string text;
      if (!credentials.env.empty() || !credentials.headers.empty()) text = RAZ_TRY(write_json(credentials));
      set_key("mcp:" + id, text);
    }
  }
  if (touches_keys && !readable) return base::fail(readable.error().context(std::string(kKeysNotWritten)));
  // Compares whole maps, so giving a key its present value again writes no key file and no journal
  // entry.
  const bool keys_change = keys != before;
  if (!readable) s.credential_error = readable.error().to_string();
  else mark_stored_keys(s, keys);

  // Serialised only now, after the password has been taken out and the flags set, so the text
  // going into the database holds no proxy password.
  auto text = RAZ_TRY(write_json(s));
  auto proxy = RAZ_TRY(write_json(s.model_proxy));
  std::string prefs = "{\"model_proxy\":" + proxy + "}";
  std::string key_text, digest;
  if (keys_change) {
    key_text = RAZ_TRY(write_json(keys));
    if (key_text.size() > kMaxKeyFileBytes) return base::fail(std::string(kKeysTooLarge));
    // The digest covers the exact bytes written to the file, which is what file_digest hashes
    // again at the next start.
    digest = sha256_hex(key_text);
    // The pending name is the save's own: whatever an earlier one left
    // there (a FIFO, a link) goes first.
    ::unlink(pending.c_str());
    RAZ_TRY_VOID(write_private_file(pending, key_text));
    reached(SaveStep::pending_written);
  }
  auto committed = guarded(mu_, [&]() -> base::Result<void> {
    // If a statement throws, the transaction's destructor rolls back, so settings, preferences and
    // the journal entry appear together or not at all.
    SQLite::Transaction tx(*db_);
    SQLite::Statement a(*db_,
                        "INSERT INTO settings (id, value) VALUES (1, ?1) "
                        "ON CONFLICT(id) DO UPDATE SET value = excluded.value");
    a.bind(1, text);
    a.exec();
    SQLite::Statement b(*db_,
                        "INSERT INTO preferences (id, value) VALUES (1, ?1) "
                        "ON CONFLICT(id) DO UPDATE SET value = excluded.value");
    b.bind(1, prefs);
    b.exec();
    // Written only when a pending file exists. An entry without one would have the next start look
    // for a file that was never made.
    if (keys_change) {
      SQLite::Statement c(*db_,
                          "INSERT INTO service_state (key, value) VALUES (?1, ?2) "
                          "ON CONFLICT(key) DO UPDATE SET value = excluded.value");
      c.bind(1, kPendingKeysEntry);
      c.bind(2, digest);
      c.exec();
    }
    tx.commit();
    return {};
  });
  if (!committed) {
    std::error_code ec;
    fs::remove(pending, ec);
    return base::fail(committed.error());
  }
  // Without a change of keys the commit is the whole save. The caller gets the record as stored,
  // without the password and with its flags set.
  if (!keys_change) return s;
  reached(SaveStep::database_committed);
  // From here on the save stands: a failure below is finished at the next
  // start from the journal entry.
  if (::rename(pending.c_str(), current.c_str()) != 0) return file_error("无法替换文件", current, errno);
  // The rename has to be durable before the entry is deleted; in the other order a power loss
  // could keep the deletion and lose the rename, leaving the old keys under the new settings.
  RAZ_TRY_VOID(sync_directory(dir_));
  reached(SaveStep::key_file_replaced);
  RAZ_TRY_VOID(guarded(mu_, [&]() -> base::Result<void> {
    SQLite::Statement q(*db_, "DELETE FROM service_state WHERE key = ?1");
    q.bind(1, kPendingKeysEntry);
    q.exec();
    return {};
  }));
  reached(SaveStep::journal_cleared);
  return s;
}

// The one name is a command rather than a key. All others are erased from the file, which fails if
// the file cannot be read.
base::Result<void> Store::clear_key(const std::string& name) {
  if (name == kSetAsideKeyFile) {
    RAZ_TRY_VOID(set_aside_key_file());
    return {};
  }
  return write_credential(name, "");
}

base::Result<std::map<std::string, std::string>> Store::stored_keys() {
  // Waits for a save in progress, so the map returned is not that of a key file about to be
  // replaced.
  std::lock_guard keys_lock(keys_mu_);
  return read_keys(dir_ / kCredentialsFile);
}

std::optional<std::string> Store::key_file_damage() {
  auto keys = read_keys(dir_ / kCredentialsFile);
  if (keys) return std::nullopt;
  return keys.error().to_string();
}

base::Result<std::optional<fs::path>> Store::set_aside_key_file() {
  std::lock_guard keys_lock(keys_mu_);
  fs::path current = dir_ / kCredentialsFile;
  // A file that reads is the user's keys, not a damaged one: left alone.
  if (read_keys(current)) return std::optional<fs::path>{};
  std::time_t now = std::time(nullptr);
  // Each further attempt only changes the suffix. The time is taken once, so up to 100 files can
  // be set aside under the same second before this gives up with EEXIST.
  for (int attempt = 0; attempt < 100; ++attempt) {
    fs::path aside = dir_ / damaged_name(now, attempt);
    // Never over an earlier damaged file: each is kept until the user
    // removes it.
    if (::renameat2(AT_FDCWD, current.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0) {
      // The keys it may still hold stay private, whatever mode it had; a
      // link or a special file set aside is not followed.
      if (auto fd = base::open_data_file(aside, O_RDONLY | O_NOFOLLOW)) {
        ::fchmod(*fd, 0600);
        ::close(*fd);
      }
      RAZ_TRY_VOID(sync_directory(dir_));
      return std::optional<fs::path>{aside};
    }
    // Only a taken name is worth another try; any other error would come back for every name.
    if (errno != EEXIST) return file_error("无法移走文件", current, errno);
  }
  return file_error("无法移走文件", current, EEXIST);
}

base::Result<std::vector<protocol::Root>> Store::roots() {
  return guarded(mu_, [&]() -> base::Result<std::vector<protocol::Root>> {
    // A rowid is given at insertion and kept by an upsert, so roots stay in the order they were
    // first added.
    SQLite::Statement q(*db_, "SELECT path, name FROM roots ORDER BY rowid");
    std::vector<protocol::Root> out;
    while (q.executeStep())
      out.push_back({q.getColumn(0).getString(), q.getColumn(1).getString(), "ready", 0, std::nullopt});
    return out;
  });
}

// Adding a known path again is allowed: it keeps its name and place, and COALESCE replaces the
// options only when new ones are given. Without options, NULL is bound and the stored ones
// survive.
base::Result<void> Store::add_root(const std::string& path,
                                   const std::optional<protocol::FolderIndexOptions>& options) {
  std::optional<std::string> text;
  if (options) text = RAZ_TRY(write_json(*options));
  return guarded(mu_, [&]() -> base::Result<void> {
    SQLite::Statement q(*db_,
                        "INSERT INTO roots (path, name, options) VALUES (?1, ?2, ?3) "
                        "ON CONFLICT(path) DO UPDATE SET options = COALESCE(excluded.options, options)");
    q.bind(1, path);
    q.bind(2, file_name_of(path));
    if (text) q.bind(3, *text);
    else q.bind(3);
    q.exec();
    return {};
  });
}

base::Result<void> Store::remove_root(const std::string& path) {
  return guarded(mu_, [&]() -> base::Result<void> {
    SQLite::Statement q(*db_, "DELETE FROM roots WHERE path = ?1");
    q.bind(1, path);
    q.exec();
    return {};
  });
}

base::Result<void> Store::remove_all_roots() {
  return guarded(mu_, [&]() -> base::Result<void> {
    db_->exec("DELETE FROM roots");
    return {};
  });
}

base::Result<protocol::FolderIndexOptions> Store::root_options(const std::string& path) {
  auto text = RAZ_TRY(guarded(mu_, [&]() -> base::Result<std::optional<std::string>> {
    SQLite::Statement q(*db_, "SELECT options FROM roots WHERE path = ?1");
    q.bind(1, path);
    // An unknown path and a root added without options give the same answer, the default options
    // below.
    if (!q.executeStep() || q.getColumn(0).isNull()) return std::optional<std::string>();
    return std::optional<std::string>(q.getColumn(0).getString());
  }));
  if (!text) return protocol::FolderIndexOptions{};
  return read_json<protocol::FolderIndexOptions>(*text, protocol::ReadPath::wire);
}

// An UPDATE alone: a path that is not a root changes no row and still succeeds. Rows are made by
// add_root.
base::Result<void> Store::save_root_options(const std::string& path, const protocol::FolderIndexOptions& options) {
  auto text = RAZ_TRY(write_json(options));
  return guarded(mu_, [&]() -> base::Result<void> {
    SQLite::Statement q(*db_, "UPDATE roots SET options = ?2 WHERE path = ?1");
    q.bind(1, path);
    q.bind(2, text);
    q.exec();
    return {};
  });
}

base::Result<std::vector<protocol::Draft>> Store::drafts() {
  return guarded(mu_, [&]() -> base::Result<std::vector<protocol::Draft>> {
    SQLite::Statement q(*db_, "SELECT path, name, body, hash FROM drafts ORDER BY rowid");
    std::vector<protocol::Draft> out;
    while (q.executeStep())
      out.push_back({q.getColumn(0).getString(), q.getColumn(1).getString(), q.getColumn(2).getString(),
                     q.getColumn(3).getString(), false});
    return out;
  });
}

// The hash is computed from the body here and replaces whatever the caller set, so the stored pair
// always agrees. An empty name is filled from the path.
base::Result<void> Store::put_draft(protocol::Draft d) {
  if (d.name.empty()) d.name = file_name_of(d.path);
  d.hash = sha256_hex(d.body);
  return guarded(mu_, [&]() -> base::Result<void> {
    SQLite::Statement q(*db_,
                        "INSERT INTO drafts (path, name, body, hash) VALUES (?1, ?2, ?3, ?4) "
                        "ON CONFLICT(path) DO UPDATE SET name = excluded.name, body = excluded.body, "
                        "hash = excluded.hash");
    q.bind(1, d.path);
    q.bind(2, d.name);
    q.bind(3, d.body);
    q.bind(4, d.hash);
    q.exec();
    return {};
  });
}

base::Result<void> Store::delete_draft(const std::string& path) {
  return guarded(mu_, [&]() -> base::Result<void> {
    SQLite::Statement q(*db_, "DELETE FROM drafts WHERE path = ?1");
    q.bind(1, path);
    q.exec();
    return {};
  });
}

base::Result<std::vector<protocol::Conversation>> Store::conversations() {
  // Only the texts are copied under the lock; parsing happens after it is released, so a long list
  // does not hold up other database calls.
  auto texts = RAZ_TRY(guarded(mu_, [&]() -> base::Result<std::vector<std::string>> {
    SQLite::Statement q(*db_, "SELECT value FROM conversations ORDER BY updated DESC, rowid DESC");
    std::vector<std::string> out;
    while (q.executeStep()) out.push_back(q.getColumn(0).getString());
    return out;
  }));
  std::vector<protocol::Conversation> out;
  // One record that cannot be parsed fails the whole list rather than being dropped silently.
  for (const auto& t : texts) out.push_back(RAZ_TRY(read_json<protocol::Conversation>(t, protocol::ReadPath::wire)));
  return out;
}

base::Result<std::optional<protocol::Conversation>> Store::conversation(const std::string& id) {
  auto text = RAZ_TRY(guarded(mu_, [&]() -> base::Result<std::optional<std::string>> {
    SQLite::Statement q(*db_, "SELECT value FROM conversations WHERE id = ?1");
    q.bind(1, id);
    if (!q.executeStep()) return std::optional<std::string>();
    return std::optional<std::string>(q.getColumn(0).getString());
  }));
  if (!text) return std::optional<protocol::Conversation>();
  return std::optional<protocol::Conversation>(
      RAZ_TRY(read_json<protocol::Conversation>(*text, protocol::ReadPath::wire)));
}

// The whole conversation is stored as JSON, with `updated` repeated in its own column so that
// conversations() can sort newest first without parsing.
base::Result<void> Store::put_conversation(const protocol::Conversation& c) {
  auto text = RAZ_TRY(write_json(c));
  return guarded(mu_, [&]() -> base::Result<void> {
    SQLite::Statement q(*db_,
                        "INSERT INTO conversations (id, value, updated) VALUES (?1, ?2, ?3) "
                        "ON CONFLICT(id) DO UPDATE SET value = excluded.value, updated = excluded.updated");
    q.bind(1, c.id);
    q.bind(2, text);
    q.bind(3, static_cast<int64_t>(c.updated));
    q.exec();
    return {};
  });
}

base::Result<void> Store::clear_conversations() {
  return guarded(mu_, [&]() -> base::Result<void> {
    db_->exec("DELETE FROM conversations");
    return {};
  });
}

namespace {

// A note row holds the note's detail; a row written before details were
// kept holds its summary alone, read with no sources.
base::Result<protocol::NoteDetail> read_note_row(const std::string& text) {
  // The fuller form is tried first and its error dropped. If the summary form fails as well, that
  // second error is the one returned.
  if (auto detail = read_json<protocol::NoteDetail>(text, protocol::ReadPath::wire)) return std::move(*detail);
  return protocol::NoteDetail{RAZ_TRY(read_json<protocol::NoteSummary>(text, protocol::ReadPath::wire)), {}};
}

}  // namespace

base::Result<std::vector<protocol::NoteSummary>> Store::notes() {
  auto texts = RAZ_TRY(guarded(mu_, [&]() -> base::Result<std::vector<std::string>> {
    SQLite::Statement q(*db_, "SELECT value FROM notes ORDER BY rowid");
    std::vector<std::string> out;
    while (q.executeStep()) out.push_back(q.getColumn(0).getString());
    return out;
  }));
  std::vector<protocol::NoteSummary> out;
  for (const auto& t : texts) out.push_back(RAZ_TRY(read_note_row(t)).summary);
  return out;
}

base::Result<std::optional<protocol::NoteDetail>> Store::note(const std::string& path) {
  auto text = RAZ_TRY(guarded(mu_, [&]() -> base::Result<std::optional<std::string>> {
    SQLite::Statement q(*db_, "SELECT value FROM notes WHERE path = ?1");
    q.bind(1, path);
    if (!q.executeStep()) return std::optional<std::string>();
    return std::optional<std::string>(q.getColumn(0).getString());
  }));
  if (!text) return std::optional<protocol::NoteDetail>();
  return std::optional<protocol::NoteDetail>(RAZ_TRY(read_note_row(*text)));
}

// Writes the full form, so saving a note again also converts a row that held only a summary. The
// upsert keeps the note's place in notes().
base::Result<void> Store::put_note(const protocol::NoteDetail& n) {
  auto text = RAZ_TRY(write_json(n));
  return guarded(mu_, [&]() -> base::Result<void> {
    SQLite::Statement q(*db_,
                        "INSERT INTO notes (path, value) VALUES (?1, ?2) "
                        "ON CONFLICT(path) DO UPDATE SET value = excluded.value");
    q.bind(1, n.summary.path);
    q.bind(2, text);
    q.exec();
    return {};
  });
}

base::Result<bool> Store::access() {
  return guarded(mu_, [&]() -> base::Result<bool> {
    SQLite::Statement q(*db_, "SELECT value FROM service_state WHERE key = ?1");
    q.bind(1, "access");
    // Access is off until it is switched on: a missing row gives false, and the short circuit
    // keeps the column from being read when there is no row.
    return q.executeStep() && q.getColumn(0).getString() == "true";
  });
}

base::Result<void> Store::set_access(bool enabled) {
  return guarded(mu_, [&]() -> base::Result<void> {
    SQLite::Statement q(*db_,
                        "INSERT INTO service_state (key, value) VALUES (?1, ?2) "
                        "ON CONFLICT(key) DO UPDATE SET value = excluded.value");
    q.bind(1, "access");
    q.bind(2, enabled ? "true" : "false");
    q.exec();
    return {};
  });
}

// None means the key was never stored, which differs from a stored empty text.
base::Result<std::optional<std::string>> Store::state_value(const std::string& key) {
  return guarded(mu_, [&]() -> base::Result<std::optional<std::string>> {
    SQLite::Statement q(*db_, "SELECT value FROM service_state WHERE key = ?1");
    q.bind(1, key);
    if (!q.executeStep()) return std::optional<std::string>();
    return std::optional<std::string>(q.getColumn(0).getString());
  });
}

// The table is shared with the access switch and the journal of settings saves, so "access" and
// "credentials_pending" must not be used as names here: the next start would take a value under
// the latter for an unfinished save.
base::Result<void> Store::set_state_value(const std::string& key, const std::string& value) {
  return guarded(mu_, [&]() -> base::Result<void> {
    SQLite::Statement q(*db_,
                        "INSERT INTO service_state (key, value) VALUES (?1, ?2) "
                        "ON CONFLICT(key) DO UPDATE SET value = excluded.value");
    q.bind(1, key);
    q.bind(2, value);
    q.exec();
    return {};
  });
}

base::Result<void> Store::clear_all_data() {
  return guarded(mu_, [&]() -> base::Result<void> {
    SQLite::Transaction tx(*db_);
    // One transaction, so a failure part way leaves all four tables as they were. The key file,
    // the service state and the site tables are not touched either.
    db_->exec("DELETE FROM roots; DELETE FROM drafts; DELETE FROM conversations; DELETE FROM notes;");
    tx.commit();
    return {};
  });
}

}  // namespace raz::standin
