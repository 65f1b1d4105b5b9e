#include "standin/library.h"

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>

#include <simdjson.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/percent.h"
#include "standin/store.h"

namespace raz::standin {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kOutsideRoots = kOutsideLibrary;
constexpr std::string_view kNotText = "不是文本文件：";
constexpr std::string_view kDocumentTooLarge = "文件超过 64 MiB 的读取上限：";
constexpr uint64_t kPageSize = 20;
constexpr uintmax_t kLargestText = 1 << 20;
// A document read whole may be much larger than the texts searched.
constexpr uintmax_t kLargestDocument = uintmax_t{64} << 20;
// Entries walked under one root, files and folders alike: a real library of
// many thousand files is covered whole, a runaway tree (a home folder, a
// mount of the world) stops at a bound rather than walking for minutes.
constexpr size_t kMostEntries = 200000;
// Folders below a root that the walk goes into: far deeper than any
// library, and a bound on the walk's descriptors and stack.
constexpr size_t kDeepestFolder = 256;

// The name's last part from its last dot (none for a name that starts
// with its only dot, as path::extension has it).
std::string_view extension_of(std::string_view name) {
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  return name.substr(dot);
}

bool is_text_file(std::string_view name) {
  static constexpr std::array<std::string_view, 12> kinds{".md",  ".markdown", ".txt",  ".text", ".rst",  ".org",
                                                          ".csv", ".json",     ".yaml", ".yml",  ".html", ".htm"};
  const std::string_view ext = extension_of(name);
  return std::any_of(kinds.begin(), kinds.end(), [&](std::string_view kind) {
    return kind.size() == ext.size() && std::equal(kind.begin(), kind.end(), ext.begin(), [](char k, char e) {
             return k == std::tolower(static_cast<unsigned char>(e));
           });
  });
}

// The name after the last separator of a path as the walk gives it.
std::string_view name_of(const fs::path& p) {
  std::string_view s(p.native());
  auto slash = s.rfind('/');
  return slash == std::string_view::npos ? s : s.substr(slash + 1);
}

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

bool inside(const fs::path& path, const fs::path& root) {
  auto p = path.lexically_normal();
  auto r = root.lexically_normal();
  auto [ri, pi] = std::mismatch(r.begin(), r.end(), p.begin(), p.end());
  // A trailing separator of the root leaves an empty last element.
  return ri == r.end() || (std::next(ri) == r.end() && ri->empty());
}

std::optional<std::string> root_of(const std::string& path, const std::vector<protocol::Root>& roots) {
  for (const auto& r : roots)
    if (inside(path, r.path)) return r.path;
  return std::nullopt;
}

}  // namespace

std::optional<std::string> read_text(const fs::path& p, uintmax_t largest) {
  std::error_code ec;
  if (!fs::is_regular_file(p, ec) || fs::file_size(p, ec) > largest || ec) return std::nullopt;
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

namespace {

uint64_t modified_ms(const fs::path& p) {
  std::error_code ec;
  auto t = fs::last_write_time(p, ec);
  if (ec) return 0;
  // The file clock's epoch differs from the system clock's: carry the
  // distance from now over.
  auto sys = std::chrono::system_clock::now() +
             std::chrono::duration_cast<std::chrono::system_clock::duration>(t - fs::file_time_type::clock::now());
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(sys.time_since_epoch()).count();
  return ms < 0 ? 0 : static_cast<uint64_t>(ms);
}

protocol::Entry entry_of(const fs::directory_entry& e, bool with_time) {
  protocol::Entry out;
  out.path = e.path().string();
  out.name = e.path().filename().string();
  std::error_code ec;
  out.directory = e.is_directory(ec);
  out.symlink = e.is_symlink(ec);
  if (with_time || !out.directory) out.modified_ms = modified_ms(e.path());
  return out;
}

}  // namespace

std::optional<std::string> root_containing(const std::string& path, const std::vector<protocol::Root>& roots) {
  return root_of(path, roots);
}

bool at_or_inside(const std::string& path, const std::string& folder) { return inside(path, folder); }

namespace {

bool holds(const std::string& haystack_lower, const std::string& term) {
  return !term.empty() && haystack_lower.find(lower(term)) != std::string::npos;
}

// What std::tolower makes of each byte in the C locale the service runs
// in: ASCII letters folded, every other byte (UTF-8's among them) kept.
constexpr std::array<unsigned char, 256> kFold = [] {
  std::array<unsigned char, 256> t{};
  for (int c = 0; c < 256; ++c) t[c] = static_cast<unsigned char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
  return t;
}();

// A term folded once, found in texts as they lie, without a folded copy of
// them: the places whose first and last bytes can match are picked sixteen
// at a time (a byte with 0x20 set stands for both cases of a letter and
// for a few other bytes, which the comparison of the whole term then
// turns down).
class FoldedTerm {
 public:
  explicit FoldedTerm(std::string_view term) : folded_(term) {
    for (auto& c : folded_) c = static_cast<char>(kFold[static_cast<unsigned char>(c)]);
  }

  // Where the term first occurs in `text`, ignoring the case of ASCII
  // letters; npos when nowhere (and for an empty term).
  size_t find_in(std::string_view text) const {
    const size_t m = folded_.size(), n = text.size();
    if (m == 0 || m > n) return std::string_view::npos;
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const size_t last = n - m;  // the last place the term can start
    size_t i = 0;
#if defined(__SSE2__)
    const __m128i case_bit = _mm_set1_epi8(0x20);
    const __m128i first = _mm_set1_epi8(static_cast<char>(folded_.front() | 0x20));
    const __m128i final = _mm_set1_epi8(static_cast<char>(folded_.back() | 0x20));
    // Both loads end within the text: i + 15 + m - 1 <= n - 1.
    for (; i + 16 <= last + 1; i += 16) {
      __m128i a = _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i)), case_bit);
      __m128i b = _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i + m - 1)), case_bit);
      auto mask =
          static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, first), _mm_cmpeq_epi8(b, final))));
      while (mask != 0) {
        const size_t at = i + static_cast<size_t>(__builtin_ctz(mask));
        if (matches_at(s + at)) return at;
        mask &= mask - 1;
      }
    }
#endif
    const auto head = static_cast<unsigned char>(folded_.front());
    for (; i <= last; ++i)
      if (kFold[s[i]] == head && matches_at(s + i)) return i;
    return std::string_view::npos;
  }
  bool in(std::string_view text) const { return find_in(text) != std::string_view::npos; }
  size_t size() const { return folded_.size(); }

 private:
  bool matches_at(const unsigned char* p) const {
    for (size_t j = 0; j < folded_.size(); ++j)
      if (kFold[p[j]] != static_cast<unsigned char>(folded_[j])) return false;
    return true;
  }
  std::string folded_;
};

std::vector<FoldedTerm> folded(const std::vector<std::string>& terms) {
  std::vector<FoldedTerm> out;
  out.reserve(terms.size());
  for (const auto& t : terms) out.emplace_back(t);
  return out;
}

bool any_in(const std::vector<FoldedTerm>& terms, std::string_view text) {
  return std::any_of(terms.begin(), terms.end(), [&](const FoldedTerm& t) { return t.in(text); });
}

// Where an open file really lies, as the kernel names it.
std::optional<fs::path> real_path_of(int fd) {
  char link[32];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  std::string out(PATH_MAX, '\0');
  ssize_t n = ::readlink(link, out.data(), out.size());
  if (n <= 0 || static_cast<size_t>(n) >= out.size()) return std::nullopt;
  out.resize(static_cast<size_t>(n));
  return fs::path(std::move(out));
}

// Where a link may lead: into a root, wherever that root really lies. A
// path leaves the roots when its real location (the links along it and at
// its end followed) lies in none of them, whatever its own text says.
class Confinement {
 public:
  explicit Confinement(const std::vector<protocol::Root>& roots) {
    for (const auto& r : roots) {
      std::error_code ec;
      fs::path real = fs::weakly_canonical(r.path, ec);
      if (!ec) real_.push_back(std::move(real));
    }
  }
  bool holds(const fs::path& real) const {
    return std::any_of(real_.begin(), real_.end(), [&](const fs::path& r) { return inside(real, r); });
  }
  // Whether `path` (existing or not) leads into a root.
  bool leads_inside(const fs::path& path) const {
    std::error_code ec;
    fs::path real = fs::weakly_canonical(path, ec);
    return !ec && holds(real);
  }

 private:
  std::vector<fs::path> real_;
};

// One buffer for the texts of a walk, kept from file to file: it only
// grows, and what it holds beyond the text read is never cleared.
class TextBuffer {
 public:
  std::string_view text() const { return {data_.get(), size_}; }
  char* data() { return data_.get(); }
  size_t room() const { return room_; }
  void grow_to(size_t room, size_t keep) {
    if (room <= room_) return;
    room = std::max(room, room_ * 2);
    auto bigger = std::make_unique_for_overwrite<char[]>(room);
    if (keep != 0) std::memcpy(bigger.get(), data_.get(), keep);
    data_ = std::move(bigger);
    room_ = room;
  }
  void set_size(size_t n) { size_ = n; }

 private:
  std::unique_ptr<char[]> data_;
  size_t room_ = 0, size_ = 0;
};

// A text file as the walk meets it: its path as shown, its name, and how to
// open it: by its name in its folder's descriptor, not following a link,
// or (a link that leads into a root, a walk by whole paths) through the
// link, where the file opened must then lie inside a root.
struct TextFile {
  const std::string& path;
  std::string_view name;
  int folder;           // the descriptor `open_as` is relative to
  const char* open_as;  // the name, or the whole path with AT_FDCWD
  bool through_link;
};

// The text of a regular file of at most `largest` bytes into `buf`; false
// when it is no such file, or it lies outside the roots.
bool read_text_into(const TextFile& f, TextBuffer& buf, uintmax_t largest, const Confinement& confinement) {
  buf.set_size(0);
  // Not blocking on the open: a name that has become a pipe is no text.
  int fd =
      ::openat(f.folder, f.open_as, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | (f.through_link ? 0 : O_NOFOLLOW));
  if (fd < 0) return false;
  struct stat st {};
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<uintmax_t>(st.st_size) <= largest;
  if (ok && f.through_link) {
    auto real = real_path_of(fd);
    ok = real && confinement.holds(*real);
  }
  size_t got = 0;
  if (ok) {
    // One byte more than the size: a file that grew is read to its end.
    buf.grow_to(static_cast<size_t>(st.st_size) + 1, 0);
    for (;;) {
      if (got == buf.room()) buf.grow_to(got + 65536, got);
      ssize_t n = ::read(fd, buf.data() + got, buf.room() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        ok = false;
        break;
      }
      if (n == 0) break;
      got += static_cast<size_t>(n);
      if (got > largest) {
        ok = false;
        break;
      }
    }
  }
  ::close(fd);
  buf.set_size(ok ? got : 0);
  return ok;
}

// A path in the form the scope is compared in: lexically normal, without a
// trailing separator.
std::string normal_form(const std::string& path) {
  std::string s = fs::path(path).lexically_normal().string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

// `path` at or below `folder`, both in normal form.
bool at_or_below(std::string_view path, std::string_view folder) {
  if (!path.starts_with(folder)) return false;
  return path.size() == folder.size() || folder == "/" || folder.empty() || path[folder.size()] == '/';
}

// The walk of the roots' text files, in the order of their paths: each
// folder is read through its own descriptor, its entries sorted by name, so
// that the files come in the order of their paths' elements without a sort
// of the paths; the scope is looked at once per folder. A symbolic link is
// followed only where it leads into a root, as a document is read through
// it; a folder it leads back to, on the way down, is not walked again.
class Walk {
 public:
  Walk(const std::vector<std::string>& scope, const std::vector<protocol::Root>& roots) : confinement_(roots) {
    for (const auto& s : scope) scope_.push_back(normal_form(s));
  }
  const Confinement& confinement() const { return confinement_; }

  // Calls `each(const TextFile&)` for every text file of root `r` in scope,
  // until it answers false; false then.
  template <class Each>
  bool root(const protocol::Root& r, Each&& each) {
    const std::string normal = normal_form(r.path);
    if (!covers(normal) && !reaches(normal)) return true;
    // A root may itself be a link: it is the root.
    int fd = ::open(r.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return true;
    walked_ = 0;
    std::string shown = r.path;
    if (shown.ends_with('/')) shown.pop_back();
    return folder(fd, shown, normal, covers(normal), 0, each);
  }

 private:
  struct Name {
    uint32_t at, size;
    unsigned char type;
  };

  // The scope holds `path` (a folder or file) whole.
  bool covers(std::string_view path) const {
    return scope_.empty() ||
           std::any_of(scope_.begin(), scope_.end(), [&](const auto& s) { return at_or_below(path, s); });
  }
  // Part of the scope lies below `path`.
  bool reaches(std::string_view path) const {
    return std::any_of(scope_.begin(), scope_.end(), [&](const auto& s) { return at_or_below(s, path); });
  }

  // Walks the folder open as `fd` (which it closes), shown as `shown` and
  // in normal form `normal`.
  template <class Each>
  bool folder(int fd, const std::string& shown, const std::string& normal, bool covered, size_t depth, Each&& each) {
    struct stat self {};
    DIR* d = ::fdopendir(fd);
    if (d == nullptr || ::fstat(fd, &self) != 0) {
      if (d != nullptr) ::closedir(d);
      else ::close(fd);
      return true;
    }
    ancestors_.emplace_back(self.st_dev, self.st_ino);
    std::string names;
    std::vector<Name> entries;
    while (const dirent* e = ::readdir(d)) {
      std::string_view name(e->d_name);
      if (name == "." || name == "..") continue;
      // Every entry counts towards the bound, hidden ones too.
      if (++walked_ > kMostEntries) break;
      if (name.starts_with(".")) continue;
      entries.push_back({static_cast<uint32_t>(names.size()), static_cast<uint32_t>(name.size()), e->d_type});
      names.append(name);
    }
    auto name_of = [&](const Name& n) { return std::string_view(names).substr(n.at, n.size); };
    std::sort(entries.begin(), entries.end(), [&](const Name& a, const Name& b) { return name_of(a) < name_of(b); });
    const int dir = ::dirfd(d);
    bool more = true;
    std::string child_shown, child_normal, open_as;
    for (const auto& n : entries) {
      const std::string_view name = name_of(n);
      child_shown.assign(shown).append("/").append(name);
      child_normal.assign(normal == "/" ? "" : normal).append("/").append(name);
      open_as.assign(name);
      unsigned char type = n.type;
      if (type == DT_UNKNOWN) {
        struct stat st {};
        if (::fstatat(dir, open_as.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : S_ISLNK(st.st_mode) ? DT_LNK : DT_UNKNOWN;
      }
      bool link = type == DT_LNK;
      if (link) {
        // What the link leads to, and only when that lies inside a root.
        struct stat st {};
        if (::fstatat(dir, open_as.c_str(), &st, 0) != 0 || !confinement_.leads_inside(child_shown)) continue;
        type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_UNKNOWN;
      }
      const bool child_covered = covered || covers(child_normal);
      if (type == DT_REG) {
        if (!child_covered || !is_text_file(name)) continue;
        if (!each(TextFile{child_shown, name, dir, open_as.c_str(), link})) {
          more = false;
          break;
        }
      } else if (type == DT_DIR) {
        if (depth + 1 > kDeepestFolder || (!child_covered && !reaches(child_normal))) continue;
        int sub = ::openat(dir, open_as.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (link ? 0 : O_NOFOLLOW));
        if (sub < 0) continue;
        if (link && !leads_down(sub)) {
          ::close(sub);
          continue;
        }
        if (!folder(sub, child_shown, child_normal, child_covered, depth + 1, each)) {
          more = false;
          break;
        }
      }
      if (walked_ > kMostEntries) break;
    }
    ancestors_.pop_back();
    ::closedir(d);
    return more;
  }

  // A folder reached through a link: inside a root, and not one of the
  // folders the walk is in already.
  bool leads_down(int fd) const {
    struct stat st {};
    auto real = real_path_of(fd);
    if (!real || !confinement_.holds(*real) || ::fstat(fd, &st) != 0) return false;
    return std::none_of(ancestors_.begin(), ancestors_.end(),
                        [&](const auto& a) { return a.first == st.st_dev && a.second == st.st_ino; });
  }

  Confinement confinement_;
  std::vector<std::string> scope_;
  std::vector<std::pair<dev_t, ino_t>> ancestors_;
  size_t walked_ = 0;
};

// The elements of a root's path, an empty last one (of a trailing
// separator) left out.
std::vector<std::string> elements_of(const std::string& path) {
  std::vector<std::string> out;
  for (const auto& e : fs::path(path))
    if (!e.empty()) out.push_back(e.string());
  return out;
}

// A walk of the library keeps a processor for tens or hundreds of
// milliseconds. The kernel may queue a thread it wakes meanwhile (the
// answer to a short request, the client's own threads) behind the walk on
// the walk's processor rather than move it to an idle one, and it then
// waits for the walk's time slice to end: milliseconds for an answer that
// takes a tenth of one. So the walk gives up its processor for a moment
// once a millisecond; where nothing waits, the yield returns at once.
class Turns {
 public:
  void next() {
    if (++files_ % kFilesBetweenLooks != 0) return;
    const auto now = std::chrono::steady_clock::now();
    if (now - last_ < kTurn) return;
    ::sched_yield();
    last_ = now;
  }

 private:
  static constexpr unsigned kFilesBetweenLooks = 8;
  static constexpr auto kTurn = std::chrono::milliseconds(1);
  unsigned files_ = 0;
  std::chrono::steady_clock::time_point last_ = std::chrono::steady_clock::now();
};

// Calls `each(const TextFile&, const Confinement&)` for the text files of
// the roots in scope, in the order of their paths (as fs::path orders
// them), until it answers false. When no root's path begins with another
// root's, the roots are walked in that order one after the other; else
// (roots inside roots, whose files come twice and interleave) the paths are
// gathered, sorted, and each file is opened by its whole path.
template <class Each>
void for_each_text_file(const std::vector<std::string>& scope, const std::vector<protocol::Root>& roots, Each&& each) {
  Walk walk(scope, roots);
  Turns turns;
  auto visit = [&](const TextFile& f) {
    turns.next();
    return each(f, walk.confinement());
  };
  std::vector<std::pair<std::vector<std::string>, const protocol::Root*>> order;
  for (const auto& r : roots) order.emplace_back(elements_of(r.path), &r);
  std::sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  bool apart = true;
  for (size_t i = 1; i < order.size(); ++i) {
    const auto &a = order[i - 1].first, &b = order[i].first;
    apart = apart && !(a.size() <= b.size() && std::equal(a.begin(), a.end(), b.begin()));
  }
  if (apart) {
    for (const auto& [elements, r] : order)
      if (!walk.root(*r, visit)) return;
    return;
  }
  std::vector<fs::path> paths;
  for (const auto& r : roots)
    walk.root(r, [&](const TextFile& f) {
      paths.emplace_back(f.path);
      return true;
    });
  std::sort(paths.begin(), paths.end());
  for (const auto& p : paths) {
    const std::string& path = p.native();
    if (!visit(TextFile{path, name_of(p), AT_FDCWD, path.c_str(), true})) return;
  }
}
}  // namespace

size_t find_ignoring_ascii_case(std::string_view text, std::string_view term) { return FoldedTerm(term).find_in(text); }

std::vector<fs::path> text_files(const std::vector<std::string>& scope, const std::vector<protocol::Root>& roots) {
  std::vector<fs::path> out;
  for_each_text_file(scope, roots, [&](const TextFile& f, const Confinement&) {
    out.emplace_back(f.path);
    return true;
  });
  return out;
}

void read_text_files(const std::vector<std::string>& scope, const std::vector<protocol::Root>& roots,
                     const std::function<bool(const std::string&, std::optional<std::string_view>)>& read) {
  TextBuffer buf;
  for_each_text_file(scope, roots, [&](const TextFile& f, const Confinement& confinement) {
    if (!read_text_into(f, buf, kLargestText, confinement)) return read(f.path, std::nullopt);
    return read(f.path, buf.text());
  });
}

std::optional<std::string> read_text_inside(const fs::path& p, const std::vector<protocol::Root>& roots,
                                            uintmax_t largest) {
  TextBuffer buf;
  const std::string& path = p.native();
  if (!read_text_into(TextFile{path, name_of(p), AT_FDCWD, path.c_str(), true}, buf, largest, Confinement(roots)))
    return std::nullopt;
  return std::string(buf.text());
}

base::Result<std::string> authorize_path(const std::string& path, const std::vector<protocol::Root>& roots) {
  fs::path p(path);
  if (!p.is_absolute() || !root_of(path, roots) || !Confinement(roots).leads_inside(p))
    return base::fail(std::string(kOutsideRoots) + path);
  return p.lexically_normal().string();
}

base::Result<std::vector<protocol::Entry>> list_entries(const std::string& path, bool folder_times,
                                                        const std::vector<protocol::Root>& roots) {
  if (!fs::path(path).is_absolute() || !root_of(path, roots)) return base::fail(std::string(kOutsideRoots) + path);
  // A folder reached through a link, and a link among its entries, count
  // only where they lead into a root.
  const Confinement confinement(roots);
  if (!confinement.leads_inside(path)) return base::fail(std::string(kOutsideRoots) + path);
  std::vector<protocol::Entry> out;
  std::error_code ec;
  for (fs::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().filename().string().starts_with(".")) continue;
    std::error_code lec;
    if (it->is_symlink(lec) && !confinement.leads_inside(it->path())) continue;
    out.push_back(entry_of(*it, folder_times));
  }
  if (ec) return base::fail("无法读取文件夹：" + path);
  std::sort(out.begin(), out.end(),
            [](const auto& a, const auto& b) { return a.directory != b.directory ? a.directory : a.name < b.name; });
  return out;
}

std::vector<protocol::FileInfo> list_files(const std::vector<protocol::Root>& roots) {
  std::vector<protocol::FileInfo> out;
  int64_t id = 0;
  for_each_text_file({}, roots, [&](const TextFile& t, const Confinement&) {
    protocol::FileInfo f;
    f.id = ++id;
    f.path = t.path;
    f.name = std::string(t.name);
    f.index_status = "indexed";
    out.push_back(std::move(f));
    return true;
  });
  return out;
}

protocol::EntrySearch search_entries(const std::string& query, const std::vector<std::string>& scope, uint64_t page,
                                     const std::vector<protocol::Root>& roots) {
  std::vector<protocol::Entry> hits;
  const auto terms = folded(terms_of(query));
  TextBuffer text;
  for_each_text_file(scope, roots, [&](const TextFile& f, const Confinement& confinement) {
    bool hit = any_in(terms, f.name);
    if (!hit && read_text_into(f, text, kLargestText, confinement)) hit = any_in(terms, text.text());
    if (hit) hits.push_back(entry_of(fs::directory_entry(f.path), false));
    return true;
  });
  protocol::EntrySearch out;
  out.pagination.total = hits.size();
  out.pagination.page = page;
  out.pagination.page_size = kPageSize;
  uint64_t from = page * kPageSize;
  for (uint64_t i = from; i < hits.size() && i < from + kPageSize; ++i) out.entries.push_back(hits[i]);
  return out;
}

namespace {

// The name's part before its extension, as path::stem has it.
std::string_view stem_of(std::string_view name) { return name.substr(0, name.size() - extension_of(name).size()); }

// Line `number` of the file at `path` (starting at `offset` of its text)
// as a passage under `heading`, with its scores.
protocol::Candidate passage(const std::string& path, std::string_view name, const std::string& heading,
                            const std::string& line, uint64_t number, uint64_t offset, double bm25, double score) {
  protocol::Candidate c;
  c.path = path;
  c.title = std::string(stem_of(name));
  c.heading = heading;
  c.content = line;
  c.start_line = number;
  c.end_line = number;
  c.source_ranges.push_back({offset, offset + line.size()});
  c.bm25 = bm25;
  c.score = score;
  c.hash = sha256_hex(line);
  return c;
}

// Where the first term of `terms` occurs in `text`, the earliest of them;
// npos when none does.
size_t first_hit(std::string_view text, const std::vector<FoldedTerm>& terms) {
  size_t at = std::string_view::npos;
  for (const auto& t : terms) {
    // A later term only matters where it comes before the earliest hit.
    size_t found = t.find_in(text.substr(0, at == std::string_view::npos ? text.size() : at + t.size()));
    if (found < at) at = found;
  }
  return at;
}

// The line of `text` that holds the hit at `at`, as the passage a hit
// shows: its line number, its heading (the last line up to it that starts
// with "#") and the range of the line in the text. Lines are looked at only
// around the hit.
protocol::Candidate passage_at(const std::string& path, std::string_view name, std::string_view text, size_t at) {
  auto line_at = [&](size_t begin) {
    size_t end = text.find('\n', begin);
    std::string_view line = text.substr(begin, end == std::string_view::npos ? std::string_view::npos : end - begin);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
  };
  auto start_of_line = [&](size_t pos) {
    size_t nl = pos == 0 ? std::string_view::npos : text.rfind('\n', pos - 1);
    return nl == std::string_view::npos ? 0 : nl + 1;
  };
  const size_t offset = start_of_line(at);
  const std::string_view line = line_at(offset);
  const auto number =
      static_cast<uint64_t>(std::count(text.begin(), text.begin() + static_cast<ptrdiff_t>(offset), '\n')) + 1;
  std::string heading;
  for (size_t begin = offset;;) {
    if (text.substr(begin).starts_with("#")) {
      std::string_view h = line_at(begin);
      auto from = h.find_first_not_of("# ");
      heading = from == std::string_view::npos ? "" : std::string(h.substr(from));
      break;
    }
    if (begin == 0) break;
    begin = start_of_line(begin - 1);
  }
  return passage(path, name, heading, std::string(line), number, offset, 1, 1);
}

}  // namespace

// One hit per file: the first line that holds a term when the text does,
// else the file's entry when only its name does. Every page is one slice of
// the same ordered hits, counted whole; a hit's passage is made only for
// the page asked for.
protocol::QuickSearchPage search_quick(const std::string& query, const std::vector<std::string>& scope, uint64_t page,
                                       const std::vector<protocol::Root>& roots) {
  protocol::QuickSearchPage out;
  out.terms = terms_of(query);
  const uint64_t from = page * kPageSize;
  uint64_t total = 0;
  int64_t document = 0;
  const auto terms = folded(out.terms);
  TextBuffer text;  // each file's bytes in turn, in one buffer
  for_each_text_file(scope, roots, [&](const TextFile& f, const Confinement& confinement) {
    ++document;
    size_t at = std::string_view::npos;
    if (read_text_into(f, text, kLargestText, confinement)) at = first_hit(text.text(), terms);
    bool hit = at != std::string_view::npos || any_in(terms, f.name);
    if (!hit) return true;
    const uint64_t index = total++;
    if (index < from || index >= from + kPageSize) return true;
    if (at != std::string_view::npos) {
      auto c = passage_at(f.path, f.name, text.text(), at);
      c.id = static_cast<int64_t>(index) + 1;
      c.document_id = document;
      c.order = index;
      out.hits.push_back(protocol::QuickSearchCandidate{std::move(c)});
    } else {
      out.hits.push_back(protocol::QuickSearchEntry{entry_of(fs::directory_entry(f.path), false)});
    }
    return true;
  });
  out.pagination.total = total;
  out.pagination.page = page;
  out.pagination.page_size = kPageSize;
  return out;
}

std::vector<std::string> terms_of(const std::string& question) {
  std::istringstream in(question);
  std::vector<std::string> words;
  for (std::string w; in >> w;) {
    while (!w.empty() && std::ispunct(static_cast<unsigned char>(w.back()))) w.pop_back();
    if (!w.empty()) words.push_back(w);
  }
  return words;
}

std::vector<protocol::Candidate> find_passages(const std::vector<std::string>& terms,
                                               const std::vector<std::string>& scope,
                                               const std::vector<protocol::Root>& roots, size_t limit) {
  std::vector<protocol::Candidate> out;
  int64_t document = 0;
  TextBuffer text;
  for_each_text_file(scope, roots, [&](const TextFile& f, const Confinement& confinement) {
    ++document;
    if (!read_text_into(f, text, kLargestText, confinement)) return true;
    std::istringstream lines{std::string(text.text())};
    std::string line, heading;
    uint64_t number = 0, offset = 0;
    for (; std::getline(lines, line); offset += line.size() + 1) {
      ++number;
      if (line.starts_with("#"))
        heading =
            line.substr(line.find_first_not_of("# ") == std::string::npos ? line.size() : line.find_first_not_of("# "));
      auto l = lower(line);
      double score = 0;
      for (const auto& t : terms)
        if (holds(l, t)) score += 1;
      if (score == 0) continue;
      auto c = passage(f.path, f.name, heading, line, number, offset, score, score / static_cast<double>(terms.size()));
      c.id = static_cast<int64_t>(out.size()) + 1;
      c.document_id = document;
      out.push_back(std::move(c));
    }
    return true;
  });
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.score > b.score; });
  if (out.size() > limit) out.resize(limit);
  for (size_t i = 0; i < out.size(); ++i) out[i].order = i;
  return out;
}

namespace {

// A link to line `line` of the file at `path`, as a Markdown link target:
// every byte but the unreserved ones and "/" percent-encoded, then "#L" and
// the line.
std::string line_link(const std::string& path, uint64_t line) {
  return base::percent_encode_path(path) + "#L" + std::to_string(line);
}

// Text taken into Markdown as it stands: its punctuation escaped.
std::string markdown_literal(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (std::strchr("\\`*_[]()<>#!|~", c) && c != 0) out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

}  // namespace

namespace {

// The words of an answer in one interface language: "none" around the
// question, "from" around the number of passages, "line" around the title
// and the line of each passage, "colon" before its text.
struct AnswerWords {
  std::string_view language;
  std::string_view none_before, none_after;
  std::string_view from_before, from_after;
  std::string_view title_before, line_before, line_after;
  std::string_view colon;
};

constexpr AnswerWords kAnswerWords[] = {
    {"zh-CN", "知识库中没有找到与“", "”相关的内容。", "根据知识库中的 ", " 处内容：", "《", "》第 ", " 行", "："},
    {"en", "Nothing in the library relates to “", "”.", "From ", " passages of the library:", "“", "”, line ", "",
     ": "},
    {"zh-TW", "知識庫中沒有找到與「", "」相關的內容。", "根據知識庫中的 ", " 處內容：", "《", "》第 ", " 行", "："},
    {"ja", "ライブラリには「", "」に関する内容が見つかりませんでした。", "ライブラリの ", " か所の内容から：", "『",
     "』", " 行目", "："},
    {"ko", "라이브러리에서 “", "”와(과) 관련된 내용을 찾지 못했습니다.", "라이브러리의 내용 ", "곳에 따르면:", "《",
     "》 ", "행", ": "},
    {"es", "No hay nada en la biblioteca sobre «", "».", "Según ", " pasajes de la biblioteca:", "«", "», línea ", "",
     ": "},
};

const AnswerWords& answer_words(std::string_view language) {
  for (const auto& w : kAnswerWords)
    if (w.language == language) return w;
  // "zh" and the codes of the registry's fallback read as its default.
  std::string_view base = language.substr(0, language.find_first_of("-_"));
  if (base == "zh" && (language.find("TW") != std::string_view::npos || language.find("HK") != std::string_view::npos ||
                       language.find("Hant") != std::string_view::npos))
    return kAnswerWords[2];
  for (const auto& w : kAnswerWords)
    if (w.language == base) return w;
  return kAnswerWords[0];
}

}  // namespace

std::string answer_from(const std::string& question, const std::vector<protocol::Candidate>& passages,
                        std::string_view language) {
  const AnswerWords& w = answer_words(language);
  if (passages.empty()) return std::string(w.none_before) + question + std::string(w.none_after);
  std::string a = std::string(w.from_before) + std::to_string(passages.size()) + std::string(w.from_after) + "\n";
  for (const auto& c : passages)
    a += "\n- [" + std::string(w.title_before) + markdown_literal(c.title) + std::string(w.line_before) +
         std::to_string(c.start_line) + std::string(w.line_after) + "](" + line_link(c.path, c.start_line) + ")" +
         std::string(w.colon) + markdown_literal(c.content);
  return a;
}

std::vector<protocol::Root> with_counts(std::vector<protocol::Root> roots) {
  // Each root counted on its own, its links leading into any of the roots.
  Walk walk({}, roots);
  for (auto& r : roots) {
    uint64_t count = 0;
    walk.root(r, [&](const TextFile&) {
      ++count;
      return true;
    });
    r.count = count;
  }
  return roots;
}

base::Result<protocol::Document> read_document(const std::string& path, const std::vector<protocol::Root>& roots) {
  if (!fs::path(path).is_absolute() || !root_of(path, roots)) return base::fail(std::string(kOutsideRoots) + path);
  // A link inside a root may lead anywhere: the file read is the one it
  // leads to, and that must lie inside a root too, as for the walker.
  std::error_code ec;
  fs::path real = fs::canonical(path, ec);
  if (ec) return base::fail(base::Error("无法读取文件：" + path).caused_by(ec.message()));
  if (!Confinement(roots).holds(real)) return base::fail(std::string(kOutsideRoots) + path);
  if (fs::is_regular_file(real, ec) && fs::file_size(real, ec) > kLargestDocument && !ec)
    return base::fail(std::string(kDocumentTooLarge) + path);
  auto text = read_text(real, kLargestDocument);
  if (!text) return base::fail("无法读取文件：" + path);
  // A document is text: a media or other binary file is not one, and its
  // bytes would not make a valid reply.
  if (!simdjson::validate_utf8(text->data(), text->size())) return base::fail(std::string(kNotText) + path);
  protocol::Document d;
  d.id = 1;
  d.path = path;
  d.name = fs::path(path).filename().string();
  d.body = std::move(*text);
  d.hash = sha256_hex(d.body);
  return d;
}

}  // namespace raz::standin
