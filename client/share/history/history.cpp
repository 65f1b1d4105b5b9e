/*
 * Keeps the share records as a JSON list in a private folder, newest first, and drops expired and
 * cancelled ones as it goes. Loading, appending, finding and removing all follow one path: take
 * the file lock, read the list, prune it, act, and write it back where needed. The lock object
 * lives until the operation returns, so the read and the write form one step for other users of
 * the lock. Expiry times are RFC 3339 text, converted to milliseconds since 1970 for comparison
 * with the injected clock.
 */
#include "client/share/history/history.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <system_error>

#include "base/atomic_file.h"
#include "base/private_folder.h"
#include "client/share/settings.h"

namespace raz::client::share {
namespace fs = std::filesystem;
namespace {

base::unexpected<base::Error> fail_errno(int err) { return base::fail(std::string(std::strerror(err))); }

// Reads exactly n digits at `at` and fails when the text is too short, so callers need no length
// check before it. After a failure `out` may hold a partial value.
bool digits(std::string_view s, std::size_t at, std::size_t n, int& out) {
  if (at + n > s.size()) return false;
  out = 0;
  for (std::size_t i = at; i < at + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
}

// Days from 1970-01-01 to a civil date (proleptic Gregorian).
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  // January and February count as months of the year before, which puts the leap day at the end of
  // the counted year.
  y -= m <= 2;
  // An era is 400 years, or 146097 days. Subtracting 399 rounds negative years down: -1 belongs to
  // era -1, not 0.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // Months run from March = 0 to February = 11. For 1970-01-01 the year is 1969, era 4, yoe 369,
  // doy 306 and doe 135080; 584388 + 135080 - 719468 gives day 0.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

bool leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

}  // namespace

// This is wall-clock time, on the same scale as the parsed expiry times; it can jump when the
// system clock is set.
std::int64_t system_millis() {
  auto now = std::chrono::system_clock::now().time_since_epoch();
  return std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
}

// Everything up to the seconds sits at fixed columns, 0 to 18; an optional fraction and a
// mandatory zone follow. Each size test stands before the index it protects. Malformed text and
// impossible values get different messages, and the result is in UTC.
base::Result<std::int64_t> parse_rfc3339_millis(std::string_view s) {
  auto bad = [](std::string_view why) { return base::fail(std::string(why)); };
  int year, month, day, hour, minute, second;
  if (!digits(s, 0, 4, year) || s.size() < 5 || s[4] != '-' || !digits(s, 5, 2, month) || s.size() < 8 || s[7] != '-' ||
      !digits(s, 8, 2, day))
    return bad("input contains invalid characters");
  if (s.size() < 11 || (s[10] != 'T' && s[10] != 't' && s[10] != ' ')) return bad("input contains invalid characters");
  if (!digits(s, 11, 2, hour) || s.size() < 14 || s[13] != ':' || !digits(s, 14, 2, minute) || s.size() < 17 ||
      s[16] != ':' || !digits(s, 17, 2, second))
    return bad("input contains invalid characters");
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12) return bad("input is out of range");
  int month_days = kDays[month - 1] + (month == 2 && leap(year) ? 1 : 0);
  if (day < 1 || day > month_days || hour > 23 || minute > 59 || second > 60) return bad("input is out of range");
  std::size_t i = 19;
  std::int64_t millis = 0;
  if (i < s.size() && s[i] == '.') {
    ++i;
    std::size_t start = i;
    // The first three digits count 100, 10 and 1; further ones are read but dropped. ".5" gives
    // 500 and ".1239" gives 123.
    int scale = 100;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      if (scale > 0) millis += (s[i] - '0') * scale;
      scale /= 10;
      ++i;
    }
    if (i == start) return bad("input contains invalid characters");
  }
  if (i >= s.size()) return bad("premature end of input");
  std::int64_t offset_minutes = 0;
  if (s[i] == 'Z' || s[i] == 'z') {
    ++i;
  } else if (s[i] == '+' || s[i] == '-') {
    int oh, om;
    if (!digits(s, i + 1, 2, oh) || i + 3 >= s.size() || s[i + 3] != ':' || !digits(s, i + 4, 2, om))
      return bad("input contains invalid characters");
    if (oh > 23 || om > 59) return bad("input is out of range");
    // The offset is how far local time is ahead of UTC, so it is subtracted below:
    // 1970-01-01T02:00:00+02:00 gives 7200 - 7200 = 0.
    offset_minutes = (oh * 60 + om) * (s[i] == '-' ? -1 : 1);
    i += 6;
  } else {
    return bad("input contains invalid characters");
  }
  if (i != s.size()) return bad("trailing input");
  if (second == 60) second = 59;  // a leap second counts as the second before it
  std::int64_t days = days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
  std::int64_t secs = days * 86400 + hour * 3600 + minute * 60 + second - offset_minutes * 60;
  return secs * 1000 + millis;
}

// Owns the locked descriptor; the history stays locked for as long as this object lives.
class ShareHistory::Lock {
 public:
  explicit Lock(int fd) : fd_(fd) {}
  // The source is left with -1. Otherwise its destructor would close the descriptor and release
  // the lock while the new owner still relies on it.
  Lock(Lock&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Lock& operator=(Lock&&) = delete;
  ~Lock() {
    if (fd_ >= 0) ::close(fd_);  // closing releases the flock
  }

 private:
  int fd_;
};

// Waits without a time limit until the present holder lets go. The folder is created first because
// the lock file lives in it.
base::Result<ShareHistory::Lock> ShareHistory::lock() {
  RAZ_TRY_VOID(base::create_private_directories(dir_));
  // Never waits on a FIFO or a device in the lock's place.
  int err = 0;
  auto opened = base::open_data_file(dir_ / kHistoryLock, O_RDWR | O_CREAT, 0600, &err);
  if (!opened) return err ? fail_errno(err) : base::fail(opened.error());
  int fd = *opened;
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    // Saved first, since close may change errno.
    int err = errno;
    ::close(fd);
    return fail_errno(err);
  }
  return Lock(fd);
}

// The caller must hold the lock. Unreadable JSON is an error rather than an empty list, so the
// operations stop before they could overwrite the damaged file.
base::Result<std::vector<StoredRecord>> ShareHistory::read_records() {
  int err = 0;
  auto opened = base::open_data_file(dir_ / kHistoryFile, O_RDONLY, 0, &err);
  if (!opened) {
    // No file yet means no shares yet.
    if (err == ENOENT) return std::vector<StoredRecord>{};
    return err ? fail_errno(err) : base::fail(opened.error());
  }
  int fd = *opened;
  std::string bytes;
  char buf[8192];
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return fail_errno(err);
    }
    if (n == 0) break;
    bytes.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  auto records = protocol::read_json<std::vector<StoredRecord>>(bytes, protocol::ReadPath::text);
  if (!records) return base::fail(base::Error(std::string(kHistoryDamaged)).caused_by(records.error().to_string()));
  return std::move(*records);
}

// Returns whether anything was dropped, which tells the caller if the file is out of date. All
// expiry times are parsed before any record is moved, so one bad time fails the call and leaves
// the list whole.
base::Result<bool> ShareHistory::prune(std::vector<StoredRecord>& records) {
  std::int64_t now = clock_();
  std::vector<bool> keep;
  keep.reserve(records.size());
  for (const auto& r : records) {
    auto expiry = parse_rfc3339_millis(r.expires_at);
    if (!expiry) return base::fail(base::Error(std::string(kBadExpiry)).caused_by(expiry.error().to_string()));
    // A record that expires exactly now is already gone; one with an expiry before 1970 is dropped
    // whatever the clock says.
    keep.push_back(*expiry > now && *expiry >= 0 && !r.cancelled);
  }
  std::vector<StoredRecord> kept;
  for (std::size_t i = 0; i < records.size(); ++i)
    if (keep[i]) kept.push_back(std::move(records[i]));
  bool dropped = kept.size() != records.size();
  records = std::move(kept);
  return dropped;
}

base::Result<void> ShareHistory::write(const std::vector<StoredRecord>& records) {
  // The text is complete before the file is touched, so a record that cannot be serialised leaves
  // the stored history as it was.
  auto text = RAZ_TRY(protocol::write_json(records));
  return replace_private_file(dir_, kHistoryFile, text);
}

base::Result<std::vector<ShareHistoryEntry>> ShareHistory::load() {
  auto held = RAZ_TRY(lock());
  auto records = RAZ_TRY(read_records());
  // Must come before the loop below, which moves the strings out of the records.
  if (RAZ_TRY(prune(records))) RAZ_TRY_VOID(write(records));
  std::vector<ShareHistoryEntry> out;
  out.reserve(records.size());
  // The request id and key are left out of the entries; find() hands them out.
  for (auto& r : records) out.push_back({std::move(r.code), std::move(r.name), r.shared_at, std::move(r.expires_at)});
  return out;
}

base::Result<void> ShareHistory::append(const NewShareRecord& record) {
  auto held = RAZ_TRY(lock());
  auto records = RAZ_TRY(read_records());
  bool dropped = RAZ_TRY(prune(records));
  // The request id makes appending repeatable: a second call with the same id succeeds and keeps
  // the first record, writing only if pruning changed the list.
  for (const auto& r : records) {
    if (r.request_id == record.request_id) {
      if (dropped) RAZ_TRY_VOID(write(records));
      return {};
    }
  }
  StoredRecord fresh;
  fresh.code = record.code;
  fresh.name = record.name;
  fresh.expires_at = record.expires_at;
  // Milliseconds become whole seconds, 1999 giving 1; a clock before 1970 counts as 0 because the
  // field is unsigned.
  fresh.shared_at = static_cast<std::uint64_t>(std::max<std::int64_t>(0, clock_() / 1000));
  fresh.request_id = record.request_id;
  fresh.request_key = record.request_key;
  // Inserting at the front keeps the newest share first.
  records.insert(records.begin(), std::move(fresh));
  return write(records);
}

// Gives the request id and key of the first, hence newest, live record with this code. An expired
// or cancelled share has been pruned by then and counts as not found.
base::Result<std::pair<std::string, std::string>> ShareHistory::find(std::string_view code) {
  auto held = RAZ_TRY(lock());
  auto records = RAZ_TRY(read_records());
  bool dropped = RAZ_TRY(prune(records));
  for (const auto& r : records) {
    if (r.code == code) {
      if (dropped) RAZ_TRY_VOID(write(records));
      return std::pair{r.request_id, r.request_key};
    }
  }
  return base::fail(std::string(kNoRecord));
}

base::Result<void> ShareHistory::remove(std::string_view request_id) {
  auto held = RAZ_TRY(lock());
  auto records = RAZ_TRY(read_records());
  // The result is not needed, since the list is written in any case. An unknown id therefore
  // succeeds too.
  RAZ_TRY(prune(records));
  std::erase_if(records, [&](const StoredRecord& r) { return r.request_id == request_id; });
  return write(records);
}

}  // namespace raz::client::share
