/*
 * Moves the data directory to another folder or accepts an existing one, and records which folder
 * holds it. Both routes end the same way: the directory's database is checked, then its absolute
 * path is written to the location record under the user data home. That write comes last, so a
 * failure before it leaves the earlier record in force. A migration holds the source's instance
 * lock while it copies and leaves the source in place.
 */
#include "standin/maintenance.h"

#include <chrono>
#include <cstdlib>
#include <set>
#include <system_error>
#include <thread>

#include <SQLiteCpp/Backup.h>
#include <SQLiteCpp/SQLiteCpp.h>
#include <sys/stat.h>

#include "base/atomic_file.h"
#include "protocol/codec.h"
#include "standin/data_dir.h"
#include "standin/store.h"

namespace raz::standin {
namespace fs = std::filesystem;

namespace {

base::unexpected<base::Error> fs_error(std::string what, const std::error_code& ec) {
  return base::fail(base::Error(std::move(what)).caused_by(ec.message()));
}

// The record is a single JSON string, replaced atomically so that a reader meets the old path or
// the new one, not a part of either.
base::Result<void> record_location(const fs::path& dir) {
  auto path = RAZ_TRY(location_record_path());
  RAZ_TRY_VOID(ensure_directory(path.parent_path()));
  auto text = RAZ_TRY(protocol::write_json(dir.string()));
  return base::write_file_atomically(path, text);
}

// Files that belong to a running service, never to the data.
bool transient(const fs::path& name) {
  auto n = name.string();
  return n == kInstanceLockFile || n == kEndpointFile || n == std::string(kDatabaseName) + "-wal" ||
         n == std::string(kDatabaseName) + "-shm" || n == std::string(kDatabaseName) + "-journal";
}

base::Result<void> copy_database(const fs::path& from, const fs::path& to) {
  // SQLite opens the database's companions too, and would wait for good on
  // a FIFO in place of any of them.
  RAZ_TRY_VOID(base::check_database_files(from));
  RAZ_TRY_VOID(base::check_database_files(to));
  RAZ_TRY_VOID(create_private_database(to));
  try {
    SQLite::Database src(from.string(), SQLite::OPEN_READONLY);
    SQLite::Database dst(to.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    SQLite::Backup backup(dst, src);
    // -1 copies all remaining pages in one step.
    backup.executeStep(-1);
    return {};
  } catch (const std::exception& e) {
    return base::fail(base::Error("无法复制 RAZ 数据库").caused_by(e.what()));
  }
}

}  // namespace

base::Result<fs::path> user_data_home() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  // A relative XDG_DATA_HOME is ignored, as the XDG rules ask; with HOME=/home/u the result is
  // then /home/u/.local/share.
  if (xdg != nullptr && *xdg == '/') return fs::path(xdg);
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') return base::fail("无法获取用户配置目录");
  return fs::path(home) / ".local" / "share";
}

base::Result<fs::path> location_record_path() { return RAZ_TRY(user_data_home()) / "com.raz.desktop-location.json"; }

base::Result<void> recover(const fs::path& given) {
  fs::path dir = fs::absolute(given);
  RAZ_TRY_VOID(ensure_directory(dir));
  RAZ_TRY_VOID(check_database(dir));
  return record_location(dir);
}

base::Result<void> migrate(const fs::path& source_given, const fs::path& destination_given, const Knobs& knobs) {
  fs::path source = fs::absolute(source_given).lexically_normal();
  fs::path destination = fs::absolute(destination_given).lexically_normal();
  std::error_code ec;
  if (!fs::is_regular_file(source / kDatabaseName, ec))
    return base::fail("源目录中没有 RAZ 数据库：" + source.string());
  if (source == destination) return base::fail("目标目录与源目录相同");
  // Compared as paths, without following links: from /a/b, /a/b/c gives "c" and is refused, while
  // /a/x gives "../x" and passes. A destination inside the source would become part of what is
  // being copied.
  auto rel = destination.lexically_relative(source);
  if (!rel.empty() && *rel.begin() != "..") return base::fail("目标目录不能位于源目录之内");
  // A missing destination passes as well as an empty one. A copy that fails midway is not cleared
  // away, so another try needs the folder emptied first.
  if (fs::exists(destination, ec) && !fs::is_empty(destination, ec))
    return base::fail("目标目录不是空目录：" + destination.string());
  {
    // A service still running on the source would change it under the copy.
    auto lock = InstanceLock::acquire(source);
    // The lock lives to the end of the block, past the checks and the new record.
    if (!lock) return base::fail(lock.error().context("RAZ 服务仍在运行"));
    RAZ_TRY_VOID(ensure_directory(destination));
    ::chmod(destination.c_str(), 0700);
    std::set<fs::path> copied;
    for (const auto& entry : fs::directory_iterator(source, ec)) {
      auto name = entry.path().filename();
      if (transient(name)) continue;
      // What is neither a file, a folder nor a link (a FIFO, a socket, a
      // device) is no data of a library: refused by name before the copy.
      auto type = entry.symlink_status(ec).type();
      if (ec) return fs_error("无法复制 " + entry.path().string(), ec);
      if (type != fs::file_type::regular && type != fs::file_type::directory && type != fs::file_type::symlink)
        return base::fail(std::string(base::kNotRegularDataFile) + ": " + entry.path().string());
      // Read through SQLite rather than as bytes, so that commits still in the skipped -wal file
      // reach the copy.
      if (name == kDatabaseName) {
        RAZ_TRY_VOID(copy_database(entry.path(), destination / name));
      } else {
        // Links are copied as links, so a relative one resolves from its new place.
        fs::copy(entry.path(), destination / name, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
        if (ec) return fs_error("无法复制 " + entry.path().string(), ec);
      }
      copied.insert(name);
      if (knobs.migrate_pause_ms) std::this_thread::sleep_for(std::chrono::milliseconds(knobs.migrate_pause_ms));
    }
    // A source that cannot be opened gives an empty loop, and its error shows only here.
    if (ec) return fs_error("无法读取源目录", ec);
    // Verify: every copied name is there and the database is sound.
    for (const auto& name : copied)
      if (!fs::exists(destination / name, ec)) return base::fail("复制后缺少 " + (destination / name).string());
    RAZ_TRY_VOID(check_database(destination));
    return record_location(destination);
  }
}

}  // namespace raz::standin
