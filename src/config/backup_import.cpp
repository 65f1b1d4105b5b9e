// Importing: read the file (asking for a password when it has one), show
// what it holds, then apply it with the folders the user chose: merge the
// settings with the members this installation keeps, claim folders for
// subscriptions, save settings and keys, apply the quick-search
// preferences, add the roots, and insert the new sites in one transaction.
#include <sys/stat.h>

#include <filesystem>
#include <map>

#include "base/blocking_pool.h"
#include "protocol/json/document.h"
#include "protocol/results/snapshot.h"
#include "protocol/wire/operation.h"
#include "src/config/backup_commands.h"
#include "src/config/backup_file.h"
#include "src/config/import_journal.h"
#include "src/config/import_steps.h"
#include "src/config/sites.h"
#include "src/dispatcher/relay.h"
#include "src/shell/quick_search/preferences.h"

namespace raz::app::config {

namespace fs = std::filesystem;
using protocol::RawJson;
using protocol::json::Writer;

namespace {

bool existing_directory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Paths compared component by component, so that a folder comes before
// the folders inside it.
struct ComponentOrder {
  bool operator()(const std::string& a, const std::string& b) const {
    fs::path pa(a), pb(b);
    auto ia = pa.begin(), ib = pb.begin();
    for (; ia != pa.end() && ib != pb.end(); ++ia, ++ib) {
      if (ia->native() != ib->native()) return ia->native() < ib->native();
    }
    if (ia == pa.end() && ib == pb.end()) return a < b;
    return ia == pa.end();
  }
};
using RootsToAdd = std::map<std::string, Options, ComponentOrder>;

protocol::FolderIndexOptions markdown_only() {
  protocol::FolderIndexOptions o;
  o.extensions = std::vector<std::string>{"md"};
  o.file_types = protocol::FileTypes{true, false, false, false};
  o.convert_other_formats = false;
  return o;
}

// A parsed copy of a site's settings.
struct ParsedSettings {
  protocol::ParserLease lease;
  protocol::json::Element root;
};
std::optional<ParsedSettings> parse_settings(const RawJson& settings) {
  ParsedSettings p;
  auto root = p.lease.doc().parse(settings.text);
  if (!root) return std::nullopt;
  p.root = *root;
  return p;
}

// The object `settings` with `changes` set: members already there keep
// their place, new ones are appended in the order given.
RawJson with_members(simdjson::dom::object settings, const std::vector<std::pair<std::string, std::string>>& changes) {
  Writer w;
  w.begin_object();
  std::vector<bool> used(changes.size(), false);
  for (auto m : settings) {
    w.key(m.key);
    bool replaced = false;
    for (size_t i = 0; i < changes.size(); ++i) {
      if (changes[i].first == m.key) {
        w.raw(changes[i].second);
        used[i] = true;
        replaced = true;
        break;
      }
    }
    if (!replaced) protocol::json::write_any(w, m.value);
  }
  for (size_t i = 0; i < changes.size(); ++i) {
    if (used[i]) continue;
    w.key(changes[i].first);
    w.raw(changes[i].second);
  }
  w.end_object();
  return RawJson{w.take()};
}

RawJson build_import_preview(const Backup& backup, const std::string& digest) {
  struct Folder {
    bool available = false;
    std::optional<std::string> title;  // JSON; set for a published site's folder
  };
  std::map<std::string, Folder> folders;
  for (const auto& [path, options] : backup.roots) folders[path] = Folder{existing_directory(path), std::nullopt};
  size_t published = 0, subscriptions = 0;
  for (const auto& site : backup.sites) {
    SiteFacts f = facts_of(site);
    if (!f.published) {
      ++subscriptions;
      continue;
    }
    ++published;
    std::string title = "null";
    if (auto parsed = parse_settings(f.settings); parsed && parsed->root.is_object()) {
      protocol::json::Element value;
      if (!parsed->root.get_object().value_unsafe()["title"].get(value)) title = protocol::json::to_compact(value);
    }
    folders[f.folder] = Folder{existing_directory(f.folder), title};
  }
  Writer w;
  w.begin_object();
  w.key("digest");
  w.string(digest);
  w.key("folders");
  w.begin_array();
  for (const auto& [path, folder] : folders) {
    w.begin_object();
    w.key("path");
    w.string(path);
    w.key("available");
    w.boolean(folder.available);
    if (folder.title) {
      w.key("title");
      w.raw(*folder.title);
    }
    w.end_object();
  }
  w.end_array();
  w.key("published");
  w.u64(published);
  w.key("subscriptions");
  w.u64(subscriptions);
  w.key("mcp");
  w.u64(backup.mcp.size());
  // What a file from elsewhere would make this machine run or call: every
  // tool server of its settings replaces this installation's list.
  w.key("servers");
  w.begin_array();
  for (const auto& s : backup.settings.mcp_servers) {
    w.begin_object();
    w.key("id");
    w.string(s.id);
    w.key("name");
    w.string(s.name);
    w.key("transport");
    w.string(s.transport);
    w.key("command");
    w.string(s.command);
    w.key("args");
    w.begin_array();
    for (const auto& a : s.args) w.string(a);
    w.end_array();
    w.key("url");
    w.string(s.url);
    w.end_object();
  }
  w.end_array();
  w.end_object();
  return RawJson{w.take()};
}

void keep_this_installations(protocol::Settings& merged, const protocol::Settings& current) {
  merged.model_proxy = current.model_proxy;
  merged.mineru.local_command = current.mineru.local_command;
  merged.updates = current.updates;
  merged.notes.folder = current.notes.folder;
  merged.chat_import_folder = current.chat_import_folder;
  merged.conversion_storage = current.conversion_storage;
}

RawJson done_reply(const Backup& b) {
  Writer w;
  w.begin_object();
  w.key("gallery");
  w.boolean(b.gallery);
  w.key("discover");
  w.boolean(b.discover);
  w.key("discoverFirst");
  w.boolean(b.discover_first);
  w.end_object();
  return RawJson{w.take()};
}

// The accepted targets of a selection, from backup path to target path.
base::Result<std::map<std::string, std::string>> accepted_targets(const Selection& selection) {
  std::map<std::string, std::string> targets;
  for (const auto& entry : selection.paths) {
    if (!entry.second) continue;
    const std::string& to = *entry.second;
    if (to.empty() || to[0] != '/' || !existing_directory(to)) return base::fail(std::string(kPathUnavailable) + to);
    targets[entry.first] = to;
  }
  return targets;
}

// What applying the backup will add: the roots in component order and the
// sites to insert, with the subscriptions' folders claimed.
struct Plan {
  std::vector<PlannedRoot> roots;
  std::vector<SiteRecord> sites;
};

base::Result<Plan> plan_import(Backup& backup, const std::map<std::string, std::string>& targets,
                               std::string_view window) {
  RootsToAdd roots;
  for (const auto& entry : backup.roots) {
    auto target = targets.find(entry.first);
    if (target != targets.end()) roots[target->second] = entry.second;
  }
  Plan plan;
  for (auto& site : backup.sites) {
    SiteFacts f = facts_of(site);
    if (f.published) {
      auto target = targets.find(f.folder);
      if (target == targets.end()) continue;
      set_folder(site, target->second);
      roots.try_emplace(target->second, std::nullopt);
      auto parsed = parse_settings(f.settings);
      if (parsed && parsed->root.is_null()) {
        set_settings(site, RawJson{R"({"awaitingSync":true})"});
      } else if (parsed && parsed->root.is_object()) {
        set_settings(site, with_members(parsed->root.get_object().value_unsafe(), {{"awaitingSync", "true"}}));
      }
      // Settings of another kind cannot carry the flag: the site is kept
      // as it is.
      plan.sites.push_back(std::move(site));
      continue;
    }
    auto parsed = parse_settings(f.settings);
    std::string_view folder_name;
    if (!parsed || !parsed->root.is_object() ||
        parsed->root.get_object().value_unsafe()["folder"].get_string().get(folder_name))
      return base::fail(std::string(kBadSubscriptionFolder));
    std::string claimed = RAZ_TRY(claim_subscription_folder(window, f.code, std::string(folder_name)));
    set_folder(site, claimed);
    fs::path claimed_path(claimed);
    roots.try_emplace(claimed_path.parent_path().parent_path().string(), markdown_only());
    std::string final_name = protocol::write_json(claimed_path.filename().string()).value_or("\"\"");
    set_settings(site, with_members(parsed->root.get_object().value_unsafe(),
                                    {{"folder", final_name}, {"revision", "0"}, {"manifest", "{}"}, {"checked", "0"}}));
    plan.sites.push_back(std::move(site));
  }
  plan.roots.reserve(roots.size());
  for (auto& [path, options] : roots) plan.roots.push_back(PlannedRoot{path, std::move(options)});
  return plan;
}

}  // namespace

asio::awaitable<base::Result<RawJson>> import_config(std::string path, std::string password,
                                                     std::optional<Selection> selection, dispatch::Caller caller,
                                                     std::shared_ptr<AppState> state) {
  // (A backup read at once on a first start comes before the service's
  // first run.)
  RAZ_CO_TRY_VOID(start_service_before_sites(caller.label, state));
  // The store, the file, the sites already here and the preview's folders
  // are read in one job on the blocking pool, which closes the store too.
  struct Sorted {
    std::optional<RawJson> reply;  // the password asked for, or the preview
    std::optional<Loaded> loaded;  // else the backup to apply
  };
  auto job = [window = caller.label, state, path, password, previewing = !selection]() -> base::Result<Sorted> {
    std::unique_ptr<SiteStore> store = RAZ_TRY(open_site_store(window, *state));
    ReadOutcome outcome = RAZ_TRY(read_backup_worker(path, password));
    if (std::holds_alternative<PasswordRequired>(outcome)) return Sorted{RawJson{R"({"passwordRequired":true})"}, {}};
    Loaded loaded = std::get<Loaded>(std::move(outcome));
    loaded.backup.sites = RAZ_TRY(filter_new_sites(*store, std::move(loaded.backup.sites)));
    if (previewing) return Sorted{build_import_preview(loaded.backup, loaded.digest), {}};
    return Sorted{{}, std::move(loaded)};
  };
  auto reading = base::run_blocking(std::move(job));
  RAZ_CO_TRY(Sorted sorted, std::move(reading));
  if (sorted.reply) co_return std::move(*sorted.reply);
  Loaded loaded = std::move(*sorted.loaded);
  if (selection->digest != loaded.digest) co_return base::fail(std::string(kSelectionChanged));
  // The targets' checks and the subscriptions' claims look into folders:
  // they run on the blocking pool.
  auto chosen = std::make_shared<Selection>(std::move(*selection));
  auto checking = base::run_blocking([chosen] { return accepted_targets(*chosen); });
  RAZ_CO_TRY(auto checked, std::move(checking));
  auto targets = std::make_shared<std::map<std::string, std::string>>(std::move(checked));

  RAZ_CO_TRY(protocol::Settings current, fetch_current_settings(state));
  protocol::Settings merged = loaded.backup.settings;
  keep_this_installations(merged, current);

  auto backup = std::make_shared<Backup>(std::move(loaded.backup));
  auto window = std::make_shared<std::string>(caller.label);
  auto planning = base::run_blocking([backup, targets, window] { return plan_import(*backup, *targets, *window); });
  RAZ_CO_TRY(auto plan, std::move(planning));

  // The import a start finishes goes first; then this one has the record.
  auto waiting = ImportTurn::take();
  auto turn = co_await std::move(waiting);
  // Recorded before the first change, so that an import that does not end
  // is finished by the next start.
  ImportJournal journal;
  journal.backup = std::move(*backup);
  journal.backup.settings = std::move(merged);
  journal.backup.roots.clear();
  journal.backup.sites = std::move(plan.sites);
  journal.roots = std::move(plan.roots);
  RawJson reply = done_reply(journal.backup);
  auto dir = state->data_directory();
  // One record, moved and never copied here: a large one would hold this
  // worker for tens of milliseconds. The blocking jobs read it while this
  // task waits for them.
  auto shared = std::make_shared<ImportJournal>(std::move(journal));
  auto recording = base::run_blocking([dir, shared] { return write_journal(dir, *shared); });
  auto applied = co_await std::move(recording);
  if (applied) {
    kill_point("plan");
    auto run = run_journal(state, shared);
    applied = co_await std::move(run);
  }
  if (!applied) {
    // Refused or failed, the import is over: a start must not replay it,
    // and the record holds the backup's keys. Only a kill leaves it.
    auto remove = base::run_blocking([dir] { remove_journal(dir); });
    co_await std::move(remove);
    co_return base::fail(std::move(applied).error());
  }
  co_return reply;
}

}  // namespace raz::app::config
