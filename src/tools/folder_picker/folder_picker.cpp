/*
 * Lists folders for a browser, gathers common places and mounted volumes, and opens folder
 * dialogs. The two coroutines hand the blocking directory reads to a pool and return their
 * results. A browse fails as a whole on a read error, while the location list leaves out what it
 * cannot examine. Names stay raw bytes for file system calls and become UTF-8 only in the results.
 */
#include "src/tools/folder_picker/folder_picker.h"

#include <dirent.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <unicode/unistr.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base/blocking_pool.h"
#include "base/text.h"
#include "src/shell/data_directory/data_directory.h"

namespace raz::app {

namespace fs = std::filesystem;

namespace {

// Lower-cases by Unicode rules, not just ASCII, so "Ärger" and "ärger" get the same key. Bytes
// that are not UTF-8 are replaced in the key alone.
std::string lower(const std::string& name) {
  std::string out;
  icu::UnicodeString::fromUTF8(name).toLower().toUTF8String(out);
  return out;
}

std::string text(const fs::path& p) { return base::utf8_lossy(p.string()); }

// stat follows links, so a link to a directory counts. A missing or unreadable path gives false.
bool names_directory(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The entries of a folder by name, in listing order; none when it cannot
// be listed.
std::optional<std::vector<std::string>> entry_names(const fs::path& folder) {
  DIR* d = ::opendir(folder.c_str());
  if (!d) return std::nullopt;
  std::vector<std::string> names;
  while (dirent* e = ::readdir(d)) {
    // This views the directory stream's own buffer, which the next readdir may overwrite, so the
    // name is copied into the vector in the same pass.
    std::string_view n = e->d_name;
    if (n == "." || n == "..") continue;
    names.emplace_back(n);
  }
  ::closedir(d);
  return names;
}

}  // namespace

// Computes each key once and sorts by it, then puts the original spellings back. The sort is
// stable: "b", "A", "a" becomes "A", "a", "b".
void sort_by_lower_case(std::vector<std::string>& names) {
  std::vector<std::pair<std::string, std::string>> keyed;
  keyed.reserve(names.size());
  for (auto& n : names) keyed.emplace_back(lower(n), std::move(n));
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  names.clear();
  for (auto& k : keyed) names.push_back(std::move(k.second));
}

// No path means the home folder. Home must be known even when a path is given, because the result
// reports it too.
base::Result<FolderListing> list_child_folders(std::optional<std::string> path, bool show_hidden) {
  auto home = home_folder();
  if (!home) return base::fail(std::string(kNoHomeFolder));
  fs::path wanted = path ? fs::path(*path) : *home;
  std::error_code ec;
  // Resolves links and "..", so the parent reported below is the real one. A path that does not
  // exist fails here.
  fs::path folder = fs::canonical(wanted, ec);
  if (ec) return base::fail(ec.message());
  DIR* d = ::opendir(folder.c_str());
  if (!d) return base::fail(std::strerror(errno));
  std::vector<std::string> names;
  // readdir returns null both at the end and on an error, and only errno tells them apart. It is
  // cleared before each call because the work in between may set it.
  errno = 0;
  while (dirent* e = ::readdir(d)) {
    std::string n = e->d_name;
    if (n == "." || n == "..") continue;
    // Hidden entries are passed over before anything is read of them.
    if (!show_hidden && n.starts_with('.')) continue;
    // lstat does not follow links, so a link to a directory is not listed. An entry that vanishes
    // after being read fails the whole listing.
    struct stat st {};
    if (::lstat((folder / n).c_str(), &st) != 0) {
      // Saved first, since closedir may change errno.
      int err = errno;
      ::closedir(d);
      return base::fail(std::strerror(err));
    }
    if (S_ISDIR(st.st_mode)) names.push_back(std::move(n));
    errno = 0;
  }
  int err = errno;
  ::closedir(d);
  if (err != 0) return base::fail(std::strerror(err));
  sort_by_lower_case(names);
  FolderListing out;
  out.path = text(folder);
  // The root has no parent, so the field stays unset there.
  if (folder != folder.root_path()) out.parent = text(folder.parent_path());
  out.home = text(*home);
  for (auto& n : names) out.folders.push_back({base::utf8_lossy(n), text(folder / n)});
  return out;
}

// Takes the user name from USER, or from the password database when that is unset or empty. For
// "ann" it gives /media/ann and /run/media/ann, without checking that they exist. With no name the
// list is empty.
std::vector<fs::path> volume_folders() {
  std::vector<fs::path> out;
  const char* user = std::getenv("USER");
  std::string name = user && *user ? user : "";
  if (name.empty()) {
    if (passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_name) name = pw->pw_name;
  }
  if (name.empty()) return out;
  out.push_back(fs::path("/media") / name);
  out.push_back(fs::path("/run/media") / name);
  return out;
}

FolderLocations list_folder_locations(const std::vector<fs::path>& mount_parents) {
  FolderLocations out;
  if (auto home = home_folder()) {
    const std::pair<const char*, fs::path> places[] = {{"home", *home},
                                                       {"desktop", *home / "Desktop"},
                                                       {"documents", *home / "Documents"},
                                                       {"downloads", *home / "Downloads"}};
    for (const auto& [kind, path] : places)
      if (names_directory(path)) out.places.push_back({kind, text(path), std::nullopt});
  }
  // The start-up volume has no name of its own here.
  out.volumes.push_back({"system", "/", std::nullopt});
  std::vector<std::string> names;
  std::vector<std::pair<std::string, fs::path>> found;
  for (const auto& parent : mount_parents) {
    struct stat parent_st {};
    if (::stat(parent.c_str(), &parent_st) != 0) continue;
    auto entries = entry_names(parent);
    if (!entries) continue;
    for (const auto& n : *entries) {
      if (n.starts_with('.')) continue;
      struct stat st {};
      if (::lstat((parent / n).c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
      // A mounted file system has a different device number from the folder holding it. With the
      // parent on device 5, a child on 5 is skipped and one on 7 is kept.
      if (st.st_dev == parent_st.st_dev) continue;  // not a mount point
      names.push_back(n);
      found.emplace_back(n, parent / n);
    }
  }
  // Sorted like the browser; equal names keep their folder's order.
  sort_by_lower_case(names);
  for (const auto& n : names) {
    // Takes the first remaining path of that name, then erases it so a duplicate gets the next.
    // With "USB" in both parents, the first parent's path comes first. A match is certain, as each
    // name was added to both lists.
    auto it = std::find_if(found.begin(), found.end(), [&](const auto& f) { return f.first == n; });
    out.volumes.push_back({"volume", text(it->second), base::utf8_lossy(n)});
    found.erase(it);
  }
  return out;
}

asio::awaitable<base::Result<FolderListing>> browse_folders(std::optional<std::string> path, bool show_hidden) {
  // The job owns its arguments, so the worker does not read the coroutine's own variables.
  auto job = [path = std::move(path), show_hidden] { return list_child_folders(path, show_hidden); };
  auto done = co_await base::run_blocking(std::move(job));
  co_return done;
}

asio::awaitable<base::Result<FolderLocations>> folder_locations() {
  auto job = [] { return list_folder_locations(volume_folders()); };
  auto done = co_await base::run_blocking(std::move(job));
  co_return done;
}

// Starts the dialog in the current folder, or in its parent when current is not a directory: a
// file "/a/b.zip" opens "/a". An empty or bare name sets no starting folder.
base::Result<std::optional<fs::path>> pick_chat_import_folder(shell::App& app, const std::string& current) {
  shell::FileDialog dialog;
  fs::path p(current);
  if (names_directory(p)) {
    dialog.directory = p;
  } else if (!current.empty() && p.has_parent_path()) {
    dialog.directory = p.parent_path();
  }
  return app.pick_folder_blocking(std::move(dialog));
}

base::Result<std::optional<std::string>> pick_artifact_folder(shell::App& app, const std::string& title) {
  shell::FileDialog dialog;
  dialog.title = title;
  auto chosen = RAZ_TRY(app.pick_folder_blocking(std::move(dialog)));
  // No choice is a success holding no value, distinct from a failure.
  if (!chosen) return std::optional<std::string>{};
  std::error_code ec;
  auto canonical = fs::canonical(*chosen, ec);
  if (ec) return base::fail(ec.message());
  return std::optional<std::string>(text(canonical));
}

}  // namespace raz::app
