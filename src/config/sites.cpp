#include "src/config/sites.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/text.h"
#include "src/config/backup_commands.h"
#include "src/data_directory/data_directory.h"

namespace raz::app::config {

namespace fs = std::filesystem;

namespace {

class ChannelSiteStore final : public SiteStore {
 public:
  explicit ChannelSiteStore(channel::SitesDb db) : db_(std::move(db)) {}
  base::Result<std::vector<SiteRecord>> load() override { return channel::load_sites(db_); }
  base::Result<void> upsert(const SiteRecord& site) override { return channel::upsert_site(db_, site); }
  base::Result<void> execute(const char* sql) override { return db_.exec(sql); }

 private:
  channel::SitesDb db_;
};

constexpr std::string_view kSubscriptionsDenied = "无权访问订阅目录";
constexpr std::string_view kBadSite = "网站无效";
constexpr std::string_view kNoDocuments = "无法获取文稿目录";
constexpr std::string_view kOddFolder = "订阅目录异常";
constexpr std::string_view kFolderTaken = "订阅文件夹已被占用";

std::string system_text(int err) { return std::strerror(err); }

bool valid_code(std::string_view code) {
  if (code.size() != 12) return false;
  for (char c : code)
    if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
  return true;
}

bool valid_folder_name(std::string_view name) {
  if (name.empty() || name.size() > 220 || name[0] == '.') return false;
  for (size_t i = 0; i < name.size(); ++i) {
    auto c = static_cast<unsigned char>(name[i]);
    if (c == '/' || c == '\\' || c == ':' || c < 0x20 || c == 0x7F) return false;
    // U+0080 to U+009F are C2 80 to C2 9F in UTF-8.
    if (c == 0xC2 && i + 1 < name.size()) {
      auto n = static_cast<unsigned char>(name[i + 1]);
      if (n >= 0x80 && n <= 0x9F) return false;
    }
  }
  return true;
}

// Creates the directory with its parents and insists on a plain directory.
base::Result<fs::path> ensure_plain_directory(const fs::path& path) {
  std::error_code ec;
  fs::create_directories(path, ec);
  if (ec) return base::fail(ec.message());
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return base::fail(system_text(errno));
  if (!S_ISDIR(st.st_mode)) return base::fail(std::string(kOddFolder));
  return path;
}

}  // namespace

base::Result<std::unique_ptr<SiteStore>> open_site_store(std::string_view window, const AppState& state) {
  auto db = channel::open_sites_db(window, state);
  if (!db) return base::fail(db.error());
  return std::unique_ptr<SiteStore>(new ChannelSiteStore(std::move(*db)));
}

SiteFacts facts_of(const SiteRecord& site) {
  SiteFacts f{site.id, site.code, site.published(), {}, site.settings};
  if (const auto* p = std::get_if<channel::Published>(&site.kind)) f.folder = p->path;
  else f.folder = std::get<channel::Subscribed>(site.kind).local_path;
  return f;
}

void set_folder(SiteRecord& site, std::string folder) {
  if (auto* p = std::get_if<channel::Published>(&site.kind)) p->path = std::move(folder);
  else std::get<channel::Subscribed>(site.kind).local_path = std::move(folder);
}

void set_settings(SiteRecord& site, protocol::RawJson settings) { site.settings = std::move(settings); }

base::Result<std::string> claim_subscription_folder(std::string_view window, const std::string& code,
                                                    const std::string& folder_name) {
  if (window != "main") return base::fail(std::string(kSubscriptionsDenied));
  if (!valid_code(code)) return base::fail(std::string(kBadSite));
  if (!valid_folder_name(folder_name)) return base::fail(std::string(kBadSubscriptionFolder));
  auto documents = documents_folder();
  if (!documents) return base::fail(std::string(kNoDocuments));
  fs::path base = RAZ_TRY(ensure_plain_directory(*documents / "raz-zodu"));
  fs::path root = RAZ_TRY(ensure_plain_directory(base / "subscriptions"));
  const std::string marker = ".raz-" + code;
  for (const std::string& candidate : {folder_name, folder_name + " (" + code + ")"}) {
    fs::path folder = root / candidate;
    if (::mkdir(folder.c_str(), 0777) == 0) {
      int fd = ::open((folder / marker).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      if (fd < 0) return base::fail(system_text(errno));
      ::close(fd);
      return base::utf8_lossy(folder.string());
    }
    if (errno != EEXIST) return base::fail(system_text(errno));
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0) return base::fail(system_text(errno));
    if (!S_ISDIR(st.st_mode)) continue;
    struct stat mark {};
    if (::lstat((folder / marker).c_str(), &mark) == 0) return base::utf8_lossy(folder.string());
    if (errno != ENOENT) return base::fail(system_text(errno));
  }
  return base::fail(std::string(kFolderTaken));
}

}  // namespace raz::app::config
