#include "src/config/import_steps.h"

#include <sys/stat.h>

#include <set>
#include <string_view>
#include <unordered_set>

namespace raz::app::config {

namespace fs = std::filesystem;

namespace {

// A site's code with its kind, as one key.
std::string code_key(const SiteFacts& f) { return (f.published ? "p:" : "s:") + f.code; }

// A path as the list of its components, each ended by a NUL, so that a
// root's key is a prefix of the key of every path inside it. A root's
// trailing separator (an empty last component) stands for the root itself.
std::string component_key(const fs::path& path, bool drop_trailing_empty) {
  std::string key;
  for (auto it = path.begin(); it != path.end(); ++it) {
    if (drop_trailing_empty && it->empty() && std::next(it) == path.end()) break;
    key += it->native();
    key.push_back('\0');
  }
  return key;
}

// Whether `path` is one of `roots` or lies inside one: each of its leading
// runs of components is looked up once.
bool covered(const fs::path& path, const std::unordered_set<std::string>& roots) {
  std::string key;
  if (roots.contains(key)) return true;
  for (const auto& part : path) {
    key += part.native();
    key.push_back('\0');
    if (roots.contains(key)) return true;
  }
  return false;
}

bool names_anything(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// Rolls the transaction back unless it was committed.
struct Transaction {
  SiteStore& store;
  bool open = false;
  ~Transaction() {
    if (open) (void)store.execute("ROLLBACK");
  }
};

}  // namespace

std::vector<SiteRecord> new_sites(const std::vector<SiteRecord>& local, std::vector<SiteRecord> sites) {
  std::unordered_set<std::string> ids, codes;
  ids.reserve(local.size());
  codes.reserve(local.size());
  for (const auto& s : local) {
    SiteFacts f = facts_of(s);
    ids.insert(f.id);
    codes.insert(code_key(f));
  }
  std::vector<SiteRecord> out;
  for (auto& site : sites) {
    SiteFacts f = facts_of(site);
    if (!ids.contains(f.id) && !codes.contains(code_key(f))) out.push_back(std::move(site));
  }
  return out;
}

base::Result<std::vector<SiteRecord>> filter_new_sites(SiteStore& store, std::vector<SiteRecord> sites) {
  auto local = RAZ_TRY(store.load());
  return new_sites(local, std::move(sites));
}

base::Result<void> insert_new_sites(SiteStore& store, std::vector<SiteRecord> kept) {
  Transaction tx{store};
  RAZ_TRY_VOID(store.execute("BEGIN DEFERRED"));
  tx.open = true;
  auto fresh = RAZ_TRY(filter_new_sites(store, std::move(kept)));
  for (const auto& site : fresh) RAZ_TRY_VOID(store.upsert(site));
  RAZ_TRY_VOID(store.execute("COMMIT"));
  tx.open = false;
  return {};
}

std::vector<protocol::Operation> roots_to_register(const std::vector<PlannedRoot>& planned,
                                                   const std::vector<std::string>& registered) {
  std::unordered_set<std::string> known;
  known.reserve(registered.size() + planned.size());
  for (const auto& r : registered) known.insert(component_key(fs::path(r), true));
  std::vector<protocol::Operation> out;
  for (const auto& root : planned) {
    fs::path folder(root.path);
    if (covered(folder, known)) continue;
    if (!root.options || names_anything(folder / ".razignore")) out.emplace_back(protocol::op::AddRoot{root.path});
    else out.emplace_back(protocol::op::AddRootWithOptions{root.path, *root.options});
    known.insert(component_key(folder, true));
  }
  return out;
}

}  // namespace raz::app::config
