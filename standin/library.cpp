#include "standin/library.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>

#include <simdjson.h>

#include "standin/store.h"

namespace raz::standin {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kOutsideRoots = "路径不在知识库中：";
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

bool is_text_file(const fs::path& p) {
  static constexpr std::array<std::string_view, 12> kinds{".md",  ".markdown", ".txt",  ".text", ".rst",  ".org",
                                                          ".csv", ".json",     ".yaml", ".yml",  ".html", ".htm"};
  std::string ext = p.extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  return std::find(kinds.begin(), kinds.end(), ext) != kinds.end();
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

std::vector<fs::path> text_files(const std::vector<std::string>& scope, const std::vector<protocol::Root>& roots) {
  std::vector<fs::path> out;
  for (const auto& r : roots) {
    bool wanted = scope.empty();
    for (const auto& s : scope) wanted = wanted || inside(s, r.path) || inside(r.path, s);
    if (!wanted) continue;
    std::error_code ec;
    size_t walked = 0;
    for (fs::recursive_directory_iterator it(r.path, fs::directory_options::skip_permission_denied, ec), end;
         !ec && it != end && walked < kMostEntries; it.increment(ec), ++walked) {
      const auto& p = it->path();
      if (p.filename().string().starts_with(".")) {
        if (it->is_directory(ec)) it.disable_recursion_pending();
        continue;
      }
      if (!it->is_regular_file(ec) || !is_text_file(p)) continue;
      bool in_scope = scope.empty();
      for (const auto& s : scope) in_scope = in_scope || inside(p, s);
      if (in_scope) out.push_back(p);
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

namespace {

bool holds(const std::string& haystack_lower, const std::string& term) {
  return !term.empty() && haystack_lower.find(lower(term)) != std::string::npos;
}

}  // namespace

base::Result<std::string> authorize_path(const std::string& path, const std::vector<protocol::Root>& roots) {
  fs::path p(path);
  if (!p.is_absolute() || !root_of(path, roots)) return base::fail(std::string(kOutsideRoots) + path);
  return p.lexically_normal().string();
}

base::Result<std::vector<protocol::Entry>> list_entries(const std::string& path, bool folder_times,
                                                        const std::vector<protocol::Root>& roots) {
  if (!fs::path(path).is_absolute() || !root_of(path, roots)) return base::fail(std::string(kOutsideRoots) + path);
  std::vector<protocol::Entry> out;
  std::error_code ec;
  for (fs::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().filename().string().starts_with(".")) continue;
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
  for (const auto& p : text_files({}, roots)) {
    protocol::FileInfo f;
    f.id = ++id;
    f.path = p.string();
    f.name = p.filename().string();
    f.index_status = "indexed";
    out.push_back(std::move(f));
  }
  return out;
}

protocol::EntrySearch search_entries(const std::string& query, const std::vector<std::string>& scope, uint64_t page,
                                     const std::vector<protocol::Root>& roots) {
  std::vector<protocol::Entry> hits;
  auto terms = terms_of(query);
  for (const auto& p : text_files(scope, roots)) {
    std::string name = lower(p.filename().string());
    bool hit = false;
    for (const auto& t : terms) hit = hit || holds(name, t);
    if (!hit) {
      auto text = read_text(p);
      if (text) {
        auto l = lower(*text);
        for (const auto& t : terms) hit = hit || holds(l, t);
      }
    }
    if (hit) hits.push_back(entry_of(fs::directory_entry(p), false));
  }
  protocol::EntrySearch out;
  out.pagination.total = hits.size();
  out.pagination.page = page;
  out.pagination.page_size = kPageSize;
  uint64_t from = page * kPageSize;
  for (uint64_t i = from; i < hits.size() && i < from + kPageSize; ++i) out.entries.push_back(hits[i]);
  return out;
}

namespace {

// Line `number` of the file at `p` (starting at `offset` of its text) as a
// passage under `heading`, with its scores.
protocol::Candidate passage(const fs::path& p, const std::string& heading, const std::string& line, uint64_t number,
                            uint64_t offset, double bm25, double score) {
  protocol::Candidate c;
  c.path = p.string();
  c.title = p.stem().string();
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

// The first line of `text` that holds a term, as the passage a hit shows:
// its line number, its heading and the range of the line in the text.
std::optional<protocol::Candidate> first_passage(const fs::path& p, const std::string& text,
                                                 const std::vector<std::string>& terms) {
  std::string heading;
  uint64_t number = 0;
  for (size_t offset = 0; offset < text.size() || (offset == 0 && text.empty());) {
    size_t end = text.find('\n', offset);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(offset, end - offset);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    ++number;
    if (line.starts_with("#")) {
      auto from = line.find_first_not_of("# ");
      heading = from == std::string::npos ? "" : line.substr(from);
    }
    auto l = lower(line);
    bool hit = false;
    for (const auto& t : terms) hit = hit || holds(l, t);
    if (hit) return passage(p, heading, line, number, offset, 1, 1);
    if (end == text.size()) break;
    offset = end + 1;
  }
  return std::nullopt;
}

}  // namespace

// One hit per file: the first line that holds a term when the text does,
// else the file's entry when only its name does. Every page is one slice of
// the same ordered hits, counted whole.
protocol::QuickSearchPage search_quick(const std::string& query, const std::vector<std::string>& scope, uint64_t page,
                                       const std::vector<protocol::Root>& roots) {
  protocol::QuickSearchPage out;
  out.terms = terms_of(query);
  const uint64_t from = page * kPageSize;
  uint64_t total = 0;
  int64_t document = 0;
  for (const auto& p : text_files(scope, roots)) {
    ++document;
    auto text = read_text(p);
    std::optional<protocol::Candidate> passage;
    if (text) passage = first_passage(p, *text, out.terms);
    bool hit = passage.has_value();
    if (!hit) {
      std::string name = lower(p.filename().string());
      for (const auto& t : out.terms) hit = hit || holds(name, t);
    }
    if (!hit) continue;
    const uint64_t index = total++;
    if (index < from || index >= from + kPageSize) continue;
    if (passage) {
      passage->id = static_cast<int64_t>(index) + 1;
      passage->document_id = document;
      passage->order = index;
      out.hits.push_back(protocol::QuickSearchCandidate{std::move(*passage)});
    } else {
      out.hits.push_back(protocol::QuickSearchEntry{entry_of(fs::directory_entry(p), false)});
    }
  }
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
  for (const auto& p : text_files(scope, roots)) {
    ++document;
    auto text = read_text(p);
    if (!text) continue;
    std::istringstream lines(*text);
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
      auto c = passage(p, heading, line, number, offset, score, score / static_cast<double>(terms.size()));
      c.id = static_cast<int64_t>(out.size()) + 1;
      c.document_id = document;
      out.push_back(std::move(c));
    }
  }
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
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : path) {
    if (std::isalnum(c) || c == '/' || c == '-' || c == '.' || c == '_' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out + "#L" + std::to_string(line);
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

std::string answer_from(const std::string& question, const std::vector<protocol::Candidate>& passages) {
  if (passages.empty()) return "知识库中没有找到与“" + question + "”相关的内容。";
  std::string a = "根据知识库中的 " + std::to_string(passages.size()) + " 处内容：\n";
  for (const auto& c : passages)
    a += "\n- [《" + markdown_literal(c.title) + "》第 " + std::to_string(c.start_line) + " 行](" +
         line_link(c.path, c.start_line) + ")：" + markdown_literal(c.content);
  return a;
}

std::vector<protocol::Root> with_counts(std::vector<protocol::Root> roots) {
  for (auto& r : roots) r.count = text_files({}, {r}).size();
  return roots;
}

base::Result<protocol::Document> read_document(const std::string& path, const std::vector<protocol::Root>& roots) {
  if (!fs::path(path).is_absolute() || !root_of(path, roots)) return base::fail(std::string(kOutsideRoots) + path);
  // A link inside a root may lead anywhere: the file read is the one it
  // leads to, and that must lie inside a root too, as for the walker.
  std::error_code ec;
  fs::path real = fs::canonical(path, ec);
  if (ec) return base::fail(base::Error("无法读取文件：" + path).caused_by(ec.message()));
  bool within = false;
  for (const auto& r : roots) {
    std::error_code rec;
    fs::path root = fs::weakly_canonical(r.path, rec);
    within = within || (!rec && inside(real, root));
  }
  if (!within) return base::fail(std::string(kOutsideRoots) + path);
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
