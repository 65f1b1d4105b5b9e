// The stand-in's state in raz.sqlite: settings, roots with their indexing
// options, drafts, conversations and notes, plus the tables the desktop
// reads itself (preferences, published_sites, subscribed_sites) and the key
// file credentials.json. Every value goes through a bound parameter.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/sha256.h"
#include "protocol/results/results.h"
#include "protocol/settings/settings.h"
#include "protocol/settings/shared_records.h"
#include "protocol/wire/credentials.h"

namespace SQLite {
class Database;
}

namespace raz::standin {

// Creates the database and its tables when missing; fails when the file is
// not a usable database.
base::Result<void> check_database(const std::filesystem::path& dir);

// Refuses a database, -wal, -shm or -journal file in `dir` that is not a
// regular file, before SQLite opens it.
base::Result<void> check_database_files(const std::filesystem::path& dir);

// Creates the database file at `path` with mode 0600 when it is missing, so
// that SQLite, which gives its -wal, -shm and -journal files the mode of
// the database, creates none of them readable by others.
base::Result<void> create_private_database(const std::filesystem::path& path);

// Tightens the database, its -wal and -shm files and the key file in `dir`
// to mode 0600 where they are wider (files of an earlier version).
void tighten_private_files(const std::filesystem::path& dir);

// The key file's next content while a settings save is under way: written
// whole before the database change, renamed into place after it.
inline constexpr std::string_view kPendingCredentialsFile = "credentials.json.pending";

// The key file's own bound: far above any set of keys.
inline constexpr size_t kMaxKeyFileBytes = size_t{16} << 20;
// A key file that cannot be read, named with the reader's own error.
inline constexpr std::string_view kKeyFileUnreadable = "无法读取本地密钥文件 credentials.json";
// Keys that would make the key file larger than its bound.
inline constexpr std::string_view kKeysTooLarge = "密钥过大，未保存（密钥文件最多 16 MiB）";
// A change of the keys refused over such a file.
inline constexpr std::string_view kKeysNotWritten = "密钥未保存：不会覆盖无法读取的密钥文件";
// The `kind` of clear_model_key that starts afresh from a key file that
// cannot be read: the file is set aside as
// "credentials.json.damaged-<UTC time>", never removed.
inline constexpr std::string_view kSetAsideKeyFile = "damaged_key_file";
inline constexpr std::string_view kDamagedSuffix = ".damaged-";

class Store {
 public:
  static base::Result<std::unique_ptr<Store>> open(const std::filesystem::path& dir);
  ~Store();

  // The steps of a settings save that changes the key file, in order; a
  // test build of the service can be made to kill itself right after one
  // (RAZ_STANDIN_KILL_IN_SAVE).
  enum class SaveStep : int {
    pending_written = 1,     // the next key file written whole beside the current one
    database_committed = 2,  // settings, preferences and the journal entry committed together
    key_file_replaced = 3,   // the next key file renamed into place
    journal_cleared = 4,     // the journal entry removed
  };
  void kill_after(int step) { kill_after_ = step; }

  // The kept record; its `has_key`, `has_password` and `has_credentials`
  // flags say what the key file holds now (or, when it cannot be read,
  // what the last save knew).
  base::Result<protocol::Settings> settings();
  // Keeps the record (its flags set from the key file it leaves), moves the proxy password into the key file, mirrors
  // the proxy into `preferences`, and stores the given keys: "answer",
  // "vux", the converter key under "mineru:" and the record's provider,
  // and each tool server's credentials under "mcp:" and its id as JSON
  // text (empty credentials remove the entry).
  //
  // The database and the key file change together: the next key file is
  // written whole beside the current one, then the database commits the
  // settings with a journal entry naming that file's digest, then the file
  // is renamed into place and the entry removed. A kill leaves the old
  // settings and keys (no entry: the next start removes the written file)
  // or the new ones (an entry: the next start puts the file in place).
  base::Result<protocol::Settings> save_settings(
      protocol::Settings s, const std::string& answer_key, const std::string& vux_key, const std::string& mineru_key,
      const std::optional<std::map<std::string, protocol::McpCredentials>>& mcp_credentials = std::nullopt);
  // Clears one key; the name kSetAsideKeyFile sets a key file that cannot
  // be read aside instead.
  base::Result<void> clear_key(const std::string& name);
  // The key file's entries, or why it cannot be read.
  base::Result<std::map<std::string, std::string>> stored_keys();
  // Why the key file cannot be read; none when it reads (or is missing).
  std::optional<std::string> key_file_damage();
  // Renames a key file that cannot be read to
  // "credentials.json.damaged-<UTC time>" and gives that path; none when
  // the file reads (it is kept).
  base::Result<std::optional<std::filesystem::path>> set_aside_key_file();
  // The key-file name of the converter key of a provider ("mineru:302").
  static std::string mineru_key_name(protocol::MineruProvider provider);

  base::Result<std::vector<protocol::Root>> roots();
  base::Result<void> add_root(const std::string& path, const std::optional<protocol::FolderIndexOptions>& options);
  base::Result<void> remove_root(const std::string& path);
  base::Result<void> remove_all_roots();
  base::Result<protocol::FolderIndexOptions> root_options(const std::string& path);
  base::Result<void> save_root_options(const std::string& path, const protocol::FolderIndexOptions& options);

  base::Result<std::vector<protocol::Draft>> drafts();
  base::Result<void> put_draft(protocol::Draft d);
  base::Result<void> delete_draft(const std::string& path);

  base::Result<std::vector<protocol::Conversation>> conversations();
  base::Result<std::optional<protocol::Conversation>> conversation(const std::string& id);
  base::Result<void> put_conversation(const protocol::Conversation& c);
  base::Result<void> clear_conversations();

  base::Result<std::vector<protocol::NoteSummary>> notes();
  // A note is kept whole: its summary with the passages it quotes.
  base::Result<std::optional<protocol::NoteDetail>> note(const std::string& path);
  base::Result<void> put_note(const protocol::NoteDetail& n);

  base::Result<bool> access();
  base::Result<void> set_access(bool enabled);

  // Small named values of the service's own state (JSON texts).
  base::Result<std::optional<std::string>> state_value(const std::string& key);
  base::Result<void> set_state_value(const std::string& key, const std::string& value);
  const std::filesystem::path& directory() const { return dir_; }

  // Forgets roots, drafts, conversations and notes; keeps the settings.
  base::Result<void> clear_all_data();

 private:
  Store(std::filesystem::path dir, std::unique_ptr<SQLite::Database> db);
  base::Result<void> write_credential(const std::string& name, const std::string& value);
  // Finishes or undoes a settings save that a kill interrupted.
  base::Result<void> finish_interrupted_save();
  void reached(SaveStep step) const;

  std::filesystem::path dir_;
  std::mutex mu_;
  // Serialises every change of the key file (each reads it, then replaces it).
  std::mutex keys_mu_;
  std::unique_ptr<SQLite::Database> db_;
  int kill_after_ = 0;
};

using base::sha256_hex;

}  // namespace raz::standin
