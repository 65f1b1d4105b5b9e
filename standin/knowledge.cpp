#include "standin/knowledge.h"

#include <openssl/evp.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <span>
#include <sstream>
#include <system_error>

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
  static const std::map<std::string, std::string_view> kTypes{{".png", "image/png"},   {".jpg", "image/jpeg"},
                                                              {".jpeg", "image/jpeg"}, {".gif", "image/gif"},
                                                              {".webp", "image/webp"}, {".bmp", "image/bmp"}};
  auto it = kTypes.find(lower(p.extension().string()));
  if (it == kTypes.end()) return std::nullopt;
  return it->second;
}

// One document as its words: each word's first line (1-based), and the
// lines themselves for the passages of an edge's evidence.
struct WordedDocument {
  protocol::ExploreDocument doc;
  std::map<std::string, uint64_t> terms;  // word -> first line
  std::vector<std::string> lines;
};

bool word_byte(unsigned char c) {
  return c >= 0x80 || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Calls `each(word, line)` for every word of at least four bytes of `text`
// (ASCII lowered; bytes of other scripts kept), in reading order. `word`
// lives until the next call.
template <class F>
void for_each_word(std::string_view text, F&& each) {
  std::string lowered;
  uint64_t line = 1;
  const size_t n = text.size();
  size_t i = 0;
  while (i < n) {
    auto c = static_cast<unsigned char>(text[i]);
    if (!word_byte(c)) {
      if (c == '\n') ++line;
      ++i;
      continue;
    }
    size_t b = i;
    bool upper = false;
    while (i < n && word_byte(static_cast<unsigned char>(text[i]))) {
      upper |= text[i] >= 'A' && text[i] <= 'Z';
      ++i;
    }
    if (i - b < 4) continue;
    auto w = text.substr(b, i - b);
    if (upper) {
      lowered.assign(w);
      for (auto& ch : lowered)
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
      w = lowered;
    }
    each(w, line);
  }
}

protocol::ExploreDocument document_at(const fs::path& p, int64_t id) {
  protocol::ExploreDocument d;
  d.id = id;
  d.path = p.string();
  d.name = p.filename().string();
  d.hash = sha256_hex(d.path);
  auto ext = p.extension().string();
  d.file_type = ext.empty() ? "" : lower(ext.substr(1));
  return d;
}

std::vector<fs::path> files_of(const std::string& scope, const std::vector<protocol::Root>& roots) {
  std::vector<std::string> scopes;
  if (!scope.empty()) scopes.push_back(scope);
  return text_files(scopes, roots);
}

WordedDocument worded(const fs::path& p, int64_t id, const std::vector<protocol::Root>& roots) {
  WordedDocument g;
  g.doc = document_at(p, id);
  auto text = read_text_inside(p, roots);
  if (!text) return g;
  std::istringstream in(*text);
  for (std::string line; std::getline(in, line);) g.lines.push_back(line);
  for_each_word(*text, [&](std::string_view w, uint64_t line) {
    if (g.terms.size() < kTermsPerDocument) g.terms.emplace(std::string(w), line);
  });
  return g;
}

// Numbers for words, in order of first sight, in one open-addressed array
// whose slots hold the first bytes of their word: a lookup touches one slot
// (and the word itself only for words longer than a slot holds), never a
// chain of nodes spread over the heap. A file's words are hashed and their
// slots fetched before they are looked up, so the memory waits overlap.
// Together this keeps reading a scope of tens of thousands of words as fast
// per file as reading a small one.
class WordNumbers {
 public:
  WordNumbers() : slots_(1024) {}

  // Appends the numbers of `ws` to `out`, in order, giving each word not
  // seen before the next new number, until `out` holds `most` distinct
  // numbers; `fresh(number)` tells whether a number is not in `out` yet.
  template <class Fresh>
  void numbers(const std::vector<std::string_view>& ws, std::vector<uint32_t>& out, size_t most, Fresh&& fresh) {
    for (size_t from = 0; from < ws.size() && out.size() < most; from += kBatch) {
      const size_t to = std::min(ws.size(), from + kBatch);
      // Room first, so that no slot moves between its fetch and its lookup.
      while ((words_.size() + (to - from) + 1) * 4 > slots_.size() * 3) grow();
      const size_t mask = slots_.size() - 1;
      for (size_t k = from; k < to; ++k) {
        hashes_[k - from] = std::hash<std::string_view>{}(ws[k]);
        __builtin_prefetch(&slots_[hashes_[k - from] & mask]);
      }
      for (size_t k = from; k < to && out.size() < most; ++k) {
        auto number = find_or_add(ws[k], hashes_[k - from]);
        if (fresh(number)) out.push_back(number);
      }
    }
  }
  std::vector<std::string>& words() { return words_; }

 private:
  static constexpr uint32_t kEmpty = UINT32_MAX;
  static constexpr size_t kHead = 11;
  static constexpr size_t kBatch = 1024;
  struct Slot {
    uint32_t number = kEmpty;
    uint8_t size = 0;  // of the word, at most 255 (longer words: 255)
    char head[kHead] = {};
  };
  static_assert(sizeof(Slot) == 16);

  static uint8_t size_mark(size_t n) { return static_cast<uint8_t>(std::min<size_t>(n, 255)); }
  bool same(const Slot& slot, std::string_view w) const {
    if (slot.size != size_mark(w.size())) return false;
    if (std::memcmp(slot.head, w.data(), std::min(w.size(), kHead)) != 0) return false;
    return w.size() <= kHead || words_[slot.number] == w;
  }
  uint32_t find_or_add(std::string_view w, uint64_t h) {
    const size_t mask = slots_.size() - 1;
    for (size_t i = h & mask;; i = (i + 1) & mask) {
      auto& slot = slots_[i];
      if (slot.number == kEmpty) {
        slot.number = static_cast<uint32_t>(words_.size());
        slot.size = size_mark(w.size());
        std::memcpy(slot.head, w.data(), std::min(w.size(), kHead));
        words_.emplace_back(w);
        return slot.number;
      }
      if (same(slot, w)) return slot.number;
    }
  }
  void grow() {
    std::vector<Slot> bigger(slots_.size() * 2);
    const size_t mask = bigger.size() - 1;
    for (const auto& slot : slots_) {
      if (slot.number == kEmpty) continue;
      size_t i = std::hash<std::string_view>{}(words_[slot.number]) & mask;
      while (bigger[i].number != kEmpty) i = (i + 1) & mask;
      bigger[i] = slot;
    }
    slots_ = std::move(bigger);
  }

  std::vector<Slot> slots_;
  std::vector<std::string> words_;
  std::vector<uint64_t> hashes_ = std::vector<uint64_t>(kBatch);
};

// The documents of a scope with their words as numbers: each word is looked
// up once where it is read, and everything after works on small integers.
struct Corpus {
  std::vector<protocol::ExploreDocument> docs;
  std::vector<std::vector<uint32_t>> terms;  // per document: its words, ascending
  std::vector<std::string> words;            // word number -> word
  // Word number -> the documents that hold it, ascending: one array for
  // all, cut at `first_holder` (one more entry than there are words).
  std::vector<uint32_t> first_holder;
  std::vector<uint32_t> holder_documents;
  std::span<const uint32_t> holders(uint32_t word) const {
    return {holder_documents.data() + first_holder[word], first_holder[word + 1] - first_holder[word]};
  }
};

// Builds a corpus one document at a time, in walk order.
class CorpusBuilder {
 public:
  void add(const fs::path& p, std::optional<std::string> text) {
    auto doc = static_cast<uint32_t>(c_.docs.size());
    c_.docs.push_back(document_at(p, static_cast<int64_t>(doc) + 1));
    auto& mine = c_.terms.emplace_back();
    if (!text) return;
    // Lowered once here, so that every word is a view of the text.
    for (auto& ch : *text)
      if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    ws_.clear();
    for_each_word(*text, [&](std::string_view w, uint64_t) { ws_.push_back(w); });
    numbers_.numbers(ws_, mine, kTermsPerDocument, [&](uint32_t number) {
      if (number >= last_seen_.size()) last_seen_.resize(number + 1, 0);
      if (last_seen_[number] == doc + 1) return false;
      last_seen_[number] = doc + 1;
      return true;
    });
    std::sort(mine.begin(), mine.end());
  }

  Corpus finish() && {
    c_.words = std::move(numbers_.words());
    // The index, counted first and then filled document by document.
    c_.first_holder.assign(c_.words.size() + 1, 0);
    for (const auto& mine : c_.terms)
      for (auto w : mine) ++c_.first_holder[w + 1];
    for (size_t w = 0; w < c_.words.size(); ++w) c_.first_holder[w + 1] += c_.first_holder[w];
    c_.holder_documents.resize(c_.first_holder.back());
    std::vector<uint32_t> next(c_.first_holder.begin(), c_.first_holder.end() - 1);
    for (size_t d = 0; d < c_.terms.size(); ++d)
      for (auto w : c_.terms[d]) c_.holder_documents[next[w]++] = static_cast<uint32_t>(d);
    return std::move(c_);
  }

 private:
  Corpus c_;
  WordNumbers numbers_;
  std::vector<uint32_t> last_seen_;  // word number -> last document + 1 that held it
  std::vector<std::string_view> ws_;
};

// Reads every text file of the scope once. Stops (nullopt) as soon as
// `stop` is set.
std::optional<Corpus> corpus_of(const std::string& scope, const std::vector<protocol::Root>& roots,
                                const std::atomic<bool>& stop) {
  CorpusBuilder builder;
  std::vector<std::string> scopes;
  if (!scope.empty()) scopes.push_back(scope);
  bool stopped = false;
  read_text_files(scopes, roots, [&](const std::string& path, std::optional<std::string_view> text) {
    if (stop.load(std::memory_order_relaxed)) {
      stopped = true;
      return false;
    }
    builder.add(path, text ? std::optional<std::string>(*text) : std::nullopt);
    return true;
  });
  if (stopped) return std::nullopt;
  return std::move(builder).finish();
}

std::string snapshot_of(const std::vector<protocol::ExploreDocument>& docs) {
  std::string all;
  for (const auto& d : docs) all += d.hash;
  return "snapshot-" + sha256_hex(all).substr(0, 16);
}

// Words that many documents share relate none of them in particular; a
// word counts only when at most this many documents hold it: a share of a
// small scope, and never more than a fixed number however large the scope,
// so that each word joins a bounded number of pairs and the work grows
// with the documents, not with their pairs.
constexpr size_t kCommonFloor = 8;
constexpr size_t kCommonShare = 50;  // one in fifty
constexpr size_t kCommonMost = 100;
// Each document keeps its strongest edges, and a graph its strongest ones
// overall, strongest first: a reader draws from the front.
constexpr size_t kEdgesPerDocument = 8;
constexpr size_t kMostEdges = 6000;
// The holders of its words a document looks through for its candidates.
constexpr size_t kHoldersPerDocument = 1000;

size_t common_bound(size_t documents) { return std::clamp(documents / kCommonShare, kCommonFloor, kCommonMost); }

// Edges through the inverted index of the words: each document counts the
// rare words it shares with the others that hold them, keeps its strongest
// few, and an edge names its rarest shared words first. Nullopt once
// `stop` is set.
std::optional<std::vector<protocol::ExploreEdge>> edges_of(const Corpus& c, const std::string& snapshot,
                                                           const std::atomic<bool>& stop) {
  const size_t n = c.docs.size();
  const size_t common = common_bound(n);
  auto rare = [&](uint32_t word) { return c.holders(word).size() <= common; };
  std::vector<uint32_t> shared(n, 0);
  std::vector<uint32_t> touched;
  std::vector<std::pair<double, uint32_t>> ranked;
  std::vector<uint64_t> kept;
  auto score = [&](size_t i, size_t j, uint32_t count) {
    auto smaller = std::min(c.terms[i].size(), c.terms[j].size());
    return smaller ? static_cast<double>(count) / static_cast<double>(smaller) : 0.0;
  };
  std::vector<std::pair<uint32_t, uint32_t>> walk;  // (holders, word)
  for (size_t i = 0; i < n; ++i) {
    if (i % 64 == 0 && stop.load(std::memory_order_relaxed)) return std::nullopt;
    // The rarest words first, until the document's budget of holders is
    // spent: they say most, and the budget bounds the work per document.
    walk.clear();
    for (auto word : c.terms[i])
      if (rare(word)) walk.emplace_back(static_cast<uint32_t>(c.holders(word).size()), word);
    std::sort(walk.begin(), walk.end());
    touched.clear();
    size_t spent = 0;
    for (auto [count, word] : walk) {
      if (spent + count > kHoldersPerDocument) break;
      spent += count;
      for (auto j : c.holders(word)) {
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
    std::partial_sort(
        ranked.begin(), ranked.begin() + static_cast<std::ptrdiff_t>(top), ranked.end(),
        [](const auto& a, const auto& b) { return a.first > b.first || (a.first == b.first && a.second < b.second); });
    for (size_t k = 0; k < top; ++k) {
      uint64_t a = std::min<uint64_t>(i, ranked[k].second), b = std::max<uint64_t>(i, ranked[k].second);
      kept.push_back(a << 32 | b);
    }
  }
  std::sort(kept.begin(), kept.end());
  kept.erase(std::unique(kept.begin(), kept.end()), kept.end());

  // Exact scores of the pairs kept, the strongest first; only those that
  // make the graph become edges.
  struct Scored {
    double score;
    uint32_t i, j;
  };
  std::vector<Scored> scored;
  scored.reserve(kept.size());
  std::vector<uint32_t> both;
  auto shared_rare = [&](size_t i, size_t j) {
    both.clear();
    std::set_intersection(c.terms[i].begin(), c.terms[i].end(), c.terms[j].begin(), c.terms[j].end(),
                          std::back_inserter(both));
    std::erase_if(both, [&](uint32_t w) { return !rare(w); });
  };
  for (size_t k = 0; k < kept.size(); ++k) {
    if (k % 1024 == 0 && stop.load(std::memory_order_relaxed)) return std::nullopt;
    auto i = static_cast<uint32_t>(kept[k] >> 32), j = static_cast<uint32_t>(kept[k] & 0xffffffffu);
    shared_rare(i, j);
    scored.push_back({score(i, j, static_cast<uint32_t>(both.size())), i, j});
  }
  // (Documents are numbered in walk order, so i and j order as their ids do.)
  auto stronger = [](const Scored& a, const Scored& b) {
    if (a.score != b.score) return a.score > b.score;
    return a.i != b.i ? a.i < b.i : a.j < b.j;
  };
  auto drawn = std::min(scored.size(), kMostEdges);
  std::partial_sort(scored.begin(), scored.begin() + static_cast<std::ptrdiff_t>(drawn), scored.end(), stronger);
  scored.resize(drawn);

  std::vector<protocol::ExploreEdge> out;
  out.reserve(scored.size());
  for (const auto& [value, i, j] : scored) {
    shared_rare(i, j);
    protocol::ExploreEdge e;
    e.source = c.docs[i].id;
    e.target = c.docs[j].id;
    e.source_hash = c.docs[i].hash;
    e.target_hash = c.docs[j].hash;
    e.score = value;
    // The rarest shared words say most about why the two belong together.
    auto named = std::min(both.size(), kTermsPerEdge);
    std::partial_sort(both.begin(), both.begin() + static_cast<std::ptrdiff_t>(named), both.end(),
                      [&](uint32_t a, uint32_t b) {
                        auto ha = c.holders(a).size(), hb = c.holders(b).size();
                        return ha != hb ? ha < hb : c.words[a] < c.words[b];
                      });
    for (size_t k = 0; k < named; ++k) e.terms.push_back(c.words[both[k]]);
    e.snapshot = snapshot;
    out.push_back(std::move(e));
  }
  return out;
}

const std::atomic<bool>& never_stopped() {
  static const std::atomic<bool> never{false};
  return never;
}

protocol::Candidate passage(const WordedDocument& d, uint64_t line) {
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
  if (ec || !fs::exists(status)) return base::fail(std::string(kFolderMissing) + path);
  if (!fs::is_directory(status)) return base::fail(std::string(kNotAFolder) + path);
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
    if (expected_hash && *expected_hash != sha256_hex(*now)) return base::fail("文件已在磁盘上改动，未覆盖：" + path);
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
  // Inside a root, and leading into one through its links.
  RAZ_TRY_VOID(authorize_path(path, roots));
  auto type = image_type(p);
  if (!type) return base::fail("不是图片：" + path);
  auto bytes = read_text(p, kLargestImage);
  if (!bytes) return base::fail("无法读取图片：" + path);
  return "data:" + std::string(*type) + ";base64," + base64(*bytes);
}

// The overview lists documents only: their words are not read.
protocol::ExploreOverview explore_overview(const std::string& scope, const std::vector<protocol::Root>& roots) {
  auto files = files_of(scope, roots);
  protocol::ExploreOverview o;
  o.scope = scope;
  o.version = 1;
  o.algorithm = "shared-words";
  o.total = files.size();
  int64_t id = 0;
  for (const auto& p : files) {
    ++id;
    if (o.documents.size() < kOverviewDocuments) o.documents.push_back(document_at(p, id));
  }
  o.partial = files.size() > kOverviewDocuments;
  return o;
}

base::Result<protocol::ExploreGraph> explore_graph(const std::string& scope, const std::vector<protocol::Root>& roots,
                                                   const std::atomic<bool>& stop) {
  auto corpus = corpus_of(scope, roots, stop);
  if (!corpus) return base::fail(std::string(kGraphStopped));
  protocol::ExploreGraph g;
  g.scope = scope;
  g.version = 1;
  g.snapshot = snapshot_of(corpus->docs);
  auto edges = edges_of(*corpus, g.snapshot, stop);
  if (!edges) return base::fail(std::string(kGraphStopped));
  g.edges = std::move(*edges);
  g.documents = std::move(corpus->docs);
  return g;
}

protocol::ExploreGraph explore_graph(const std::string& scope, const std::vector<protocol::Root>& roots) {
  return std::move(*explore_graph(scope, roots, never_stopped()));
}

protocol::ExploreGraph graph_of_texts(const std::vector<std::pair<std::string, std::string>>& texts) {
  CorpusBuilder builder;
  for (const auto& [path, text] : texts) builder.add(path, text);
  auto corpus = std::move(builder).finish();
  protocol::ExploreGraph g;
  g.version = 1;
  g.snapshot = snapshot_of(corpus.docs);
  g.edges = std::move(*edges_of(corpus, g.snapshot, never_stopped()));
  g.documents = std::move(corpus.docs);
  return g;
}

base::Result<protocol::ExploreNeighbors> explore_neighbors(const std::string& scope, int64_t center, uint64_t offset,
                                                           const std::vector<protocol::Root>& roots) {
  auto corpus = std::move(*corpus_of(scope, roots, never_stopped()));
  auto find = [&](int64_t id) -> const protocol::ExploreDocument* {
    // Identifiers are the positions of the walk, from 1.
    return id >= 1 && static_cast<uint64_t>(id) <= corpus.docs.size() ? &corpus.docs[static_cast<size_t>(id - 1)]
                                                                      : nullptr;
  };
  const auto* c = find(center);
  if (!c) return base::fail("找不到文档：" + std::to_string(center));
  auto snapshot = snapshot_of(corpus.docs);
  std::vector<protocol::ExploreEdge> mine;
  auto edges = edges_of(corpus, snapshot, never_stopped());
  for (auto& e : *edges)
    if (e.source == center || e.target == center) mine.push_back(std::move(e));
  std::stable_sort(mine.begin(), mine.end(), [](const auto& a, const auto& b) { return a.score > b.score; });
  protocol::ExploreNeighbors n;
  n.version = 1;
  n.algorithm = "shared-words";
  n.snapshot = snapshot;
  n.center = *c;
  n.total = mine.size();
  for (uint64_t i = offset; i < mine.size() && i < offset + kNeighboursPerPage; ++i) {
    auto other = mine[i].source == center ? mine[i].target : mine[i].source;
    n.documents.push_back(*find(other));
    n.edges.push_back(mine[i]);
  }
  n.has_more = offset + kNeighboursPerPage < mine.size();
  n.next_offset = n.has_more ? offset + kNeighboursPerPage : 0;
  return n;
}

// Only the two documents are read for their lines; the walk names them.
base::Result<protocol::ExploreEvidence> explore_evidence(const std::string& scope, int64_t source, int64_t target,
                                                         const std::vector<protocol::Root>& roots) {
  auto files = files_of(scope, roots);
  auto at = [&](int64_t id) -> std::optional<WordedDocument> {
    if (id < 1 || static_cast<uint64_t>(id) > files.size()) return std::nullopt;
    return worded(files[static_cast<size_t>(id - 1)], id, roots);
  };
  auto a = at(source);
  auto b = at(target);
  if (!a || !b) return base::fail("找不到文档：" + std::to_string(a ? target : source));
  protocol::ExploreEvidence e;
  e.version = 1;
  e.algorithm = "shared-words";
  e.left = a->doc;
  e.right = b->doc;
  std::vector<std::string> terms;
  for (const auto& [term, line] : a->terms)
    if (b->terms.contains(term)) terms.push_back(term);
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
