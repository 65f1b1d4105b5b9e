/*
 * Answers the operations on the document converter, chat histories, online imports and agent
 * files, with one visitor that picks a branch by the operation's type. What has to last between
 * calls is kept in the store as short texts, largely JSON, under the keys named here. Nothing runs
 * in the background: an install is a start time, and its progress is worked out, and its end
 * carried out, when the status is next asked for. An agent scan is stored under a fresh id, which
 * a later page or start request must name. Chat imports and agent copies read files up to a bound
 * and write them atomically.
 */
#include "standin/integrations.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "base/atomic_file.h"
#include "base/text.h"
#include "protocol/codec.h"
#include "protocol/json/document.h"
#include "protocol/json/writer.h"
#include "standin/data_dir.h"
#include "standin/settings.h"

namespace raz::standin {
namespace {

namespace fs = std::filesystem;
namespace op = protocol::op;
namespace out = protocol::output;
namespace oi = protocol::online_import;
namespace aa = protocol::agent_artifacts;

// ---- the local converter ----

constexpr std::string_view kDoclingInstalledKey = "docling_installed_profiles";
constexpr std::string_view kDoclingInstallKey = "docling_install";
// How the last install ended when it did not finish; cleared by the next.
constexpr std::string_view kDoclingEndKey = "docling_install_end";
constexpr std::string_view kComponentMissing = "找不到组件文件：";
constexpr std::string_view kComponentKind = "组件文件须为 .whl、.zip 或 .tar.gz 文件";
constexpr std::string_view kInstallRunning = "转换器正在安装，请等待完成或取消";
constexpr std::string_view kNoProfiles = "请至少选择一个转换配置";
constexpr std::string_view kCancelled = "安装已取消";
constexpr std::string_view kStageDownload = "下载";
constexpr std::string_view kStageResource = "从安装包安装";
constexpr std::string_view kStageDone = "完成";
constexpr std::string_view kMessageDownload = "正在下载转换器组件";
constexpr std::string_view kMessageDone = "转换器已可使用";
constexpr uint64_t kDownloadBytes = 64 * 1024 * 1024;
constexpr uint32_t kPackages = 8;

// The prefix and 16 hex digits, which are 8 random bytes: "source-" gives an id of 23 characters.
// When no random bytes can be had, the seconds of the clock take their place.
std::string new_id(std::string_view prefix) {
  auto token = new_token();
  return std::string(prefix) + (token ? token->substr(0, 16) : std::to_string(std::time(nullptr)));
}

// The wall clock, because an install's start is kept in the store and must still compare rightly
// after the process has restarted.
int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// How long an install runs here: RAZ_STANDIN_DOCLING_INSTALL_MS, else two
// seconds, long enough to be seen and cancelled.
int64_t install_ms() {
  if (const char* v = std::getenv("RAZ_STANDIN_DOCLING_INSTALL_MS"); v && *v) {
    char* end = nullptr;
    long long n = std::strtoll(v, &end, 10);
    // The whole value has to be a number of zero or more: "500" is taken, while "5s" and "-1" fall
    // through to the default.
    if (end && *end == '\0' && n >= 0) return n;
  }
  return 2000;
}

// An install under way, kept as [started_ms, "stage", ["profile", ...]].
struct Install {
  int64_t started = 0;
  std::string stage;
  std::vector<protocol::DoclingProfile> profiles;
};

// A key that was not yet written means that nothing is installed, just as the "[]" left by an
// uninstall does. A kept text that does not parse is returned as an error.
base::Result<std::vector<protocol::DoclingProfile>> installed_profiles(Store& store) {
  auto kept = RAZ_TRY(store.state_value(std::string(kDoclingInstalledKey)));
  if (!kept) return std::vector<protocol::DoclingProfile>{};
  return protocol::read_json<std::vector<protocol::DoclingProfile>>(*kept);
}

// A missing or empty text, or JSON of another shape, reads as no install. Text that is not JSON,
// or profiles that cannot be read, fail the call instead.
base::Result<std::optional<Install>> install_under_way(Store& store) {
  auto kept = RAZ_TRY(store.state_value(std::string(kDoclingInstallKey)));
  if (!kept || kept->empty()) return std::optional<Install>{};
  protocol::json::Document doc;
  auto root = RAZ_TRY(doc.parse(*kept));
  Install i;
  simdjson::dom::array a;
  // A simdjson getter returns an error code, which counts as true when it failed, so this reads
  // "not an array, or not of three elements".
  if (root.get_array().get(a) || a.size() != 3) return std::optional<Install>{};
  int64_t started = 0;
  std::string_view stage;
  if (a.at(0).get_int64().get(started) || a.at(1).get_string().get(stage)) return std::optional<Install>{};
  i.started = started;
  // Copied, because the view points into the parsed document, which ends with this function.
  i.stage = std::string(stage);
  i.profiles = RAZ_TRY(protocol::read_json<std::vector<protocol::DoclingProfile>>(protocol::json::to_compact(a.at(2))));
  return std::optional<Install>(std::move(i));
}

// No install is written as the empty text, which install_under_way reads back as none. The order
// of the three elements must match the positions read there.
base::Result<void> keep_install(Store& store, const std::optional<Install>& install) {
  if (!install) return store.set_state_value(std::string(kDoclingInstallKey), "");
  protocol::json::Writer w(false);
  w.begin_array();
  w.i64(install->started);
  w.string(install->stage);
  // Put in as JSON rather than as a string, so that the third element is an array when it is read
  // back.
  w.raw(RAZ_TRY(protocol::write_json(install->profiles)));
  w.end_array();
  return store.set_state_value(std::string(kDoclingInstallKey), w.take());
}

// Pairs of a format's name and its file extensions. Documents have five formats with six
// extensions, since html goes by two; a value other than documents gets the two media formats.
std::vector<protocol::FormatPair> formats_of(protocol::DoclingProfile p) {
  if (p == protocol::DoclingProfile::documents)
    return {{"pdf", {"pdf"}}, {"docx", {"docx"}}, {"pptx", {"pptx"}}, {"xlsx", {"xlsx"}}, {"html", {"html", "htm"}}};
  return {{"audio", {"mp3", "wav", "m4a"}}, {"video", {"mp4", "mov"}}};
}

// The converter's state; an install whose time is up is finished here,
// its profiles kept as installed.
base::Result<protocol::DoclingStatus> docling_status(Store& store) {
  auto installed = RAZ_TRY(installed_profiles(store));
  auto install = RAZ_TRY(install_under_way(store));
  protocol::DoclingStatus s;
  if (install) {
    int64_t elapsed = now_ms() - install->started;
    int64_t total = install_ms();
    if (elapsed >= total) {
      // Profiles already installed are passed over, which keeps the list free of duplicates when
      // one is installed again.
      for (auto p : install->profiles)
        if (std::find(installed.begin(), installed.end(), p) == installed.end()) installed.push_back(p);
      std::sort(installed.begin(), installed.end());
      // Written before the install is cleared. If the second write fails, the next call finds the
      // install still due and repeats the merge, which adds nothing twice; the other way round the
      // profiles could be lost.
      RAZ_TRY_VOID(store.set_state_value(std::string(kDoclingInstalledKey), RAZ_TRY(protocol::write_json(installed))));
      RAZ_TRY_VOID(keep_install(store, std::nullopt));
      // These closing values appear in the one answer that finishes the install, since the next
      // call finds no install to report on.
      s.stage = std::string(kStageDone);
      s.message = std::string(kMessageDone);
      s.downloaded = kDownloadBytes;
      s.total = kDownloadBytes;
      s.percent = 100.0;
      s.packages_done = s.packages_total = kPackages;
    } else {
      // With 500 of 2000 ms gone the fraction is 0.25, which gives 16 of 64 MiB, 25 percent and 2
      // of 8 packages. The test keeps a length of zero from being divided by.
      double fraction = total > 0 ? static_cast<double>(elapsed) / static_cast<double>(total) : 1.0;
      s.running = true;
      s.stage = install->stage;
      s.message = std::string(kMessageDownload);
      s.downloaded = static_cast<uint64_t>(fraction * kDownloadBytes);
      s.total = kDownloadBytes;
      s.percent = fraction * 100.0;
      s.packages_done = static_cast<uint32_t>(fraction * kPackages);
      s.packages_total = kPackages;
      s.requested_profiles = install->profiles;
    }
  }
  // The text of an earlier end is held back while an install runs. cancel_install writes it and
  // start_install empties it.
  if (!s.running)
    if (auto ended = RAZ_TRY(store.state_value(std::string(kDoclingEndKey))); ended && !ended->empty())
      s.error = *ended;
  s.installed = !installed.empty();
  s.builtin_formats = {{"markdown", {"md"}}, {"text", {"txt"}}};
  // Both profiles are listed with their extensions whether installed or not, while the formats of
  // a profile join the usable ones only once it is installed.
  for (auto p : {protocol::DoclingProfile::documents, protocol::DoclingProfile::media}) {
    bool has = std::find(installed.begin(), installed.end(), p) != installed.end();
    protocol::DoclingProfileStatus ps;
    ps.id = p;
    ps.installed = has;
    for (auto& f : formats_of(p)) {
      ps.extensions.insert(ps.extensions.end(), f.second.begin(), f.second.end());
      if (has) s.formats.push_back(f);
    }
    s.profiles.push_back(std::move(ps));
  }
  return s;
}

// Refuses while an install runs or when no profile is chosen, before anything is written. The end
// text of the last install is emptied ahead of the new record, and the status returned already
// reflects the new install; with an install length of 0 ms it is finished in that same answer.
base::Result<protocol::DoclingStatus> start_install(Store& store, std::string_view stage,
                                                    std::vector<protocol::DoclingProfile> profiles) {
  if (RAZ_TRY(docling_status(store)).running) return base::fail(std::string(kInstallRunning));
  if (profiles.empty()) return base::fail(std::string(kNoProfiles));
  RAZ_TRY_VOID(store.set_state_value(std::string(kDoclingEndKey), ""));
  RAZ_TRY_VOID(keep_install(store, Install{now_ms(), std::string(stage), std::move(profiles)}));
  return docling_status(store);
}

bool ends_with(std::string_view s, std::string_view tail) {
  // The length is compared first, because the subtraction would wrap around for a text shorter
  // than the tail.
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

// A component file: a regular file of a known kind, installed at once.
base::Result<protocol::DoclingStatus> import_component(Store& store, const std::string& path) {
  // Besides refusing during an install, this call settles one whose time is up, so the list read
  // further down already holds its profiles.
  if (RAZ_TRY(docling_status(store)).running) return base::fail(std::string(kInstallRunning));
  struct stat st {};
  // stat follows links, so a link to a regular file is accepted and a link to a folder is refused
  // by the next test.
  if (::stat(path.c_str(), &st) != 0) return base::fail(std::string(kComponentMissing) + path);
  if (!S_ISREG(st.st_mode)) return base::fail(std::string(base::kNotRegularFile));
  if (!ends_with(path, ".whl") && !ends_with(path, ".zip") && !ends_with(path, ".tar.gz"))
    return base::fail(std::string(kComponentKind));
  auto installed = RAZ_TRY(installed_profiles(store));
  // The documents profile is marked as installed whichever kind of file was given; its content is
  // not read.
  if (std::find(installed.begin(), installed.end(), protocol::DoclingProfile::documents) == installed.end())
    installed.push_back(protocol::DoclingProfile::documents);
  std::sort(installed.begin(), installed.end());
  RAZ_TRY_VOID(store.set_state_value(std::string(kDoclingInstalledKey), RAZ_TRY(protocol::write_json(installed))));
  return docling_status(store);
}

base::Result<protocol::DoclingStatus> cancel_install(Store& store) {
  // An install whose time has just run out is finished by this call and no longer counts as
  // running, so it stays installed and no cancellation is noted.
  if (!RAZ_TRY(docling_status(store)).running) return docling_status(store);
  RAZ_TRY_VOID(keep_install(store, std::nullopt));
  RAZ_TRY_VOID(store.set_state_value(std::string(kDoclingEndKey), std::string(kCancelled)));
  return docling_status(store);
}

// ---- chat histories ----

constexpr std::string_view kNoHistoryFolder = "找不到聊天记录文件夹：";
constexpr std::string_view kNotSessionFile = "不是聊天记录文件";
constexpr std::string_view kSessionOutside = "会话文件不在聊天记录文件夹内：";
constexpr std::string_view kNoMessages = "文件中没有可读的消息";
constexpr std::string_view kImported = "imported";
constexpr std::string_view kFailed = "failed";
constexpr uint64_t kPageSize = 50;
// Bounds on a walk of a history folder and on what is read of one file.
constexpr size_t kMaxSessionFiles = 20000;
// Shared by the walk over chat histories and the scan of agent folders.
constexpr int kMaxDepth = 8;
// Also bounds one file copied by start.
constexpr size_t kMaxSessionBytes = 32 * 1024 * 1024;
// A title is looked for in this much of a file's beginning, so that listing a folder does not read
// its files whole.
constexpr size_t kTitleBytes = 64 * 1024;
constexpr size_t kTitleChars = 80;

// An unset or empty HOME gives "/", so the paths built on it stay absolute.
fs::path home() {
  const char* h = std::getenv("HOME");
  return fs::path(h && *h ? h : "/");
}

fs::path default_root(protocol::ChatSource source) {
  switch (source) {
    case protocol::ChatSource::claude: return home() / ".claude" / "projects";
    case protocol::ChatSource::claude_desktop: return home() / ".config" / "Claude" / "sessions";
    case protocol::ChatSource::codex: return home() / ".codex" / "sessions";
    case protocol::ChatSource::workbuddy: return home() / ".workbuddy" / "sessions";
  }
  // Reached for a value outside the enumeration. The switch has no default label, so a compiler
  // can warn when an enumerator is added without a case.
  return home();
}

// A link to a folder counts as one, since stat follows it; a path that cannot be examined does
// not.
bool is_folder(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The last change in UTC, in a form of fixed width, so that comparing two texts compares the
// times, which the order of find_sessions rests on. A modification time of 0 gives
// "1970-01-01T00:00:00Z". A file that cannot be examined gives the empty text and so sorts after
// the dated ones.
std::string iso_time(const fs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return "";
  std::tm tm{};
  gmtime_r(&st.st_mtime, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

// The text of one message element: a string, or the "text" members of an
// array of parts.
std::string text_of(protocol::json::Element content) {
  std::string_view s;
  // The getter's zero means success, so the negation reads "it is a string".
  if (!content.get_string().get(s)) return std::string(s);
  std::string joined;
  simdjson::dom::array parts;
  if (content.get_array().get(parts)) return joined;
  for (auto part : parts) {
    std::string_view type, text;
    // A part that is itself a string has filled text and goes on below; an object has to bring a
    // "text" member or is passed over.
    if (part.get_string().get(text) == simdjson::SUCCESS) {
    } else if (part["text"].get_string().get(text) != simdjson::SUCCESS) {
      continue;
    }
    // Tool parts stay out of the text; said_in notes their presence in a flag. A bare string has
    // no "type", so the lookup fails and the part is kept.
    if (!part["type"].get_string().get(type) && (type == "tool_use" || type == "tool_result")) continue;
    // The parts "a" and "b" become "a", a line break and "b", with no break at either end.
    if (!joined.empty()) joined += "\n";
    joined += text;
  }
  return joined;
}

// Holds copies of the texts, so that it stays good after the document it was read from parses the
// next line.
struct Said {
  std::string role;
  std::string text;
  bool tool = false;
};

// One line of a history file as a message: {"role", "content"} at the top
// or under "message"; tool calls and their results are marked.
std::optional<Said> said_in(std::string_view line, protocol::json::Document& doc) {
  auto parsed = doc.parse(line);
  if (!parsed) return std::nullopt;
  protocol::json::Element e = *parsed;
  protocol::json::Element m;
  // Both {"role": "user", "content": "hi"} and the same object under "message" come out as the
  // user saying "hi". A "message" that is no object is ignored and the top level is used.
  if (e["message"].get(m) != simdjson::SUCCESS || !m.is_object()) m = e;
  std::string_view role;
  if (m["role"].get_string().get(role) != simdjson::SUCCESS) return std::nullopt;
  protocol::json::Element content;
  if (m["content"].get(content) != simdjson::SUCCESS) return std::nullopt;
  Said s;
  s.role = std::string(role);
  s.text = text_of(content);
  simdjson::dom::array parts;
  // Runs when the content is an array; plain text cannot carry a tool call, and the flag stays
  // false.
  if (!content.get_array().get(parts))
    for (auto part : parts) {
      std::string_view type;
      if (!part["type"].get_string().get(type) && (type == "tool_use" || type == "tool_result")) s.tool = true;
    }
  // A message made of tool parts alone is returned with an empty text and the flag set, so callers
  // have to test the text themselves.
  if (s.text.empty() && !s.tool) return std::nullopt;
  return s;
}

// Cuts after a number of UTF-8 characters, not bytes, so that none is split. The lead byte tells
// the length: 0xE4 starts three bytes, so "中文ab" cut to 3 gives "中文a", which is 7 bytes.
std::string cut(std::string_view text, size_t chars) {
  std::string out;
  size_t n = 0;
  for (size_t i = 0; i < text.size() && n < chars; ++n) {
    size_t len = 1;
    auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0xF0) len = 4;
    else if (c >= 0xE0) len = 3;
    else if (c >= 0xC0) len = 2;
    char ch = text[i];
    // substr stops at the end of the text, so a last character that lacks bytes does not read past
    // it.
    out.append(text.substr(i, len));
    // Keeps a title on one line. A line break is one byte long, so the last byte of the result is
    // the one just added.
    if (ch == '\n') out.back() = ' ';
    i += len;
  }
  return out;
}

// The first message of the user that has text, cut to 80 characters. When the file cannot be
// opened, or its beginning holds no such message, its name without the extension is used.
std::string title_of(const fs::path& file, protocol::json::Document& doc) {
  auto fd = base::open_regular_file(file);
  std::string head;
  if (fd) {
    head.resize(kTitleBytes);
    ssize_t n = ::read(*fd, head.data(), head.size());
    ::close(*fd);
    // A failed read gives -1 and leaves the text empty, which ends in the file's name as the
    // title.
    head.resize(n > 0 ? static_cast<size_t>(n) : 0);
  }
  size_t start = 0;
  while (start < head.size()) {
    size_t end = head.find('\n', start);
    // A last piece without a line break may have been cut off by the bound on the read, so it is
    // not parsed.
    if (end == std::string::npos) break;
    if (auto s = said_in(std::string_view(head).substr(start, end - start), doc);
        s && s->role == "user" && !s->text.empty())
      return cut(s->text, kTitleChars);
    start = end + 1;
  }
  return file.stem().string();
}

struct Found {
  fs::path root;
  std::vector<protocol::ChatSession> sessions;
  std::vector<protocol::ChatImportIssue> issues;
};

base::Result<Found> find_sessions(protocol::ChatSource source, const std::optional<std::string>& given) {
  Found f;
  f.root = given && !given->empty() ? fs::path(*given) : default_root(source);
  // Tested before the path is resolved, so that a missing folder is reported by its name and with
  // this text.
  if (!is_folder(f.root)) return base::fail(std::string(kNoHistoryFolder) + f.root.string());
  std::error_code ec;
  // Resolved once here, so that the paths found below it and the root returned to the client agree
  // with the resolved paths session_file compares.
  f.root = fs::canonical(f.root, ec);
  if (ec) return base::fail(ec.message());
  protocol::json::Document doc;
  // The error code form ends the walk on an error instead of throwing, and folders that may not be
  // read are passed over. Links to folders are not followed by default, so a link cannot lead the
  // walk in a circle.
  fs::recursive_directory_iterator it(f.root, fs::directory_options::skip_permission_denied, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    // Entries of the root itself have depth 0, so files up to eight folders down are found and
    // deeper ones are not.
    if (it.depth() >= kMaxDepth) it.disable_recursion_pending();
    if (!it->is_regular_file(ec) || it->path().extension() != ".jsonl") continue;
    if (f.sessions.size() >= kMaxSessionFiles) break;
    fs::path rel = it->path().lexically_relative(f.root);
    protocol::ChatSession s;
    s.id = rel.generic_string();
    s.title = title_of(it->path(), doc);
    // The first folder below the root: "a/b/c.jsonl" belongs to the project "a", while a file
    // lying in the root has no project.
    s.project = rel.has_parent_path() ? rel.begin()->string() : "";
    s.updated = iso_time(it->path());
    s.paths = {it->path().string()};
    f.sessions.push_back(std::move(s));
  }
  // Newest first. Equal times are ordered by id, which makes the order definite, so that one page
  // follows on from another as long as the files stay the same.
  std::sort(f.sessions.begin(), f.sessions.end(),
            [](const auto& a, const auto& b) { return a.updated != b.updated ? a.updated > b.updated : a.id < b.id; });
  return f;
}

bool contains_folded(std::string_view hay, std::string_view needle) {
  auto lower = [](std::string_view s) {
    std::string o(s);
    // The parameter is an unsigned char because tolower is undefined for the negative values a
    // plain char may hold.
    std::transform(o.begin(), o.end(), o.begin(), [](unsigned char c) { return std::tolower(c); });
    return o;
  };
  return lower(hay).find(lower(needle)) != std::string::npos;
}

// Walks the folder anew for each request, then filters, then cuts out one page. The total counts
// what is left after the filters.
base::Result<protocol::ChatCatalog> list_sessions(const op::ListChatSessions& a) {
  auto found = RAZ_TRY(find_sessions(a.source, a.source_root));
  protocol::ChatCatalog c;
  c.source_root = found.root.string();
  c.page_size = kPageSize;
  c.page = a.query.page;
  std::set<std::string> projects;
  std::vector<protocol::ChatSession> kept;
  for (auto& s : found.sessions) {
    // Collected ahead of the filters, so that the list of projects to choose from stays complete
    // while one of them is selected.
    if (!s.project.empty()) projects.insert(s.project);
    if (!a.query.project.empty() && s.project != a.query.project) continue;
    if (!a.query.search.empty() && !contains_folded(s.title, a.query.search)) continue;
    kept.push_back(std::move(s));
  }
  c.total = kept.size();
  // Pages count from zero. Of 120 sessions, page 2 holds 100 to 119; page 3 begins and ends at 120
  // and is empty, because both ends are held to the number of sessions.
  uint64_t first = std::min<uint64_t>(c.page * kPageSize, kept.size());
  uint64_t last = std::min<uint64_t>(first + kPageSize, kept.size());
  c.sessions.assign(std::make_move_iterator(kept.begin() + static_cast<ptrdiff_t>(first)),
                    std::make_move_iterator(kept.begin() + static_cast<ptrdiff_t>(last)));
  c.projects.assign(projects.begin(), projects.end());
  c.issues = std::move(found.issues);
  return c;
}

// A session file inside the history folder, read whole (bounded).
base::Result<std::string> session_file(const std::string& root, const std::string& path) {
  std::error_code ec;
  fs::path r = fs::canonical(root, ec);
  if (ec) return base::fail(std::string(kNoHistoryFolder) + root);
  // Resolving both paths takes out links and "..", so a link inside the folder is judged by where
  // it leads.
  fs::path p = fs::canonical(path, ec);
  if (ec) return base::fail(ec.message() + "：" + path);
  auto rel = p.lexically_relative(r);
  // The comparison goes by path components: with the root "/a/b", the file "/a/bc/x" becomes
  // "../bc/x" and is refused, though its text begins like the root's.
  if (rel.empty() || *rel.begin() == "..") return base::fail(std::string(kSessionOutside) + path);
  if (p.extension() != ".jsonl") return base::fail(std::string(kNotSessionFile));
  return base::read_regular_file(p, kMaxSessionBytes);
}

}  // namespace

// Adds to what the preview already holds, so several files can run on in one body. The title is
// set by the first user message with text and left alone afterwards, also by later calls.
void add_history_text(std::string_view text, bool include_tools, protocol::ChatPreview& into) {
  protocol::json::Document doc;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    // The text is taken as whole here, so a last line without a line break counts too, unlike in
    // title_of.
    if (end == std::string_view::npos) end = text.size();
    auto s = said_in(text.substr(start, end - start), doc);
    start = end + 1;
    // Lines that are not messages are passed over without an error. A message without text would
    // leave a bare heading, so it is dropped even when tools are included.
    if (!s || (s->tool && !include_tools) || s->text.empty()) continue;
    if (into.title.empty() && s->role == "user") into.title = cut(s->text, kTitleChars);
    // A role other than user and assistant is headed by its own name.
    into.body += fmt::format("## {}\n\n{}\n\n",
                             s->role == "user"        ? "用户"
                             : s->role == "assistant" ? "助手"
                                                      : s->role,
                             s->text);
  }
}

namespace {

// The conversation of session files as Markdown: one heading per turn.
base::Result<protocol::ChatPreview> render_session(const std::string& root, const std::vector<std::string>& paths,
                                                   bool include_tools) {
  protocol::ChatPreview p;
  // One file that cannot be read fails the whole conversation, so a part of it is not passed off
  // as complete.
  for (const auto& path : paths) add_history_text(RAZ_TRY(session_file(root, path)), include_tools, p);
  // Keeps an import from writing a note that holds a title and nothing else.
  if (p.body.empty()) return base::fail(std::string(kNoMessages));
  if (p.title.empty()) p.title = fs::path(paths.empty() ? "" : paths.front()).stem().string();
  return p;
}

// Makes one file name out of a session id, which is a path below the history folder:
// "proj/a.jsonl" becomes "proj_a.jsonl", so the notes of a source lie side by side in one folder.
// Names that are empty or mean a folder become "session".
std::string safe_name(std::string_view id) {
  std::string o;
  // The cast keeps the bytes of UTF-8 characters, negative where char is signed, from being taken
  // for control characters.
  for (char c : id) o += (c == '/' || c == '\\' || c == ':' || static_cast<unsigned char>(c) < 0x20) ? '_' : c;
  if (o.empty() || o == "." || o == "..") o = "session";
  return o;
}

// Gives one item for each session asked for, in the same order. A failure is written into its item
// and the remaining sessions still go ahead.
std::vector<protocol::ChatImportItem> import_sessions(const op::ImportChatSessions& a, const fs::path& folder) {
  std::vector<protocol::ChatImportItem> items;
  std::string source(protocol::EnumCodec<protocol::ChatSource>::name_of(a.source));
  for (const auto& s : a.sessions) {
    protocol::ChatImportItem item;
    item.path = s.paths.empty() ? s.id : s.paths.front();
    auto rendered = render_session(a.source_root, s.paths, a.include_tools);
    // Starts as the outcome of the rendering and is overwritten by the later steps, so one value
    // tells at the end whether, and why, the session failed.
    base::Result<void> written =
        rendered ? base::Result<void>{} : base::Result<void>(base::unexpected(rendered.error()));
    if (rendered) {
      std::error_code ec;
      fs::create_directories(folder / source, ec);
      if (ec) written = base::fail(ec.message());
      else {
        fs::permissions(folder, fs::perms::owner_all, ec);
        fs::permissions(folder / source, fs::perms::owner_all, ec);
        std::string stem = safe_name(s.id);
        // Drops the six characters of ".jsonl", so "proj_a.jsonl" is saved as "proj_a.md". The
        // name follows from the id alone, so importing a session again writes to the same path.
        if (ends_with(stem, ".jsonl")) stem.resize(stem.size() - 6);
        written = base::write_file_atomically(folder / source / (stem + ".md"),
                                              "# " + rendered->title + "\n\n" + rendered->body, 0600);
      }
    }
    item.status = std::string(written ? kImported : kFailed);
    if (!written) item.error = written.error().to_string();
    items.push_back(std::move(item));
  }
  return items;
}

// ---- online imports ----

constexpr std::string_view kSourcesKey = "online_import_sources";
// Followed by the source's id, so each source has a history under a key of its own.
constexpr std::string_view kRunsKeyPrefix = "online_import_runs:";
constexpr std::string_view kNameEmpty = "来源名称不能为空";
constexpr std::string_view kAddressInvalid = "地址无效：";
constexpr std::string_view kDirectoryEmpty = "请填写保存的文件夹";
constexpr std::string_view kNoSource = "找不到导入来源：";
constexpr std::string_view kNotReached = "替身服务不访问网络，未取得内容";
constexpr std::string_view kCancelledRun = "已取消";
constexpr std::string_view kLoginOffline = "替身服务无法登录在线平台";
// Counts the run being added as well.
constexpr size_t kMaxRuns = 50;

// The sources of all platforms share one list; sources_reply picks out those of one platform.
base::Result<std::vector<oi::Source>> saved_sources(Store& store) {
  auto kept = RAZ_TRY(store.state_value(std::string(kSourcesKey)));
  if (!kept) return std::vector<oi::Source>{};
  return protocol::read_json<std::vector<oi::Source>>(*kept);
}

base::Result<protocol::RawJson> sources_reply(const std::vector<oi::Source>& sources, oi::Platform platform) {
  protocol::json::Writer w(false);
  w.begin_object();
  w.key("sources");
  w.begin_array();
  for (const auto& s : sources)
    if (s.connection.platform == platform) w.raw(RAZ_TRY(protocol::write_json(s)));
  w.end_array();
  w.end_object();
  return protocol::RawJson{w.take()};
}

bool web_address(std::string_view a) {
  for (std::string_view scheme : {"http://", "https://"})
    if (a.substr(0, scheme.size()) == scheme && a.size() > scheme.size() && a.find(' ') == std::string_view::npos)
      return true;
  return false;
}

// The kept JSON text itself. A source without runs gives "[]", so the result can be parsed or put
// into a reply as it stands.
base::Result<std::string> runs_of(Store& store, const std::string& id) {
  auto kept = RAZ_TRY(store.state_value(std::string(kRunsKeyPrefix) + id));
  return kept ? *kept : std::string("[]");
}

// Writes the list anew with the new run in front, so the history reads from the newest to the
// oldest and the oldest drop off the end.
base::Result<void> add_run(Store& store, const std::string& id, std::string_view status, std::string_view error) {
  protocol::json::Document doc;
  std::string old = RAZ_TRY(runs_of(store, id));
  auto root = RAZ_TRY(doc.parse(old));
  protocol::json::Writer w(false);
  w.begin_array();
  w.begin_object();
  w.key("at");
  // In whole seconds, unlike the milliseconds an install's start is kept in.
  w.i64(now_ms() / 1000);
  w.key("status");
  w.string(status);
  w.key("error");
  if (error.empty()) w.null_value();
  else w.string(error);
  w.end_object();
  simdjson::dom::array runs;
  size_t n = 1;
  if (!root.get_array().get(runs))
    for (auto r : runs) {
      // The count starts at 1 for the new run, so at most 49 earlier ones are copied and the list
      // ends at 50.
      if (n++ >= kMaxRuns) break;
      w.raw(protocol::json::to_compact(r));
    }
  w.end_array();
  return store.set_state_value(std::string(kRunsKeyPrefix) + id, w.take());
}

base::Result<oi::Source> find_source(Store& store, const std::string& id) {
  for (auto& s : RAZ_TRY(saved_sources(store)))
    if (s.id == id) return s;
  return base::fail(std::string(kNoSource) + id);
}

protocol::RawJson small_object(std::string_view key, std::string_view value) {
  protocol::json::Writer w(false);
  w.begin_object();
  w.key(key);
  w.string(value);
  w.end_object();
  return protocol::RawJson{w.take()};
}

base::Result<protocol::RawJson> online_import(const oi::Action& action, Store& store) {
  return std::visit(
      [&]<class A>(const A& a) -> base::Result<protocol::RawJson> {
        if constexpr (std::is_same_v<A, oi::action::List>) {
          return sources_reply(RAZ_TRY(saved_sources(store)), a.platform);
        } else if constexpr (std::is_same_v<A, oi::action::Save>) {
          // A copy, because the action is constant and the trimmed texts and a new id have to be
          // put in.
          oi::Source s = a.source;
          s.name = base::trimmed(s.name);
          s.connection.address = base::trimmed(s.connection.address);
          s.directory = base::trimmed(s.directory);
          if (s.name.empty()) return base::fail(std::string(kNameEmpty));
          // An RSS source needs an address. Other platforms may leave it empty, but one that is
          // given has to be a web address too.
          if ((s.connection.platform == oi::Platform::rss || !s.connection.address.empty()) &&
              !web_address(s.connection.address))
            return base::fail(std::string(kAddressInvalid) + s.connection.address);
          if (s.directory.empty()) return base::fail(std::string(kDirectoryEmpty));
          auto sources = RAZ_TRY(saved_sources(store));
          // An empty id marks a new source. A known id replaces its source in place and keeps its
          // position; an unknown one is added at the end.
          if (s.id.empty()) s.id = new_id("source-");
          auto same = std::find_if(sources.begin(), sources.end(), [&](const auto& o) { return o.id == s.id; });
          if (same != sources.end()) *same = s;
          else sources.push_back(s);
          RAZ_TRY_VOID(store.set_state_value(std::string(kSourcesKey), RAZ_TRY(protocol::write_json(sources))));
          protocol::json::Writer w(false);
          w.begin_object();
          w.key("source");
          // The source goes back as it was saved, which is how the client learns a new id.
          w.raw(RAZ_TRY(protocol::write_json(s)));
          w.end_object();
          return protocol::RawJson{w.take()};
        } else if constexpr (std::is_same_v<A, oi::action::Remove>) {
          auto sources = RAZ_TRY(saved_sources(store));
          // erase_if returns how many were removed, so zero means that the id is not known and
          // nothing needs writing.
          auto kept = std::erase_if(sources, [&](const auto& o) { return o.id == a.id; });
          if (!kept) return base::fail(std::string(kNoSource) + a.id);
          RAZ_TRY_VOID(store.set_state_value(std::string(kSourcesKey), RAZ_TRY(protocol::write_json(sources))));
          // Emptied along with the source, so that one saved later under the same id starts
          // without old runs.
          RAZ_TRY_VOID(store.set_state_value(std::string(kRunsKeyPrefix) + a.id, "[]"));
          return small_object("removed", a.id);
        } else if constexpr (std::is_same_v<A, oi::action::Run>) {
          // Called for its error alone: a run must not be recorded for a source that does not
          // exist.
          RAZ_TRY(find_source(store, a.id));
          // The stand-in reaches no network: a run is recorded as failed.
          RAZ_TRY_VOID(add_run(store, a.id, kFailed, kNotReached));
          return small_object("run", a.id);
        } else if constexpr (std::is_same_v<A, oi::action::Cancel>) {
          RAZ_TRY(find_source(store, a.id));
          RAZ_TRY_VOID(add_run(store, a.id, "cancelled", kCancelledRun));
          return small_object("cancelled", a.id);
        } else if constexpr (std::is_same_v<A, oi::action::History>) {
          RAZ_TRY(find_source(store, a.id));
          protocol::json::Writer w(false);
          w.begin_object();
          w.key("runs");
          w.raw(RAZ_TRY(runs_of(store, a.id)));
          w.end_object();
          return protocol::RawJson{w.take()};
        } else {
          (void)a;
          return base::fail(std::string(kLoginOffline));
        }
      },
      action);
}

// ---- agent artefacts ----

constexpr std::string_view kScanKeyPrefix = "artifact_scan:";
constexpr std::string_view kSyncKeyPrefix = "artifact_sync:";
constexpr std::string_view kNoScan = "扫描结果已失效，请重新扫描";
constexpr std::string_view kDestinationEmpty = "请先选择保存的文件夹";
constexpr std::string_view kDestinationInside = "保存的文件夹不能在被扫描的文件夹内";
constexpr uint64_t kArtifactPage = 50;
// A bound for the whole scan, shared by its sources, not one for each.
constexpr size_t kMaxArtifacts = 5000;

std::string agent_name(aa::ArtifactAgent a) { return std::string(protocol::EnumCodec<aa::ArtifactAgent>::name_of(a)); }
std::string format_name(aa::ArtifactFormat f) {
  return std::string(protocol::EnumCodec<aa::ArtifactFormat>::name_of(f));
}

// The agent's own top folder, wider than the sessions folder that default_root gives for chat
// histories.
fs::path usual_place(aa::ArtifactAgent a) {
  switch (a) {
    case aa::ArtifactAgent::claude_code: return home() / ".claude";
    case aa::ArtifactAgent::codex: return home() / ".codex";
    case aa::ArtifactAgent::claude_desktop: return home() / ".config" / "Claude";
    case aa::ArtifactAgent::workbuddy: return home() / ".workbuddy";
  }
  return home();
}

// Goes by the last extension without regard to case: "Report.PDF" is a pdf, while "a.tar.gz" is
// looked up as ".gz" and has no format. The table is built on the first call and shared
// afterwards.
std::optional<aa::ArtifactFormat> format_of(const fs::path& p) {
  std::string e = p.extension().string();
  std::transform(e.begin(), e.end(), e.begin(), [](unsigned char c) { return std::tolower(c); });
  using F = aa::ArtifactFormat;
  static const std::map<std::string, F> kinds = {
      {".html", F::html},  {".htm", F::html},    {".pptx", F::slides},      {".key", F::slides},
      {".docx", F::word},  {".doc", F::word},    {".xlsx", F::spreadsheet}, {".csv", F::spreadsheet},
      {".pdf", F::pdf},    {".md", F::markdown}, {".png", F::image},        {".jpg", F::image},
      {".jpeg", F::image}, {".gif", F::image},   {".webp", F::image},       {".svg", F::image}};
  auto it = kinds.find(e);
  if (it == kinds.end()) return std::nullopt;
  return it->second;
}

// Agent and format are kept as names, ready to be written to JSON. The path says where to read the
// file, the relative path where to put its copy.
struct Artifact {
  std::string id;
  std::string agent;
  std::string format;
  std::string path;
  std::string relative;
};

// A scan kept as [destination, [[id, agent, format, path, relative], ...]].
base::Result<std::string> write_scan(const std::string& destination, const std::vector<Artifact>& items) {
  protocol::json::Writer w(false);
  w.begin_array();
  w.string(destination);
  w.begin_array();
  for (const auto& i : items) {
    w.begin_array();
    // The order must match the list of fields in read_scan, which assigns them by position.
    for (const auto* s : {&i.id, &i.agent, &i.format, &i.path, &i.relative}) w.string(*s);
    w.end_array();
  }
  w.end_array();
  w.end_array();
  return w.take();
}

// A scan that is missing, empty or of another shape gives the text that asks for a new scan. An
// entry that does not have five fields is passed over, so the others can still be used.
base::Result<std::pair<std::string, std::vector<Artifact>>> read_scan(Store& store, const std::string& id) {
  auto kept = RAZ_TRY(store.state_value(std::string(kScanKeyPrefix) + id));
  if (!kept || kept->empty()) return base::fail(std::string(kNoScan));
  protocol::json::Document doc;
  auto root = RAZ_TRY(doc.parse(*kept));
  std::pair<std::string, std::vector<Artifact>> out;
  simdjson::dom::array top, items;
  std::string_view destination;
  if (root.get_array().get(top) || top.size() != 2 || top.at(0).get_string().get(destination) ||
      top.at(1).get_array().get(items))
    return base::fail(std::string(kNoScan));
  out.first = std::string(destination);
  for (auto e : items) {
    simdjson::dom::array f;
    if (e.get_array().get(f) || f.size() != 5) continue;
    Artifact a;
    std::string* fields[] = {&a.id, &a.agent, &a.format, &a.path, &a.relative};
    for (size_t i = 0; i < 5; ++i) {
      std::string_view s;
      if (!f.at(i).get_string().get(s)) *fields[i] = std::string(s);
    }
    out.second.push_back(std::move(a));
  }
  return out;
}

base::Result<protocol::RawJson> artifact_page(const std::string& scan, const std::vector<Artifact>& items,
                                              uint64_t page) {
  protocol::json::Writer w(false);
  w.begin_object();
  w.key("scan");
  w.string(scan);
  w.key("total");
  w.u64(items.size());
  w.key("page");
  w.u64(page);
  w.key("page_size");
  w.u64(kArtifactPage);
  w.key("items");
  w.begin_array();
  // Pages count from zero: of 120 items, page 1 holds 50 to 99 and page 3 holds none, though the
  // total still says 120.
  for (uint64_t i = page * kArtifactPage; i < items.size() && i < (page + 1) * kArtifactPage; ++i) {
    w.begin_object();
    w.key("id");
    w.string(items[i].id);
    w.key("agent");
    w.string(items[i].agent);
    w.key("format");
    w.string(items[i].format);
    w.key("path");
    w.string(items[i].path);
    w.end_object();
  }
  w.end_array();
  w.end_object();
  return protocol::RawJson{w.take()};
}

// Compares the texts of the paths without touching the disk, so both should be normalised first.
// "/a/b" lies in "/a" as "b", while "/c" becomes "../c" and does not. A folder lies in itself,
// since the result is then ".".
bool lies_in(const fs::path& path, const fs::path& root) {
  auto rel = path.lexically_relative(root);
  return !rel.empty() && *rel.begin() != "..";
}

base::Result<protocol::RawJson> scan(const aa::Options& o, Store& store) {
  if (base::trimmed(o.destination.bytes).empty()) return base::fail(std::string(kDestinationEmpty));
  fs::path destination = fs::path(o.destination.bytes).lexically_normal();
  std::vector<Artifact> items;
  for (const auto& source : o.sources) {
    if (!source.enabled) continue;
    fs::path root = source.directory ? fs::path(source.directory->bytes) : usual_place(source.agent);
    // An agent whose folder is not there is passed over, so the scan still serves the others.
    if (!is_folder(root)) continue;
    std::error_code ec;
    root = fs::canonical(root, ec);
    if (ec) continue;
    // Copies made below a scanned folder would turn up as new files in the next scan. One such
    // source refuses the whole request, before anything is stored.
    if (lies_in(destination, root) || destination == root) return base::fail(std::string(kDestinationInside));
    fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec), end;
    for (; !ec && it != end && items.size() < kMaxArtifacts; it.increment(ec)) {
      if (it.depth() >= kMaxDepth) it.disable_recursion_pending();
      if (!it->is_regular_file(ec)) continue;
      auto kind = format_of(it->path());
      // The format must be known and also be among those asked for; an empty choice of formats
      // finds nothing.
      if (!kind || std::find(o.formats.begin(), o.formats.end(), *kind) == o.formats.end()) continue;
      Artifact a;
      a.agent = agent_name(source.agent);
      a.format = format_name(*kind);
      a.path = it->path().string();
      a.relative = it->path().lexically_relative(root).generic_string();
      // The agent's name in front keeps files with the same relative path apart when they come
      // from two agents.
      a.id = a.agent + ":" + a.relative;
      items.push_back(std::move(a));
    }
  }
  // Sorted before it is stored, so every page of this scan is cut from one fixed order.
  std::sort(items.begin(), items.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
  std::string id = new_id("scan-");
  // Pages and the start read this stored list and do not walk the folders again, so a file that
  // appears later needs a new scan.
  RAZ_TRY_VOID(
      store.set_state_value(std::string(kScanKeyPrefix) + id, RAZ_TRY(write_scan(destination.string(), items))));
  return artifact_page(id, items, 0);
}

// Copies what was ticked into destination/<agent>/<path below the agent's
// folder>; a file already there is left as it is (skipped).
base::Result<protocol::RawJson> start(const aa::action::Start& a, Store& store) {
  auto [destination, items] = RAZ_TRY(read_scan(store, a.scan));
  std::set<std::string> exceptions(a.exceptions.begin(), a.exceptions.end());
  uint64_t copied = 0, skipped = 0;
  std::set<std::string> agents;
  for (const auto& i : items) {
    // The exceptions turn the rule round. With the items a, b and c and the exception b,
    // exclude_all copies b alone, and without it a and c are copied.
    bool chosen = a.exclude_all ? exceptions.count(i.id) : !exceptions.count(i.id);
    if (!chosen) continue;
    fs::path target = fs::path(destination) / i.agent / i.relative;
    std::error_code ec;
    if (fs::exists(target, ec)) {
      ++skipped;
      continue;
    }
    auto bytes = base::read_regular_file(i.path, kMaxSessionBytes);
    // A file that is gone or cannot be read within the bound counts as skipped and does not stop
    // the rest.
    if (!bytes) {
      ++skipped;
      continue;
    }
    fs::create_directories(target.parent_path(), ec);
    // From here on a failure ends the request. Copies made before it stay, and a repeated start
    // skips them because their targets exist.
    if (ec) return base::fail(ec.message());
    RAZ_TRY_VOID(base::write_file_atomically(target, *bytes, 0600));
    ++copied;
    agents.insert(i.agent);
  }
  // Turned on for the agents that had at least one file copied in this request, not for those
  // whose files were all skipped.
  if (a.auto_sync)
    for (const auto& agent : agents) RAZ_TRY_VOID(store.set_state_value(std::string(kSyncKeyPrefix) + agent, "true"));
  protocol::json::Writer w(false);
  w.begin_object();
  w.key("copied");
  w.u64(copied);
  w.key("skipped");
  w.u64(skipped);
  w.end_object();
  return protocol::RawJson{w.take()};
}

base::Result<protocol::RawJson> agent_status(aa::ArtifactAgent agent, Store& store) {
  auto sync = RAZ_TRY(store.state_value(std::string(kSyncKeyPrefix) + agent_name(agent)));
  protocol::json::Writer w(false);
  w.begin_object();
  w.key("agent");
  w.string(agent_name(agent));
  w.key("directory");
  w.string(usual_place(agent).string());
  w.key("syncing");
  // A key that was not written yet counts as off, like the text "false".
  w.boolean(sync && *sync == "true");
  w.end_object();
  return protocol::RawJson{w.take()};
}

base::Result<protocol::RawJson> agent_artifacts(const aa::Action& action, Store& store) {
  return std::visit(
      [&]<class A>(const A& a) -> base::Result<protocol::RawJson> {
        if constexpr (std::is_same_v<A, aa::action::Status>) {
          return agent_status(a.agent, store);
        } else if constexpr (std::is_same_v<A, aa::action::Scan>) {
          return scan(a.options, store);
        } else if constexpr (std::is_same_v<A, aa::action::Page>) {
          auto kept = RAZ_TRY(read_scan(store, a.scan));
          return artifact_page(a.scan, kept.second, a.page);
        } else if constexpr (std::is_same_v<A, aa::action::Start>) {
          return start(a, store);
        } else {
          // The remaining action turns the sync off for its agent and replies with the status that
          // results.
          RAZ_TRY_VOID(store.set_state_value(std::string(kSyncKeyPrefix) + agent_name(a.agent), "false"));
          return agent_status(a.agent, store);
        }
      },
      action);
}

}  // namespace

// The outer optional tells whether the operation belongs here at all: nullopt leaves it to the
// caller, while a failure of one that does belong comes back as a result holding the error.
std::optional<base::Result<Answer>> answer_integrations(const protocol::Operation& operation, Store& store) {
  auto visitor = [&]<class T>(const T& a) -> std::optional<base::Result<Answer>> {
    auto docling = [](base::Result<protocol::DoclingStatus> s, bool changed) -> std::optional<base::Result<Answer>> {
      if (!s) return base::Result<Answer>(base::unexpected(s.error()));
      // The converter's changes are reported as changed settings, the last member; the helper
      // below reports changed data.
      return base::Result<Answer>(Answer{out::Docling{std::move(*s)}, false, changed});
    };
    auto api = [](base::Result<protocol::RawJson> r, bool changed) -> std::optional<base::Result<Answer>> {
      if (!r) return base::Result<Answer>(base::unexpected(r.error()));
      return base::Result<Answer>(Answer{out::Api{std::move(*r)}, changed});
    };
    if constexpr (std::is_same_v<T, op::DoclingStatus>) {
      return docling(docling_status(store), false);
    } else if constexpr (std::is_same_v<T, op::InstallDocling>) {
      return docling(start_install(store, kStageDownload, {protocol::DoclingProfile::documents}), true);
    } else if constexpr (std::is_same_v<T, op::InstallDoclingProfiles>) {
      return docling(start_install(store, kStageDownload, a.profiles), true);
    } else if constexpr (std::is_same_v<T, op::InstallDoclingFromResource>) {
      return docling(start_install(store, kStageResource, a.profiles), true);
    } else if constexpr (std::is_same_v<T, op::ImportDoclingComponent>) {
      return docling(import_component(store, a.path), true);
    } else if constexpr (std::is_same_v<T, op::CancelDoclingInstall>) {
      auto s = cancel_install(store);
      if (!s) return base::Result<Answer>(base::unexpected(s.error()));
      // Answered with unit rather than the status, so the converter's state after a cancel has to
      // be asked for separately.
      return base::Result<Answer>(Answer{out::Unit{}, false, true});
    } else if constexpr (std::is_same_v<T, op::UninstallDocling>) {
      auto cleared = store.set_state_value(std::string(kDoclingInstalledKey), "[]");
      if (!cleared) return base::Result<Answer>(base::unexpected(cleared.error()));
      return docling(docling_status(store), true);
    } else if constexpr (std::is_same_v<T, op::ListChatSessions>) {
      auto c = list_sessions(a);
      if (!c) return base::Result<Answer>(base::unexpected(c.error()));
      return base::Result<Answer>(Answer{out::ChatCatalog{std::move(*c)}});
    } else if constexpr (std::is_same_v<T, op::PreviewChatImport>) {
      auto p = render_session(a.source_root, a.paths, a.include_tools);
      if (!p) return base::Result<Answer>(base::unexpected(p.error()));
      return base::Result<Answer>(Answer{out::ChatPreview{std::move(*p)}});
    } else if constexpr (std::is_same_v<T, op::ImportChatSessions>) {
      // Settled before any session is read, so without a folder the request fails as a whole
      // instead of once for each session.
      auto folder = chat_import_folder(store);
      if (!folder) return base::Result<Answer>(base::unexpected(folder.error()));
      return base::Result<Answer>(Answer{out::ChatImports{import_sessions(a, *folder)}, true});
    } else if constexpr (std::is_same_v<T, op::OnlineImport>) {
      return api(online_import(a.action, store), true);
    } else if constexpr (std::is_same_v<T, op::AgentArtifacts>) {
      return api(agent_artifacts(a.action, store), true);
    } else {
      (void)a;
      return std::nullopt;
    }
  };
  return std::visit(visitor, operation);
}

}  // namespace raz::standin
