// The share history: the shares this installation uploaded that have not
// expired, newest first, in share-history.json (mode 0600) under an
// exclusive flock of share-history.lock. Each entry keeps the request key
// that allows cancelling the share; it never leaves this module towards
// the interface.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "protocol/codec.h"

namespace raz::client::share {

inline constexpr std::string_view kHistoryFile = "share-history.json";
inline constexpr std::string_view kHistoryLock = "share-history.lock";
inline constexpr std::string_view kHistoryDamaged = "分享记录文件损坏";
inline constexpr std::string_view kBadExpiry = "分享到期时间无效";
inline constexpr std::string_view kNoRecord = "找不到分享记录";
inline constexpr std::string_view kPruneFailed = "清理过期分享记录失败：";

struct StoredRecord {
  std::string code;
  std::string name;
  std::uint64_t shared_at = 0;
  std::string expires_at;
  std::string request_id;
  std::string request_key;
  bool cancelled = false;  // read only: never written
};

struct ShareHistoryEntry {
  std::string code;
  std::string name;
  std::uint64_t shared_at = 0;
  std::string expires_at;
  friend bool operator==(const ShareHistoryEntry&, const ShareHistoryEntry&) = default;
};

// What an upload adds: the prepared share's id and request key and the
// service's code, name and expiry.
struct NewShareRecord {
  std::string request_id;
  std::string request_key;
  std::string code;
  std::string name;
  std::string expires_at;
};

// RFC 3339 date and time with an offset, as milliseconds since the epoch.
base::Result<std::int64_t> parse_rfc3339_millis(std::string_view text);

// The clock the history reads (milliseconds since the epoch); tests set it.
using MillisClock = std::function<std::int64_t()>;
std::int64_t system_millis();

class ShareHistory {
 public:
  explicit ShareHistory(std::filesystem::path data_directory, MillisClock clock = system_millis)
      : dir_(std::move(data_directory)), clock_(std::move(clock)) {}

  base::Result<std::vector<ShareHistoryEntry>> load();
  base::Result<void> append(const NewShareRecord& record);
  // (request identifier, request key) of the active entry with this code.
  base::Result<std::pair<std::string, std::string>> find(std::string_view code);
  base::Result<void> remove(std::string_view request_id);

 private:
  class Lock;
  base::Result<Lock> lock();
  base::Result<std::vector<StoredRecord>> read_records();
  base::Result<bool> prune(std::vector<StoredRecord>& records);
  base::Result<void> write(const std::vector<StoredRecord>& records);

  std::filesystem::path dir_;
  MillisClock clock_;
};

}  // namespace raz::client::share

namespace raz::protocol {
template <>
struct RecordDef<client::share::StoredRecord> {
  using R = client::share::StoredRecord;
  static constexpr std::string_view expecting = "struct StoredRecord";
  static constexpr auto fields = std::tuple{
      required("code", &R::code),
      required("name", &R::name),
      required("shared_at", &R::shared_at),
      required("expires_at", &R::expires_at),
      required("request_id", &R::request_id),
      required("request_key", &R::request_key),
      default_empty("cancelled", &R::cancelled).only_if_true(),
  };
};
template <>
struct RecordDef<client::share::ShareHistoryEntry> {
  using R = client::share::ShareHistoryEntry;
  static constexpr std::string_view expecting = "struct ShareHistoryEntry";
  static constexpr auto fields = std::tuple{
      required("code", &R::code),
      required("name", &R::name),
      required("shared_at", &R::shared_at),
      required("expires_at", &R::expires_at),
  };
};
}  // namespace raz::protocol
