// The stand-in's reading of the texts it relates as a graph: any bytes, cut
// at NUL into up to 16 documents. Nothing it reads may crash it, and what
// it answers keeps its bounds: edges between two different documents that
// exist, strongest first, each naming at most five shared words of four
// bytes or more, scores between 0 and 1, at most eight edges a document.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "standin/knowledge.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<std::pair<std::string, std::string>> texts;
  while (texts.size() < 16) {
    auto cut = input.find('\0');
    texts.emplace_back("/fuzz/d" + std::to_string(texts.size()) + ".md", std::string(input.substr(0, cut)));
    if (cut == std::string_view::npos) break;
    input.remove_prefix(cut + 1);
  }
  auto g = raz::standin::graph_of_texts(texts);
  if (g.documents.size() != texts.size()) std::abort();
  const auto n = static_cast<int64_t>(texts.size());
  if (g.edges.size() > 8 * texts.size()) std::abort();
  for (size_t i = 0; i < g.edges.size(); ++i) {
    const auto& e = g.edges[i];
    if (e.source < 1 || e.target > n || e.source >= e.target) std::abort();
    if (e.score < 0.0 || e.score > 1.0) std::abort();
    if (i > 0 && g.edges[i - 1].score < e.score) std::abort();
    if (e.terms.empty() || e.terms.size() > 5) std::abort();
    for (const auto& t : e.terms)
      if (t.size() < 4 || texts[static_cast<size_t>(e.source - 1)].second.size() < t.size()) std::abort();
  }
  return 0;
}
