#include "src/updates/updater.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <set>

#include <fmt/format.h>

#include "base/semver.h"
#include "base/text.h"
#include "src/context/app_context.h"
#include "src/updates/manifest.h"
#include "src/updates/minisign.h"
#include "src/url/url.h"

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
                                  std::string_view user_agent, const std::function<base::Result<void>(const net::Response&)>& on_head,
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

base::Result<void> unpack(std::string_view archive, const fs::path& into) {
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
      if (unpacked > kMaxUnpackedBytes) {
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

struct Swapped {
  fs::path unit;
  bool had_old = false;
};

void roll_back(const fs::path& prefix, const fs::path& fresh, const fs::path& old, const std::vector<Swapped>& done) {
  for (auto it = done.rbegin(); it != done.rend(); ++it) {
    std::error_code ec;
    fs::rename(prefix / it->unit, fresh / it->unit, ec);
    if (it->had_old) fs::rename(old / it->unit, prefix / it->unit, ec);
  }
}

}  // namespace

base::Result<void> install_update(const UpdateRecord& record, std::string_view archive, const fs::path& prefix,
                                  const fs::path& executable) {
  RAZ_TRY_VOID(verify_update(record, archive));
  fs::path parent = prefix.parent_path();
  if (prefix.filename().empty() || parent.empty()) return base::fail("the install prefix has no parent folder");
  std::string pattern = (parent / ("." + prefix.filename().string() + ".update-XXXXXX")).string();
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  if (!::mkdtemp(name.data())) return base::fail(errno_text("cannot create a folder beside", prefix));
  fs::path staging(name.data());
  struct Cleanup {
    fs::path dir;
    ~Cleanup() {
      std::error_code ec;
      fs::remove_all(dir, ec);
    }
  } cleanup{staging};
  fs::path fresh = staging / "new";
  fs::path old = staging / "old";
  std::error_code ec;
  fs::create_directory(fresh, ec);
  if (!ec) fs::create_directory(old, ec);
  if (ec) return base::fail(fmt::format("cannot prepare {}: {}", staging.string(), ec.message()));
  RAZ_TRY_VOID(unpack(archive, fresh));
  struct stat st;
  if (::stat((fresh / executable).c_str(), &st) != 0 || !S_ISREG(st.st_mode) || !(st.st_mode & S_IXUSR))
    return base::fail(fmt::format("the archive holds no executable {}", executable.string()));
  auto units = RAZ_TRY(swap_units(fresh));
  std::vector<Swapped> done;
  for (const auto& unit : units) {
    Swapped s{unit, false};
    fs::path target = prefix / unit;
    fs::create_directories(target.parent_path(), ec);
    if (ec) {
      roll_back(prefix, fresh, old, done);
      return base::fail(fmt::format("cannot create {}: {}", target.parent_path().string(), ec.message()));
    }
    if (fs::symlink_status(target, ec).type() != fs::file_type::not_found) {
      fs::create_directories((old / unit).parent_path(), ec);
      fs::rename(target, old / unit, ec);
      if (ec) {
        roll_back(prefix, fresh, old, done);
        return base::fail(fmt::format("cannot move {} aside: {}", target.string(), ec.message()));
      }
      s.had_old = true;
    }
    fs::rename(fresh / unit, target, ec);
#ifdef RAZ_TEST_SEAMS
    // Test builds only: a failure at the n-th swap, to see the roll-back.
    if (const char* at = std::getenv("RAZ_TEST_UPDATE_FAIL_AT"); !ec && at && std::to_string(done.size()) == at) {
      std::error_code back;
      fs::rename(target, fresh / unit, back);
      ec = std::make_error_code(std::errc::io_error);
    }
#endif
    if (ec) {
      if (s.had_old) {
        std::error_code back;
        fs::rename(old / unit, target, back);
      }
      roll_back(prefix, fresh, old, done);
      return base::fail(fmt::format("cannot put {} in place: {}", target.string(), ec.message()));
    }
    done.push_back(s);
  }
  return {};
}

}  // namespace raz::app::updates
