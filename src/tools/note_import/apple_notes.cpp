// The Apple Notes database of a session: copied once with SQLite's online
// backup, then read through bounded read-only statements; attachments are
// read from the live container, never from outside it.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <set>
#include <thread>

#include <fmt/format.h>

#include "base/atomic_file.h"
#include "base/base64.h"
#include "base/blocking_pool.h"
#include "base/text.h"
#include "protocol/json/document.h"
#include "src/shell/data_directory/data_directory.h"
#include "src/tools/note_import/note_import.h"

namespace raz::app {

namespace fs = std::filesystem;

namespace {

// Untitled folders and those of type 1 or 3 are left out. The entity number is looked up by name,
// and the aliases ID and NAME become the keys of the JSON rows.
constexpr const char* kFolderQuery =
    "SELECT z_pk AS ID, ztitle2 AS NAME FROM ziccloudsyncingobject WHERE z_ent=(SELECT z_ent FROM z_primarykey "
    "WHERE z_name='ICFolder') AND ztitle2 IS NOT NULL AND (zfoldertype IS NULL OR zfoldertype NOT IN (1,3)) "
    "ORDER BY ztitle2";
constexpr std::string_view kNoHome = "无法获取用户目录";

// Owns a connection. sqlite3_open_v2 usually gives a handle even when it fails, so the destructor
// closes that one too.
struct Db {
  sqlite3* p = nullptr;
  ~Db() {
    if (p) sqlite3_close_v2(p);
  }
};
// Owns a prepared statement; finalizing a null one is skipped, as text without a statement
// prepares to null.
struct Stmt {
  sqlite3_stmt* p = nullptr;
  ~Stmt() {
    if (p) sqlite3_finalize(p);
  }
};

// The handle is null when SQLite could not allocate it. The message is copied into the string
// because later calls on the connection may overwrite it.
std::string db_error(sqlite3* db) { return db ? sqlite3_errmsg(db) : "out of memory"; }

base::Result<void> open_db(Db& db, const fs::path& path, int flags) {
  int rc = sqlite3_open_v2(path.c_str(), &db.p, flags, nullptr);
  if (rc != SQLITE_OK) return base::fail(db_error(db.p));
  // Nothing a statement names may reach beyond this one file.
  sqlite3_limit(db.p, SQLITE_LIMIT_ATTACHED, 0);
  // Defensive mode turns off SQL features that could damage the database file on purpose, such as
  // direct writes to shadow tables.
  sqlite3_db_config(db.p, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
  return {};
}

// Unicode white space (the characters with the White_Space property).
std::size_t space_length(std::string_view s, std::size_t i) {
  // Gives the byte length of the white space at i, or 0 for anything else; i must be below
  // s.size().
  unsigned char c = s[i];
  if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
  auto rest = s.substr(i);
  for (std::string_view u : {"\xC2\x85", "\xC2\xA0", "\xE1\x9A\x80", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF",
                             "\xE2\x81\x9F", "\xE3\x80\x80"})
    if (rest.starts_with(u)) return u.size();
  // Covers U+2000 to U+200A, whose UTF-8 forms differ only in the third byte, 0x80 to 0x8A.
  if (rest.size() >= 3 && rest.starts_with("\xE2\x80") && static_cast<unsigned char>(rest[2]) >= 0x80 &&
      static_cast<unsigned char>(rest[2]) <= 0x8A)
    return 3;
  return 0;
}

// Skips leading white space and returns the run up to the next, so "  select\n1" gives "select".
// The result is a view into s. Comments are not skipped and count as words.
std::string_view first_word(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t n = space_length(s, i);
    if (n == 0) break;
    i += n;
  }
  std::size_t start = i;
  while (i < s.size() && space_length(s, i) == 0) ++i;
  return s.substr(start, i - start);
}

// Compares in ASCII without regard to case. The word must be exactly these six letters, so
// "select(1)" or "WITH" does not pass.
bool is_select(std::string_view w) {
  if (w.size() != 6) return false;
  for (std::size_t i = 0; i < 6; ++i) {
    char c = w[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != "SELECT"[i]) return false;
  }
  return true;
}

// Shared between run_readonly_query and its progress handler; expired tells a timeout from other
// reasons for a failed step.
struct Deadline {
  std::chrono::steady_clock::time_point end;
  bool expired = false;
};

// A nonzero return makes SQLite interrupt the running statement, and sqlite3_step then fails.
int progress(void* data) {
  auto* d = static_cast<Deadline*>(data);
  if (std::chrono::steady_clock::now() > d->end) {
    d->expired = true;
    return 1;
  }
  return 0;
}

// Writes one value; gives about how many bytes it took.
std::size_t write_column(protocol::json::Writer& w, sqlite3_stmt* stmt, int i) {
  // The type is asked for before any value is fetched, because a conversion by a column call would
  // leave it undefined.
  switch (sqlite3_column_type(stmt, i)) {
    case SQLITE_INTEGER: w.i64(sqlite3_column_int64(stmt, i)); break;
    case SQLITE_FLOAT: {
      double v = sqlite3_column_double(stmt, i);
      // JSON has no NaN or infinity, so these become null.
      if (std::isfinite(v)) w.f64(v);
      else w.null_value();
      break;
    }
    case SQLITE_TEXT: {
      // The text is fetched before its length, so that sqlite3_column_bytes counts the UTF-8 form.
      auto* t = reinterpret_cast<const char*>(sqlite3_column_text(stmt, i));
      w.string(base::utf8_lossy(std::string_view(t ? t : "", sqlite3_column_bytes(stmt, i))));
      return 8 + static_cast<std::size_t>(sqlite3_column_bytes(stmt, i));
    }
    case SQLITE_BLOB: {
      auto* b = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt, i));
      // SQLite gives a null pointer for an empty blob, which becomes an empty string.
      w.string(base::base64_encode(std::span(b, b ? sqlite3_column_bytes(stmt, i) : 0)));
      // Base64 makes four characters of three bytes: a blob of 300 bytes counts as 8 + 400 = 408.
      return 8 + static_cast<std::size_t>(sqlite3_column_bytes(stmt, i)) * 4 / 3;
    }
    default: w.null_value();
  }
  // A flat estimate for numbers and null; the sum only has to be close enough for the size limit.
  return 24;
}

// Works in two passes: all parameters are parsed into values first, then their number is checked
// and they are bound. The statement must not be null.
base::Result<void> bind(sqlite3* db, sqlite3_stmt* stmt, const std::vector<protocol::RawJson>& params) {
  struct Value {
    int kind;  // 0 null, 1 integer, 2 real, 3 text
    std::int64_t i = 0;
    double d = 0;
    std::string s;
  };
  std::vector<Value> values;
  protocol::json::Document doc;
  for (const auto& p : params) {
    auto e = doc.parse(p.text);
    if (!e) return base::fail(e.error());
    Value v{0};
    switch (e->type()) {
      case protocol::json::ElementType::NULL_VALUE: break;
      case protocol::json::ElementType::INT64: v = Value{1, e->get_int64().value()}; break;
      // SQLite integers are signed 64-bit, so an unsigned value is bound as a real and may be
      // rounded: 18446744073709551615 becomes 18446744073709551616.
      case protocol::json::ElementType::UINT64: v = Value{2, 0, static_cast<double>(e->get_uint64().value())}; break;
      case protocol::json::ElementType::DOUBLE: v = Value{2, 0, e->get_double().value()}; break;
      // The text is copied because the one document is parsed again for the next parameter.
      case protocol::json::ElementType::STRING: v = Value{3, 0, 0, std::string(e->get_string().value())}; break;
      default: return base::fail(std::string(kInvalidSqlParameter));
    }
    values.push_back(std::move(v));
  }
  int wanted = sqlite3_bind_parameter_count(stmt);
  if (static_cast<std::size_t>(wanted) != values.size()) {
    return base::fail(
        fmt::format("Wrong number of parameters passed to query. Got {}, needed {}", values.size(), wanted));
  }
  // SQLite counts parameters from 1. SQLITE_TRANSIENT makes it copy each text, which is needed
  // because values is gone before the statement is stepped. The length check keeps the cast to int
  // in range.
  for (int i = 0; i < wanted; ++i) {
    const Value& v = values[i];
    int rc = SQLITE_OK;
    if (v.kind == 0) rc = sqlite3_bind_null(stmt, i + 1);
    else if (v.kind == 1) rc = sqlite3_bind_int64(stmt, i + 1, v.i);
    else if (v.kind == 2) rc = sqlite3_bind_double(stmt, i + 1, v.d);
    else if (v.s.size() >= 0x7fffffff) rc = SQLITE_TOOBIG;
    else rc = sqlite3_bind_text(stmt, i + 1, v.s.data(), static_cast<int>(v.s.size()), SQLITE_TRANSIENT);
    // SQLITE_TOOBIG may come from the check above rather than from SQLite, so its text is taken
    // from the code and not from the connection.
    if (rc != SQLITE_OK) return base::fail(rc == SQLITE_TOOBIG ? sqlite3_errstr(rc) : db_error(db));
  }
  return {};
}

}  // namespace

base::Result<std::string> run_readonly_query(sqlite3* db, const std::string& sql,
                                             const std::vector<protocol::RawJson>& params) {
  Stmt stmt;
  const char* tail = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &stmt.p, &tail) != SQLITE_OK)
    return base::fail(db_error(db));
  // Whatever follows the first statement may only be space, comments and ";".
  if (tail && *tail) {
    // The tail is compiled to see whether it holds a statement: "SELECT 1; -- done" leaves next.p
    // null and passes, while "SELECT 1; SELECT 2" is refused.
    Stmt next;
    const char* rest = nullptr;
    if (sqlite3_prepare_v2(db, tail, -1, &next.p, &rest) != SQLITE_OK) return base::fail(db_error(db));
    if (next.p) return base::fail(std::string(kOneStatementOnly));
  }
  // Both this and the next check are needed: SQLite also calls statements such as BEGIN read-only,
  // and the first word alone says nothing about what the statement does.
  if (!is_select(first_word(sql))) return base::fail(std::string(kReadOnlyNotes));
  if (!stmt.p || !sqlite3_stmt_readonly(stmt.p)) return base::fail(std::string(kReadOnlyNotes));
  int columns = sqlite3_column_count(stmt.p);
  std::vector<std::string> names;
  std::vector<bool> first_of_name;
  std::set<std::string> seen;
  for (int i = 0; i < columns; ++i) {
    const char* n = sqlite3_column_name(stmt.p, i);
    names.push_back(base::utf8_lossy(n ? n : ""));
    // Only the first column of a name is written, as an object should not repeat a key: "SELECT 1
    // AS a, 2 AS a" gives {"a":1}. Names are compared after their UTF-8 is repaired.
    first_of_name.push_back(seen.insert(names.back()).second);
  }
  RAZ_TRY_VOID(bind(db, stmt.p, params));
  // The clock starts before the first step and covers the whole read. The handler runs about every
  // 1000 virtual machine instructions, so the limit may be passed slightly.
  Deadline deadline{std::chrono::steady_clock::now() + std::chrono::seconds(kQuerySeconds)};
  sqlite3_progress_handler(db, 1000, progress, &deadline);
  // The handler points at the local deadline, so it must be removed on every return; the
  // connection may live on, as it does in copy_apple_notes. Declared after deadline, this is
  // destroyed before it.
  struct Unhook {
    sqlite3* db;
    ~Unhook() { sqlite3_progress_handler(db, 0, nullptr, nullptr); }
  } unhook{db};
  protocol::json::Writer w;
  w.begin_array();
  std::size_t rows = 0;
  std::size_t bytes = 0;
  while (true) {
    int rc = sqlite3_step(stmt.p);
    if (rc == SQLITE_DONE) break;
    if (rc != SQLITE_ROW) {
      if (deadline.expired) return base::fail(fmt::format(fmt::runtime(kQueryTooSlow), kQuerySeconds));
      return base::fail(db_error(db));
    }
    // Exactly kMaxQueryRows rows are allowed, and one more fails the query. No limit yields a
    // shortened result.
    if (++rows > kMaxQueryRows) return base::fail(fmt::format(fmt::runtime(kQueryTooManyRows), kMaxQueryRows));
    w.begin_object();
    for (int i = 0; i < columns; ++i) {
      if (!first_of_name[i]) continue;
      w.key(names[i]);
      bytes += names[i].size() + write_column(w, stmt.p, i);
    }
    w.end_object();
    // Checked after each whole row, so the output may pass the limit by one row before the query
    // fails.
    if (bytes > kMaxQueryBytes)
      return base::fail(fmt::format(fmt::runtime(kQueryTooLarge), kMaxQueryBytes / (1024 * 1024)));
  }
  w.end_array();
  return w.take();
}

base::Result<AppleNotesCopy> copy_apple_notes(const fs::path& work_folder,
                                              const std::optional<std::string>& apple_path) {
  fs::path container;
  if (apple_path) {
    container = *apple_path;
  } else {
    auto home = home_folder();
    if (!home) return base::fail(std::string(kNoHome));
    container = *home / "Library/Group Containers/group.com.apple.notes";
  }
  fs::path database = container / "NoteStore.sqlite";
  // Opened only to learn errno, which tells a missing permission from other failures. The
  // descriptor is closed before SQLite opens the file, because closing one drops the process's
  // POSIX locks on that file.
  int fd = ::open(database.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == EACCES || errno == EPERM) return base::fail(std::string(kApplePermissionRequired));
    return base::fail(std::string(kAppleUnreadable) + std::strerror(errno));
  }
  ::close(fd);
  Db source;
  RAZ_TRY_VOID(open_db(source, database, SQLITE_OPEN_READONLY));
  Db copy;
  RAZ_TRY_VOID(open_db(copy, work_folder / "notes.sqlite",
                       SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX));
  sqlite3_backup* backup = sqlite3_backup_init(copy.p, "main", source.p, "main");
  if (!backup) return base::fail(db_error(copy.p));
  int rc;
  while (true) {
    // Copies 100 pages at a time and sleeps between steps, so that other connections can write to
    // the source meanwhile. Busy and locked are retried after the same pause; other errors end the
    // loop.
    rc = sqlite3_backup_step(backup, 100);
    if (rc == SQLITE_DONE) break;
    if (rc != SQLITE_OK && rc != SQLITE_BUSY && rc != SQLITE_LOCKED) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Called for success and failure alike, since it releases the backup, and before the copy is
  // queried. The last step's rc decides the outcome.
  sqlite3_backup_finish(backup);
  if (rc != SQLITE_DONE) return base::fail(sqlite3_errstr(rc));
  AppleNotesCopy out;
  // The folders are read from the copy, so they match what later queries of "notes.sqlite" see.
  out.folders.text = RAZ_TRY(run_readonly_query(copy.p, kFolderQuery, {}));
  std::error_code ec;
  // Given back with symbolic links resolved, the same form that read_apple_attachment gives a
  // candidate before testing it with lies_within.
  out.container = fs::canonical(container, ec);
  if (ec) return base::fail(ec.message());
  return out;
}

asio::awaitable<base::Result<protocol::RawJson>> query_apple_notes(std::uint64_t session, std::string sql,
                                                                   std::vector<protocol::RawJson> params,
                                                                   std::shared_ptr<Imports> imports) {
  RAZ_CO_CHECK(auto found, find_session(*imports, session));
  // The job takes the session and its arguments with it, since it runs on another thread, and
  // opens a connection of its own for each query.
  auto job = [s = std::move(found), sql = std::move(sql),
              params = std::move(params)]() -> base::Result<protocol::RawJson> {
    if (!s->notes_folder) return base::fail(std::string(kNoNotesDatabase));
    Db db;
    RAZ_TRY_VOID(open_db(db, s->work_folder / "notes.sqlite", SQLITE_OPEN_READONLY));
    return protocol::RawJson{RAZ_TRY(run_readonly_query(db.p, sql, params))};
  };
  co_return co_await base::run_blocking(std::move(job));
}

asio::awaitable<base::Result<std::string>> read_apple_attachment(std::uint64_t session, std::string account,
                                                                 std::string path, std::shared_ptr<Imports> imports) {
  RAZ_CO_CHECK(auto found, find_session(*imports, session));
  auto job = [s = std::move(found), account = std::move(account),
              path = std::move(path)]() -> base::Result<std::string> {
    if (!s->notes_folder) return base::fail(std::string(kNoNotesAttachments));
    // Both texts become parts of a path below, so both are checked.
    RAZ_TRY(validate_import_path(path));
    RAZ_TRY(validate_import_path(account));
    const fs::path& notes = *s->notes_folder;
    // The account's folder is tried first, then the container itself: account "A1" and path
    // "Media/x.jpg" give "Accounts/A1/Media/x.jpg", then "Media/x.jpg".
    for (const fs::path& candidate : {notes / "Accounts" / account / path, notes / path}) {
      std::error_code ec;
      fs::path resolved = fs::canonical(candidate, ec);
      // Only a missing file leads on to the next candidate; any other error ends the search and is
      // reported.
      if (ec == std::errc::no_such_file_or_directory) continue;
      if (ec) return base::fail(ec.message());
      // Tested on the resolved path, so a link inside the container that leads out of it is
      // refused.
      if (!lies_within(resolved, notes)) return base::fail(std::string(kAttachmentOutside));
      // Its size is checked before a byte is read, and only a regular
      // file is opened.
      auto data = RAZ_TRY(
          base::read_regular_file(resolved, kMaxAttachmentBytes,
                                  fmt::format(fmt::runtime(kAttachmentTooLarge), kMaxAttachmentBytes / (1024 * 1024))));
      return base::base64_encode(data);
    }
    return base::fail(std::string(kAttachmentMissing) + path);
  };
  co_return co_await base::run_blocking(std::move(job));
}

}  // namespace raz::app
