#include "standin/knowledge.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

#include "standin/library.h"
#include "standin/store.h"

namespace raz::standin {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kOutsideRoots = "路径不在知识库中：";
constexpr uintmax_t kLargestImage = uintmax_t{20} << 20;
constexpr size_t kTermsPerDocument = 400;
constexpr size_t kTermsPerEdge = 5;
constexpr uint64_t kNeighboursPerPage = 10;
constexpr size_t kOverviewDocuments = 500;

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

bool same_folder(const fs::path& a, const fs::path& b) {
  auto x = a.lexically_normal().string();
  auto y = b.lexically_normal().string();
  while (x.size() > 1 && x.back() == '/') x.pop_back();
  while (y.size() > 1 && y.back() == '/') y.pop_back();
  return x == y;
}

std::string base64(std::string_view bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(n < 0 ? 0 : static_cast<size_t>(n));
  return out;
}

std::optional<std::string_view> image_type(const fs::path& p) {
  static const std::map<std::string, std::string_view> kTypes{
      {".png", "image/png"}, {".jpg", "image/jpeg"}, {".jpeg", "image/jpeg"}, {".gif", "image/gif"},
      {".webp", "image/webp"}, {".bmp", "image/bmp"}};
  auto it = kTypes.find(lower(p.extension().string()));
  if (it == kTypes.end()) return std::nullopt;
  return it->second;
}

// One document of the graph: its words, first line of each.
struct GraphDocument {
  protocol::ExploreDocument doc;
  std::map<std::string, uint64_t> terms;  // word -> first line (1-based)
  std::vector<std::string> lines;
};

std::vector<std::string> words(const std::string& line) {
  std::vector<std::string> out;
  std::string w;
  auto flush = [&] {
    if (w.size() >= 4) out.push_back(lower(w));
    w.clear();
  };
  for (unsigned char c : line) {
    if (std::isalnum(c) || c >= 0x80) w.push_back(static_cast<char>(c));
    else flush();
  }
  flush();
  return out;
}

std::vector<GraphDocument> documents_of(const std::string& scope, const std::vector<protocol::Root>& roots) {
  std::vector<std::string> scopes;
  if (!scope.empty()) scopes.push_back(scope);
  std::vector<GraphDocument> out;
  int64_t id = 0;
  for (const auto& p : text_files(scopes, roots)) {
    GraphDocument g;
    g.doc.id = ++id;
    g.doc.path = p.string();
    g.doc.name = p.filename().string();
    g.doc.hash = sha256_hex(g.doc.path);
    auto ext = p.extension().string();
    g.doc.file_type = ext.empty() ? "" : lower(ext.substr(1));
    if (auto text = read_text(p)) {
      std::istringstream in(*text);
      uint64_t number = 0;
      for (std::string line; std::getline(in, line);) {
        ++number;
        g.lines.push_back(line);
        for (auto& w : words(line))
          if (g.terms.size() < kTermsPerDocument) g.terms.emplace(std::move(w), number);
      }
    }
    out.push_back(std::move(g));
  }
  return out;
}

std::vector<std::string> shared_terms(const GraphDocument& a, const GraphDocument& b) {
  std::vector<std::string> out;
  for (const auto& [term, line] : a.terms)
    if (b.terms.contains(term)) out.push_back(term);
  return out;
}

std::string snapshot_of(const std::vector<GraphDocument>& docs) {
  std::string all;
  for (const auto& d : docs) all += d.doc.hash;
  return "snapshot-" + sha256_hex(all).substr(0, 16);
}

// Words that many documents share relate none of them in particular; a
// word counts only when at most this many documents hold it (or this share
// of a large scope).
constexpr size_t kCommonFloor = 8;
constexpr size_t kCommonShare = 50;  // one in fifty
// Each document keeps its strongest edges, and a graph its strongest ones
// overall, strongest first: a reader draws from the front.
constexpr size_t kEdgesPerDocument = 8;
constexpr size_t kMostEdges = 6000;

// Edges through an inverted index of the words: the work grows with the
// pairs that do share a word, not with every pair of documents.
std::vector<protocol::ExploreEdge> edges_of(const std::vector<GraphDocument>& docs, const std::string& snapshot) {
  const size_t n = docs.size();
  std::unordered_map<std::string_view, std::vector<uint32_t>> postings;
  for (size_t i = 0; i < n; ++i)
    for (const auto& [term, line] : docs[i].terms) postings[term].push_back(static_cast<uint32_t>(i));
  const size_t common = std::max(kCommonFloor, n / kCommonShare);
  auto rare = [&](const std::string& term) { return postings.at(term).size() <= common; };

  std::vector<uint32_t> shared(n, 0);
  std::vector<uint32_t> touched;
  std::vector<std::pair<double, uint32_t>> ranked;
  std::unordered_set<uint64_t> kept;
  auto score = [&](size_t i, size_t j, uint32_t count) {
    auto smaller = std::min(docs[i].terms.size(), docs[j].terms.size());
    return smaller ? static_cast<double>(count) / static_cast<double>(smaller) : 0.0;
  };
  for (size_t i = 0; i < n; ++i) {
    touched.clear();
    for (const auto& [term, line] : docs[i].terms) {
      const auto& holders = postings.at(term);
      if (holders.size() > common) continue;
      for (auto j : holders) {
        if (j == i) continue;
        if (shared[j]++ == 0) touched.push_back(j);
      }
    }
    ranked.clear();
    for (auto j : touched) {
      ranked.emplace_back(score(i, j, shared[j]), j);
      shared[j] = 0;
    }
    auto top = std::min(ranked.size(), kEdgesPerDocument);
    std::partial_sort(ranked.begin(), ranked.begin() + static_cast<std::ptrdiff_t>(top), ranked.end(),
                      [](const auto& a, const auto& b) { return a.first > b.first || (a.first == b.first && a.second < b.second); });
    for (size_t k = 0; k < top; ++k) {
      uint64_t a = std::min<uint64_t>(i, ranked[k].second), b = std::max<uint64_t>(i, ranked[k].second);
      kept.insert(a << 32 | b);
    }
  }

  std::vector<protocol::ExploreEdge> out;
  out.reserve(kept.size());
  for (auto key : kept) {
    size_t i = key >> 32, j = key & 0xffffffffu;
    std::vector<std::string> terms;
    for (const auto& [term, line] : docs[i].terms)
      if (docs[j].terms.contains(term) && rare(term)) terms.push_back(term);
    protocol::ExploreEdge e;
    e.source = docs[i].doc.id;
    e.target = docs[j].doc.id;
    e.source_hash = docs[i].doc.hash;
    e.target_hash = docs[j].doc.hash;
    e.score = score(i, j, static_cast<uint32_t>(terms.size()));
    if (terms.size() > kTermsPerEdge) terms.resize(kTermsPerEdge);
    e.terms = std::move(terms);
    e.snapshot = snapshot;
    out.push_back(std::move(e));
  }
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
    if (a.score != b.score) return a.score > b.score;
    return a.source != b.source ? a.source < b.source : a.target < b.target;
  });
  if (out.size() > kMostEdges) out.resize(kMostEdges);
  return out;
}

const GraphDocument* find_document(const std::vector<GraphDocument>& docs, int64_t id) {
  for (const auto& d : docs)
    if (d.doc.id == id) return &d;
  return nullptr;
}

protocol::Candidate passage(const GraphDocument& d, uint64_t line) {
  protocol::Candidate c;
  c.document_id = d.doc.id;
  c.path = d.doc.path;
  c.title = fs::path(d.doc.path).stem().string();
  c.content = line >= 1 && line <= d.lines.size() ? d.lines[line - 1] : "";
  c.start_line = line;
  c.end_line = line;
  c.hash = sha256_hex(c.content);
  return c;
}

std::string first_sentence(const std::vector<std::string>& sentences) {
  for (const auto& s : sentences)
    if (!s.empty()) return s;
  return {};
}

}  // namespace

base::Result<void> check_new_root(const std::string& path, const std::vector<protocol::Root>& roots) {
  fs::path p(path);
  if (path.empty() || !p.is_absolute()) return base::fail("文件夹路径必须是绝对路径：" + path);
  std::error_code ec;
  auto status = fs::status(p, ec);
  if (ec || !fs::exists(status)) return base::fail("文件夹不存在：" + path);
  if (!fs::is_directory(status)) return base::fail("不是文件夹：" + path);
  for (const auto& r : roots)
    if (same_folder(r.path, p)) return base::fail("此文件夹已在知识库中：" + path);
  return {};
}

std::string safe_file_name(const std::optional<std::string>& requested, const std::string& fallback) {
  if (!requested) return fallback;
  std::string name = *requested;
  auto cut = name.find_last_of("/\\");
  if (cut != std::string::npos) name = name.substr(cut + 1);
  name.erase(std::remove(name.begin(), name.end(), '\0'), name.end());
  if (name.empty() || name == "." || name == "..") return fallback;
  return name;
}

std::string draft_path(const protocol::Draft& draft) {
  // Kept as given only when it is exactly "drafts/<one plain element>".
  fs::path given(draft.path);
  std::vector<std::string> parts;
  for (const auto& part : given) parts.push_back(part.string());
  if (!given.is_absolute() && parts.size() == 2 && parts[0] == "drafts" && parts[1] != "." && parts[1] != ".." &&
      !parts[1].empty() && draft.path.find('\\') == std::string::npos)
    return draft.path;
  std::string name;
  for (char c : draft.name.empty() ? given.filename().string() : draft.name)
    name.push_back(c == '/' || c == '\\' || c == '\0' ? '-' : c);
  while (!name.empty() && name.front() == '.') name.erase(name.begin());
  if (name.empty()) name = "draft";
  if (!name.ends_with(".md")) name += ".md";
  return "drafts/" + name;
}

base::Result<protocol::Document> save_document(const std::string& path, const std::string& body,
                                               const std::optional<std::string>& expected_hash,
                                               const std::vector<protocol::Root>& roots) {
  fs::path p(path);
  if (!p.is_absolute() || !root_containing(path, roots) || p.lexically_normal() != p)
    return base::fail(std::string(kOutsideRoots) + path);
  std::error_code ec;
  if (fs::exists(p, ec)) {
    if (!fs::is_regular_file(p, ec)) return base::fail("不是文件：" + path);
    auto now = read_text(p, uintmax_t{64} << 20);
    if (!now) return base::fail("无法读取文件：" + path);
    if (expected_hash && *expected_hash != sha256_hex(*now))
      return base::fail("文件已在磁盘上改动，未覆盖：" + path);
  } else if (expected_hash && !expected_hash->empty()) {
    return base::fail("文件已不在磁盘上：" + path);
  }
  // Written beside the file, then moved over it.
  fs::path tmp = p;
  tmp += ".raz-saving";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << body;
    out.flush();
    if (!out) {
      fs::remove(tmp, ec);
      return base::fail("无法写入文件：" + path);
    }
  }
  fs::rename(tmp, p, ec);
  if (ec) {
    fs::remove(tmp, ec);
    return base::fail("无法写入文件：" + path);
  }
  protocol::Document d;
  d.id = 1;
  d.path = path;
  d.name = p.filename().string();
  d.body = body;
  d.hash = sha256_hex(body);
  return d;
}

base::Result<std::string> load_image(const std::string& path, const std::vector<protocol::Root>& roots) {
  fs::path p(path);
  if (!p.is_absolute() || !root_containing(path, roots)) return base::fail(std::string(kOutsideRoots) + path);
  auto type = image_type(p);
  if (!type) return base::fail("不是图片：" + path);
  auto bytes = read_text(p, kLargestImage);
  if (!bytes) return base::fail("无法读取图片：" + path);
  return "data:" + std::string(*type) + ";base64," + base64(*bytes);
}

protocol::ExploreOverview explore_overview(const std::string& scope, const std::vector<protocol::Root>& roots) {
  auto docs = documents_of(scope, roots);
  protocol::ExploreOverview o;
  o.scope = scope;
  o.version = 1;
  o.algorithm = "shared-words";
  o.total = docs.size();
  for (const auto& d : docs)
    if (o.documents.size() < kOverviewDocuments) o.documents.push_back(d.doc);
  o.partial = docs.size() > kOverviewDocuments;
  return o;
}

protocol::ExploreGraph explore_graph(const std::string& scope, const std::vector<protocol::Root>& roots) {
  auto docs = documents_of(scope, roots);
  protocol::ExploreGraph g;
  g.scope = scope;
  g.version = 1;
  g.snapshot = snapshot_of(docs);
  for (const auto& d : docs) g.documents.push_back(d.doc);
  g.edges = edges_of(docs, g.snapshot);
  return g;
}

base::Result<protocol::ExploreNeighbors> explore_neighbors(const std::string& scope, int64_t center, uint64_t offset,
                                                           const std::vector<protocol::Root>& roots) {
  auto docs = documents_of(scope, roots);
  const auto* c = find_document(docs, center);
  if (!c) return base::fail("找不到文档：" + std::to_string(center));
  auto snapshot = snapshot_of(docs);
  std::vector<protocol::ExploreEdge> mine;
  for (auto& e : edges_of(docs, snapshot))
    if (e.source == center || e.target == center) mine.push_back(std::move(e));
  std::stable_sort(mine.begin(), mine.end(), [](const auto& a, const auto& b) { return a.score > b.score; });
  protocol::ExploreNeighbors n;
  n.version = 1;
  n.algorithm = "shared-words";
  n.snapshot = snapshot;
  n.center = c->doc;
  n.total = mine.size();
  for (uint64_t i = offset; i < mine.size() && i < offset + kNeighboursPerPage; ++i) {
    auto other = mine[i].source == center ? mine[i].target : mine[i].source;
    n.documents.push_back(find_document(docs, other)->doc);
    n.edges.push_back(mine[i]);
  }
  n.has_more = offset + kNeighboursPerPage < mine.size();
  n.next_offset = n.has_more ? offset + kNeighboursPerPage : 0;
  return n;
}

base::Result<protocol::ExploreEvidence> explore_evidence(const std::string& scope, int64_t source, int64_t target,
                                                         const std::vector<protocol::Root>& roots) {
  auto docs = documents_of(scope, roots);
  const auto* a = find_document(docs, source);
  const auto* b = find_document(docs, target);
  if (!a || !b) return base::fail("找不到文档：" + std::to_string(a ? target : source));
  protocol::ExploreEvidence e;
  e.version = 1;
  e.algorithm = "shared-words";
  e.left = a->doc;
  e.right = b->doc;
  auto terms = shared_terms(*a, *b);
  if (terms.size() > kTermsPerEdge) terms.resize(kTermsPerEdge);
  for (const auto& term : terms) {
    protocol::EvidencePair pair;
    pair.left = passage(*a, a->terms.at(term));
    pair.right = passage(*b, b->terms.at(term));
    pair.terms = {term};
    e.pairs.push_back(std::move(pair));
  }
  return e;
}

protocol::FoldResult fold_document(const protocol::FoldDocument& document) {
  protocol::FoldResult r;
  for (const auto& section : document.sections) {
    protocol::FoldedSection s;
    s.id = section.id;
    s.topic = section.title;
    for (const auto& unit : section.units) {
      auto first = first_sentence(unit.sentences);
      if (s.takeaway.empty()) s.takeaway = first;
      protocol::FoldedUnit u;
      u.id = unit.id;
      u.evidence = {unit.id};
      u.key = "unit-" + std::to_string(unit.id);
      u.takeaway = first;
      u.topic = section.title;
      u.role = unit.kind;
      r.units.push_back(std::move(u));
    }
    if (s.takeaway.empty()) s.takeaway = section.title;
    r.sections.push_back(std::move(s));
  }
  return r;
}

}  // namespace raz::standin
