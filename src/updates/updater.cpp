#include "src/updates/updater.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>

#include <fmt/format.h>

#include "base/atomic_file.h"
#include "base/semver.h"
#include "base/text.h"
#include "src/context/app_context.h"
#include "src/shell/url/url.h"
#include "src/updates/install_journal.h"
#include "src/updates/manifest.h"
#include "src/updates/minisign.h"

namespace raz::app::updates {
namespace fs = std::filesystem;

namespace {

constexpr int kMaxRedirects = 10;

bool is_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The absolute address a Location header points to.
base::Result<std::string> redirect_target(const std::string& from, std::string_view location) {
  if (location.starts_with("/") && !location.starts_with("//")) {
    auto base = RAZ_TRY(parse_url(from));
    std::string text = base.scheme + "://" + base.host;
    if (base.port) text += ":" + std::to_string(*base.port);
    text += location;
    auto to = RAZ_TRY(parse_url(text));
    return to.href;
  }
  auto to = parse_url(location);
  if (!to) return base::fail(to.error().context("the redirect address is not absolute"));
  return to->href;
}

// Every hop over HTTPS, each through a request of its own so that the proxy
// is chosen again for the new address.
base::Result<net::Response> fetch(const net::HttpClient& client, std::string url, std::string accept,
                                  std::string_view user_agent,
                                  const std::function<base::Result<void>(const net::Response&)>& on_head,
                                  const std::function<base::Result<void>(std::string_view)>& on_body) {
  for (int hop = 0;; ++hop) {
    auto parsed = parse_url(url);
    if (!parsed || parsed->scheme != "https")
      return base::fail(fmt::format("refused to fetch {}: only HTTPS addresses are fetched", net::redact_url(url)));
    net::Request request;
    request.url = url;
    request.headers.push_back({"Accept", accept});
    request.headers.push_back({"User-Agent", std::string(user_agent)});
    long status = 0;
    request.on_head = [&](const net::Response& head) -> base::Result<void> {
      status = head.status;
      if (is_redirect(status) || status < 200 || status > 299 || !on_head) return {};
      return on_head(head);
    };
    if (on_body) {
      request.on_body = [&](std::string_view piece) -> base::Result<void> {
        if (status < 200 || status > 299) return {};
        return on_body(piece);
      };
    }
    auto response = RAZ_TRY(client.send(std::move(request)));
    if (!is_redirect(response.status)) return response;
    if (hop >= kMaxRedirects) return base::fail("too many redirects");
    auto location = response.header("Location");
    if (!location) return base::fail(fmt::format("HTTP {} without a Location header", response.status));
    url = RAZ_TRY(redirect_target(url, *location));
  }
}

std::string user_agent(std::string_view version) { return fmt::format("RAZ-Zodu/{}", version); }

net::ClientOptions client_options(std::chrono::seconds timeout, const std::function<void(net::ClientOptions&)>& hook) {
  net::ClientOptions options;
  options.connect_timeout = std::chrono::seconds(15);
  options.total_timeout = timeout;
  if (hook) hook(options);
  return options;
}

std::string strip_v(std::string_view text) {
  text = base::trimmed_view(text, " \t\n\r");
  while (text.starts_with("v")) text.remove_prefix(1);
  return std::string(text);
}

}  // namespace

base::Result<net::Response> fetch_https(const net::HttpClient& client, std::string url, std::string accept,
                                        std::string_view user_agent) {
  return fetch(client, std::move(url), std::move(accept), user_agent, nullptr, nullptr);
}

UpdaterSettings app_updater_settings() {
  UpdaterSettings s;
  s.pubkey = std::string(kUpdaterPublicKey);
#ifdef RAZ_TEST_SEAMS
  if (const char* key = std::getenv("RAZ_TEST_UPDATER_PUBKEY"); key && *key) s.pubkey = key;
#endif
  return s;
}

Updater::Updater(UpdaterSettings settings, std::string current_version)
    : settings_(std::move(settings)), current_version_(std::move(current_version)) {}

base::Result<void> Updater::set_endpoints(std::vector<std::string> urls) {
  if (urls.empty()) return base::fail("the updater needs at least one endpoint");
  for (const auto& u : urls) {
    auto parsed = parse_url(u);
    if (!parsed) return base::fail(parsed.error().context("invalid updater endpoint"));
    if (parsed->scheme != "https") return base::fail("updater endpoints must use HTTPS");
  }
  endpoints_ = std::move(urls);
  return {};
}

base::Result<void> Updater::build() const {
  if (endpoints_.empty()) return base::fail("the updater has no endpoint");
  RAZ_TRY(parse_minisign_public_key(settings_.pubkey));
  return {};
}

base::Result<std::optional<UpdateRecord>> Updater::check() const {
  RAZ_TRY_VOID(build());
  auto current = RAZ_TRY(base::parse_semver(current_version_));
  net::HttpClient client(client_options(timeout_, hook_));
  std::optional<base::Error> last;
  for (const auto& endpoint : endpoints_) {
    auto response = fetch(client, endpoint, "application/json", user_agent(current_version_), nullptr, nullptr);
    if (!response) {
      last = response.error();
      continue;
    }
    if (response->status < 200 || response->status > 299) {
      last = base::Error(fmt::format("the update endpoint answered HTTP {}", response->status));
      continue;
    }
    auto manifest = read_release_manifest(response->body);
    if (!manifest) return base::fail(manifest.error().context("the update manifest is invalid"));
    auto version = base::parse_semver(strip_v(manifest->version));
    if (!version) return base::fail(version.error().context("the release version is invalid"));
    if (!(*version > current)) return std::optional<UpdateRecord>{};
    auto entry = manifest->platforms.find(std::string(kPlatformKey));
    if (entry == manifest->platforms.end())
      return base::fail(fmt::format("the release has no package for {}", kPlatformKey));
    UpdateRecord record;
    record.version = version->to_string();
    record.current_version = current_version_;
    record.notes = manifest->notes;
    record.download_url = entry->second.url;
    record.signature = entry->second.signature;
    record.settings = settings_;
    record.timeout = timeout_;
    record.client_hook = hook_;
    return std::optional<UpdateRecord>(std::move(record));
  }
  return base::fail(last ? *last : base::Error("no update endpoint answered"));
}

base::Result<void> verify_update(const UpdateRecord& record, std::string_view archive) {
  auto key = parse_minisign_public_key(record.settings.pubkey);
  if (!key) return base::fail(key.error().context("the updater's public key is invalid"));
  auto signature = parse_minisign_signature(record.signature);
  if (!signature) return base::fail(signature.error().context("the archive's signature is unreadable"));
  auto comment = RAZ_TRY(verify_minisign(*key, *signature, archive));
  if (record.settings.require_signed_version) {
    auto stated = signed_version(comment);
    if (!stated) return base::fail("the signature does not state the release's version");
    auto parsed = base::parse_semver(strip_v(*stated));
    if (!parsed || parsed->to_string() != record.version)
      return base::fail(fmt::format("the signature is for version {}, not {}", *stated, record.version));
  }
  return {};
}

base::Result<std::string> download_update(const UpdateRecord& record, const ChunkCallback& on_chunk,
                                          const EndCallback& on_end) {
  net::HttpClient client(client_options(record.timeout, record.client_hook));
  std::string archive;
  std::optional<std::uint64_t> total;
  auto on_head = [&](const net::Response& head) -> base::Result<void> {
    total.reset();
    archive.clear();
    if (auto length = head.header("Content-Length")) {
      std::uint64_t n = 0;
      auto [end, ec] = std::from_chars(length->data(), length->data() + length->size(), n);
      if (ec == std::errc() && end == length->data() + length->size() && !length->empty()) total = n;
    }
    if (total && *total > kMaxArchiveBytes)
      return base::fail(fmt::format("the archive is larger than {} MiB", kMaxArchiveBytes >> 20));
    if (total) archive.reserve(*total);
    return {};
  };
  auto on_body = [&](std::string_view piece) -> base::Result<void> {
    if (archive.size() + piece.size() > kMaxArchiveBytes)
      return base::fail(fmt::format("the archive is larger than {} MiB", kMaxArchiveBytes >> 20));
    archive.append(piece);
    if (on_chunk) on_chunk(piece.size(), total);
    return {};
  };
  auto response = fetch(client, record.download_url, "application/octet-stream", user_agent(record.current_version),
                        on_head, on_body);
  if (!response) return base::unexpected(std::move(response).error());
  if (response->status < 200 || response->status > 299)
    return base::fail(fmt::format("the download answered HTTP {}", response->status));
  if (on_end) on_end();
  RAZ_TRY_VOID(verify_update(record, archive));
  return archive;
}

base::Result<fs::path> install_prefix(const fs::path& executable) {
  fs::path folder = executable.parent_path();
  if (folder.empty() || !executable.has_filename()) return base::fail("the running executable has no folder");
  if (folder.filename() == "bin") {
    fs::path parent = folder.parent_path();
    if (parent.empty() || parent == folder) return base::fail("the install prefix has no parent");
    return parent;
  }
  return folder;
}

namespace {

std::string errno_text(std::string_view what, const fs::path& path) {
  return fmt::format("{} {}: {}", what, path.string(), std::strerror(errno));
}

// A relative path of plain components: no root, no "." or "..", no empty
// component, no back slash.
bool safe_entry_name(std::string_view name) {
  if (name.empty() || name.front() == '/' || name.find('\\') != std::string_view::npos) return false;
  if (name.back() == '/') name.remove_suffix(1);
  while (!name.empty()) {
    auto end = name.find('/');
    std::string_view part = name.substr(0, end);
    if (part.empty() || part == "." || part == "..") return false;
    if (end == std::string_view::npos) break;
    name.remove_prefix(end + 1);
  }
  return true;
}

struct ZipCloser {
  void operator()(zip_t* z) const { zip_discard(z); }
};

base::Result<void> unpack(std::string_view archive, const fs::path& into, std::uint64_t max_unpacked) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_buffer_create(archive.data(), archive.size(), 0, &error);
  if (!source) return base::fail(fmt::format("the archive cannot be read: {}", zip_error_strerror(&error)));
  std::unique_ptr<zip_t, ZipCloser> zip(zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error));
  if (!zip) {
    zip_source_free(source);
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return base::fail("the archive is not a valid ZIP file: " + text);
  }
  zip_int64_t count = zip_get_num_entries(zip.get(), 0);
  if (count < 0 || static_cast<std::uint64_t>(count) > kMaxArchiveEntries)
    return base::fail("the archive holds too many entries");
  std::uint64_t unpacked = 0;
  std::vector<char> buffer(1 << 16);
  for (zip_int64_t i = 0; i < count; ++i) {
    zip_stat_t st;
    if (zip_stat_index(zip.get(), i, 0, &st) != 0 || !(st.valid & ZIP_STAT_NAME))
      return base::fail("an archive entry cannot be read");
    std::string_view name = st.name;
    if (!safe_entry_name(name)) return base::fail(fmt::format("the archive entry {} has an unsafe name", name));
    zip_uint8_t opsys = 0;
    zip_uint32_t attributes = 0;
    zip_file_get_external_attributes(zip.get(), i, 0, &opsys, &attributes);
    mode_t mode = opsys == ZIP_OPSYS_UNIX ? static_cast<mode_t>(attributes >> 16) : 0;
    fs::path target = into / fs::path(std::string(name));
    std::error_code ec;
    if (name.back() == '/' || S_ISDIR(mode)) {
      fs::create_directories(target, ec);
      if (ec) return base::fail(fmt::format("cannot create {}: {}", target.string(), ec.message()));
      continue;
    }
    if (mode != 0 && !S_ISREG(mode))
      return base::fail(fmt::format("the archive entry {} is not a plain file or folder", name));
    fs::create_directories(target.parent_path(), ec);
    if (ec) return base::fail(fmt::format("cannot create {}: {}", target.parent_path().string(), ec.message()));
    mode_t perms = (mode & 0777) ? (mode & 0755) : 0644;
    int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, perms);
    if (fd < 0) return base::fail(errno_text("cannot create", target));
    zip_file_t* file = zip_fopen_index(zip.get(), i, 0);
    if (!file) {
      ::close(fd);
      return base::fail(fmt::format("the archive entry {} cannot be opened", name));
    }
    bool ok = true;
    std::string failure;
    for (;;) {
      zip_int64_t n = zip_fread(file, buffer.data(), buffer.size());
      if (n < 0) {
        ok = false;
        failure = fmt::format("the archive entry {} is damaged", name);
        break;
      }
      if (n == 0) break;
      unpacked += static_cast<std::uint64_t>(n);
      if (unpacked > max_unpacked) {
        ok = false;
        failure = "the archive unpacks to too much data";
        break;
      }
      for (zip_int64_t done = 0; done < n;) {
        ssize_t w = ::write(fd, buffer.data() + done, static_cast<size_t>(n - done));
        if (w < 0) {
          ok = false;
          failure = errno_text("cannot write", target);
          break;
        }
        done += w;
      }
      if (!ok) break;
    }
    zip_fclose(file);
    if (ok && ::fchmod(fd, perms) != 0) {
      ok = false;
      failure = errno_text("cannot set the mode of", target);
    }
    if (ok && ::fsync(fd) != 0) {
      ok = false;
      failure = errno_text("cannot write", target);
    }
    ::close(fd);
    if (!ok) return base::fail(failure);
  }
  return {};
}

// The items swapped one by one: every file at the top of the tree and every
// entry one level below a top folder (bin/raz-zodu, share/raz-zodu), so a
// prefix shared with other programs keeps their files.
base::Result<std::vector<fs::path>> swap_units(const fs::path& tree) {
  std::vector<fs::path> units;
  std::error_code ec;
  for (const auto& top : fs::directory_iterator(tree, ec)) {
    auto name = top.path().filename();
    if (top.is_directory() && !top.is_symlink()) {
      for (const auto& item : fs::directory_iterator(top.path(), ec)) units.push_back(name / item.path().filename());
      if (ec) break;
    } else {
      units.push_back(name);
    }
  }
  if (ec) return base::fail(fmt::format("cannot list the unpacked update: {}", ec.message()));
  std::sort(units.begin(), units.end());
  return units;
}

constexpr std::string_view kJournalName = "journal";
constexpr std::string_view kStagingInfix = ".update-";
constexpr std::size_t kStagingSuffix = 6;  // mkdtemp's XXXXXX

}  // namespace

std::string journal_text(const Journal& journal) {
  std::string text = fmt::format("{}\n{}\n", kJournalHeader, journal.forward ? kForward : kBack);
  for (const auto& u : journal.units) text += fmt::format("{} {} {}\n", u.dev, u.ino, u.unit.string());
  return text;
}

namespace {

bool read_number(std::string_view& line, std::uint64_t& out) {
  auto space = line.find(' ');
  if (space == std::string_view::npos || space == 0) return false;
  auto [end, ec] = std::from_chars(line.data(), line.data() + space, out);
  if (ec != std::errc() || end != line.data() + space) return false;
  line.remove_prefix(space + 1);
  return true;
}

}  // namespace

base::Result<Journal> parse_journal(std::string_view text) {
  Journal journal;
  int line_no = 0;
  while (!text.empty()) {
    auto end = text.find('\n');
    if (end == std::string_view::npos) return base::fail("the install journal is cut short");
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end + 1);
    if (line_no == 0) {
      if (line != kJournalHeader) return base::fail("the install journal is not one of this program's");
    } else if (line_no == 1) {
      if (line != kForward && line != kBack) return base::fail("the install journal names no direction");
      journal.forward = line == kForward;
    } else {
      JournalUnit u;
      if (!read_number(line, u.dev) || !read_number(line, u.ino) || !safe_entry_name(line) || line.back() == '/')
        return base::fail(fmt::format("line {} of the install journal is damaged", line_no + 1));
      u.unit = fs::path(std::string(line));
      journal.units.push_back(std::move(u));
    }
    ++line_no;
  }
  if (line_no < 2) return base::fail("the install journal is cut short");
  return journal;
}

base::Result<Journal> read_journal_file(const fs::path& file, std::size_t max_bytes) {
  auto text = RAZ_TRY(base::read_regular_file(file, max_bytes));
  return parse_journal(text);
}

namespace {

base::Result<void> write_journal(const fs::path& staging, const Journal& journal) {
  auto written = base::write_file_atomically(staging / kJournalName, journal_text(journal), 0600);
  if (!written) return base::fail(written.error().context("cannot write the install journal"));
  return {};
}

#ifdef RAZ_TEST_SEAMS
// Test builds only: the process kills itself at the n-th step of an install
// (RAZ_TEST_UPDATE_KILL_AT=n, counted from 0 for each install), to see what
// the next start finds.
std::atomic<int> g_install_step{0};
#endif

void step_done() {
#ifdef RAZ_TEST_SEAMS
  int n = g_install_step.fetch_add(1);
  if (const char* at = std::getenv("RAZ_TEST_UPDATE_KILL_AT"); at && std::to_string(n) == at)
    ::kill(::getpid(), SIGKILL);
#endif
}

bool is_item(const fs::path& path, const JournalUnit& u) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && static_cast<std::uint64_t>(st.st_dev) == u.dev &&
         static_cast<std::uint64_t>(st.st_ino) == u.ino;
}

bool exists_lstat(const fs::path& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// Both names keep an item at every moment.
int exchange(const fs::path& a, const fs::path& b) {
  return ::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE);
}

int move_new_name(const fs::path& from, const fs::path& to) {
  return ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE);
}

// Puts the new item in place; nothing to do when it already is.
base::Result<void> put_forward(const fs::path& prefix, const fs::path& fresh, const JournalUnit& u) {
  fs::path target = prefix / u.unit;
  fs::path from = fresh / u.unit;
  if (is_item(target, u)) return {};
  if (!is_item(from, u)) return base::fail(fmt::format("the unpacked update has lost {}", u.unit.string()));
  std::error_code ec;
  fs::create_directories(target.parent_path(), ec);
  if (ec) return base::fail(fmt::format("cannot create {}: {}", target.parent_path().string(), ec.message()));
  int r = exists_lstat(target) ? exchange(from, target) : move_new_name(from, target);
  if (r != 0) return base::fail(errno_text("cannot put in place", target));
  step_done();
  return {};
}

// Takes the new item out again and puts the old one back (it waits under
// the new item's name in the staging folder, when there was one); nothing
// to do when the new item is not in place.
base::Result<void> put_back(const fs::path& prefix, const fs::path& fresh, const JournalUnit& u) {
  fs::path target = prefix / u.unit;
  fs::path from = fresh / u.unit;
  if (!is_item(target, u)) return {};
  int r = exists_lstat(from) ? exchange(from, target) : move_new_name(target, from);
  if (r != 0) return base::fail(errno_text("cannot put back", target));
  step_done();
  return {};
}

// Runs the journal's direction to its end; a forward swap that cannot go on
// turns back (and says so in the journal first) and gives its error once
// it has been undone.
base::Result<void> run_journal(const fs::path& prefix, const fs::path& staging, Journal& journal) {
  fs::path fresh = staging / "new";
  std::optional<base::Error> failure;
  if (journal.forward) {
    for (std::size_t i = 0; i < journal.units.size(); ++i) {
      auto put = put_forward(prefix, fresh, journal.units[i]);
      if (!put) {
        failure = put.error();
        break;
      }
#ifdef RAZ_TEST_SEAMS
      // Test builds only: a failure after the n-th swap, to see the roll-back.
      if (const char* at = std::getenv("RAZ_TEST_UPDATE_FAIL_AT"); at && std::to_string(i) == at) {
        failure = base::Error(
            fmt::format("cannot put {} in place: {}", (prefix / journal.units[i].unit).string(), std::strerror(EIO)));
        break;
      }
#endif
    }
    if (!failure) return {};
    journal.forward = false;
    // Without the journal's new direction a kill now would swap forward
    // again at the next start: still whole, so the write's failure is not
    // the install's.
    (void)write_journal(staging, journal);
    step_done();
  }
  for (auto it = journal.units.rbegin(); it != journal.units.rend(); ++it) RAZ_TRY_VOID(put_back(prefix, fresh, *it));
  if (failure) return base::unexpected(std::move(*failure));
  return {};
}

bool any_in_place(const fs::path& prefix, const Journal& journal) {
  return std::any_of(journal.units.begin(), journal.units.end(),
                     [&](const JournalUnit& u) { return is_item(prefix / u.unit, u); });
}

// Removes a settled staging folder: the journal first, so that a kill
// during the removal leaves a folder that is only to be removed.
bool remove_staging(const fs::path& staging) {
  std::error_code ec;
  fs::remove(staging / kJournalName, ec);
  step_done();
  fs::remove_all(staging, ec);
  return !ec;
}

// The staging folder's own lock: held by the install at work in it, so
// that the settling at another start leaves it alone.
struct FolderLock {
  int fd = -1;
  explicit FolderLock(const fs::path& dir, bool wait) {
    fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0 && ::flock(fd, wait ? LOCK_EX : LOCK_EX | LOCK_NB) != 0) {
      ::close(fd);
      fd = -1;
    }
  }
  ~FolderLock() {
    if (fd >= 0) ::close(fd);
  }
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;
  explicit operator bool() const { return fd >= 0; }
};

// Settles one staging folder, which this process has locked.
bool settle(const fs::path& prefix, const fs::path& staging) {
  std::error_code ec;
  if (!fs::exists(staging / kJournalName, ec)) return remove_staging(staging);
  auto journal = read_journal_file(staging / kJournalName);
  if (!journal) {
    // Written whole or not at all, a journal that does not read was not
    // left by a kill: the folder stays for someone to look at.
    std::fprintf(stderr, "an interrupted update in %s cannot be settled: %s\n", staging.c_str(),
                 journal.error().to_string().c_str());
    return false;
  }
  auto ran = run_journal(prefix, staging, *journal);
  if (!ran && any_in_place(prefix, *journal)) {
    std::fprintf(stderr, "an interrupted update in %s cannot be undone: %s\n", staging.c_str(),
                 ran.error().to_string().c_str());
    return false;
  }
  return remove_staging(staging);
}

}  // namespace

const base::Result<fs::path>& startup_executable() {
  static const base::Result<fs::path> executable = []() -> base::Result<fs::path> {
    std::error_code ec;
    fs::path path = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return base::fail(ec.message());
    return path;
  }();
  return executable;
}

std::size_t settle_interrupted_installs(const fs::path& prefix) {
  fs::path parent = prefix.parent_path();
  std::string stem = "." + prefix.filename().string() + std::string(kStagingInfix);
  if (prefix.filename().empty() || parent.empty()) return 0;
  std::vector<fs::path> found;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(parent, ec)) {
    std::string name = entry.path().filename().string();
    if (name.size() != stem.size() + kStagingSuffix || !name.starts_with(stem)) continue;
    struct stat st;
    if (::lstat(entry.path().c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) continue;
    found.push_back(entry.path());
  }
  std::size_t removed = 0;
  for (const auto& staging : found) {
    FolderLock lock(staging, false);
    if (!lock) continue;  // an install at work, or already gone
    if (settle(prefix, staging)) ++removed;
  }
  return removed;
}

void settle_interrupted_installs_at_start() {
  const auto& executable = startup_executable();
  if (!executable) return;
  auto prefix = install_prefix(*executable);
  if (prefix) settle_interrupted_installs(*prefix);
}

base::Result<void> install_update(const UpdateRecord& record, std::string_view archive, const fs::path& prefix,
                                  const fs::path& executable, std::uint64_t max_unpacked) {
  RAZ_TRY_VOID(verify_update(record, archive));
#ifdef RAZ_TEST_SEAMS
  g_install_step = 0;
#endif
  fs::path parent = prefix.parent_path();
  if (prefix.filename().empty() || parent.empty()) return base::fail("the install prefix has no parent folder");
  std::string pattern =
      (parent / ("." + prefix.filename().string() + std::string(kStagingInfix) + std::string(kStagingSuffix, 'X')))
          .string();
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  if (!::mkdtemp(name.data())) return base::fail(errno_text("cannot create a folder beside", prefix));
  fs::path staging(name.data());
  FolderLock lock(staging, true);
  // Until the swap begins, a failure only has the folder to remove.
  struct Cleanup {
    fs::path dir;
    bool armed = true;
    ~Cleanup() {
      std::error_code ec;
      if (armed) fs::remove_all(dir, ec);
    }
  } cleanup{staging};
  if (!lock) return base::fail(errno_text("cannot lock", staging));
  step_done();
  fs::path fresh = staging / "new";
  std::error_code ec;
  fs::create_directory(fresh, ec);
  if (ec) return base::fail(fmt::format("cannot prepare {}: {}", staging.string(), ec.message()));
  RAZ_TRY_VOID(unpack(archive, fresh, max_unpacked));
  step_done();
  struct stat st;
  if (::stat((fresh / executable).c_str(), &st) != 0 || !S_ISREG(st.st_mode) || !(st.st_mode & S_IXUSR))
    return base::fail(fmt::format("the archive holds no executable {}", executable.string()));
  Journal journal;
  for (auto& unit : RAZ_TRY(swap_units(fresh))) {
    if (unit.string().find('\n') != std::string::npos)
      return base::fail(fmt::format("the archive entry {} has an unsafe name", unit.string()));
    struct stat item;
    if (::lstat((fresh / unit).c_str(), &item) != 0) return base::fail(errno_text("cannot read", fresh / unit));
    JournalUnit u;
    u.dev = static_cast<std::uint64_t>(item.st_dev);
    u.ino = static_cast<std::uint64_t>(item.st_ino);
    u.unit = std::move(unit);
    journal.units.push_back(std::move(u));
  }
  RAZ_TRY_VOID(write_journal(staging, journal));
  step_done();
  // From here the journal speaks for the folder.
  cleanup.armed = false;
  auto swapped = run_journal(prefix, staging, journal);
  if (!swapped && any_in_place(prefix, journal)) {
    // Not even put back whole: the folder and its journal stay for the next
    // start to settle.
    return swapped;
  }
  remove_staging(staging);
  return swapped;
}

}  // namespace raz::app::updates
