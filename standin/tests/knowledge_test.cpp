// What the stand-in refuses as a real service would (roots that are not
// absolute, missing or not folders, or already roots; draft and note names
// that would leave their folder), saving against the hash a file was read
// with, images, the graph of related documents, and folding.
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <set>

#include "standin/knowledge.h"
#include "standin/library.h"
#include "standin/store.h"

namespace raz::standin {
namespace {

namespace fs = std::filesystem;

class StandinKnowledge : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("raz-standin-knowledge-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "root" / "sub");
    std::ofstream(dir / "root" / "fruit.md") << "# Fruit\nApples and bananas grow here.\nOrchard notes.\n";
    std::ofstream(dir / "root" / "sub" / "orchard.md") << "The orchard keeps apples.\n";
    std::ofstream(dir / "root" / "alone.txt") << "nothing shared\n";
    std::ofstream(dir / "root" / "dot.png") << std::string("\x89PNG\r\n\x1a\n", 8);
    std::ofstream(dir / "file.txt") << "x";
    roots = {protocol::Root{(dir / "root").string(), "root", "ready", 0, std::nullopt}};
  }
  void TearDown() override { fs::remove_all(dir); }
  std::string at(const std::string& p) { return (dir / p).string(); }

  fs::path dir;
  std::vector<protocol::Root> roots;
};

TEST_F(StandinKnowledge, RefusesRootsARealServiceWouldRefuse) {
  struct Case {
    std::string path;
    std::string message;
  };
  for (const auto& c : std::vector<Case>{
           {"relative/folder", "文件夹路径必须是绝对路径：relative/folder"},
           {"", "文件夹路径必须是绝对路径："},
           {at("missing"), "文件夹不存在：" + at("missing")},
           {at("file.txt"), "不是文件夹：" + at("file.txt")},
           {at("root"), "此文件夹已在知识库中：" + at("root")},
           {at("root/"), "此文件夹已在知识库中：" + at("root/")},
           {at("root/sub/.."), "此文件夹已在知识库中：" + at("root/sub/..")},
       }) {
    auto r = check_new_root(c.path, roots);
    ASSERT_FALSE(r) << c.path;
    EXPECT_EQ(r.error().to_string(), c.message);
  }
  EXPECT_TRUE(check_new_root(at("root/sub"), roots));
}

TEST_F(StandinKnowledge, DraftsAndNotesStayInsideTheirFolder) {
  struct Case {
    std::string path, name, expected;
  };
  for (const auto& c : std::vector<Case>{
           {"drafts/plan.md", "plan", "drafts/plan.md"},
           {"drafts/../../etc/passwd", "evil", "drafts/evil.md"},
           {"/etc/passwd", "", "drafts/passwd.md"},
           {"drafts/a/b.md", "a/../../b", "drafts/a-..-..-b.md"},
           {"drafts/..", "..", "drafts/draft.md"},
           {"x", ".hidden", "drafts/hidden.md"},
       }) {
    protocol::Draft d{c.path, c.name, "", "", true};
    auto path = draft_path(d);
    EXPECT_EQ(path, c.expected) << c.path << " / " << c.name;
    // Always one element inside "drafts".
    auto normal = fs::path(path).lexically_normal();
    EXPECT_EQ(std::distance(normal.begin(), normal.end()), 2) << path;
    EXPECT_EQ(*normal.begin(), "drafts") << path;
  }
  EXPECT_EQ(safe_file_name(std::string("../../x.md"), "f.md"), "x.md");
  EXPECT_EQ(safe_file_name(std::string("a\\b.md"), "f.md"), "b.md");
  EXPECT_EQ(safe_file_name(std::string(".."), "f.md"), "f.md");
  EXPECT_EQ(safe_file_name(std::string("dir/"), "f.md"), "f.md");
  EXPECT_EQ(safe_file_name(std::nullopt, "f.md"), "f.md");
}

TEST_F(StandinKnowledge, SavesOnlyOverTheTextItWasReadWith) {
  auto path = at("root/fruit.md");
  auto read = read_document(path, roots).value();
  auto saved = save_document(path, "new body\n", read.hash, roots);
  ASSERT_TRUE(saved) << saved.error().to_string();
  EXPECT_EQ(saved->hash, sha256_hex("new body\n"));
  // The hash read before the save no longer matches: nothing is written.
  std::ofstream(path) << "changed on disk\n";
  auto refused = save_document(path, "mine\n", saved->hash, roots);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(), "文件已在磁盘上改动，未覆盖：" + path);
  EXPECT_EQ(read_document(path, roots)->body, "changed on disk\n");
  EXPECT_FALSE(save_document(at("file.txt"), "x", std::nullopt, roots));
  EXPECT_FALSE(save_document(at("root/../file.txt"), "x", std::nullopt, roots));
  EXPECT_TRUE(save_document(at("root/new.md"), "fresh", std::nullopt, roots));
  EXPECT_FALSE(fs::exists(at("root/new.md.raz-saving")));
}

// What read_document refuses, each with its own words: a link inside a root
// to a file outside every root (the walker does not follow it either), a
// file past the 64 MiB a document may have (sparse: no disk is used). A
// link that stays inside the root is read.
TEST_F(StandinKnowledge, ReadDocumentRefusesLinksOutOfTheRootsAndFilesPastItsLimit) {
  fs::create_symlink(dir / "file.txt", dir / "root" / "out.md");
  fs::create_symlink(dir / "root" / "fruit.md", dir / "root" / "in.md");
  { std::ofstream big(dir / "root" / "big.md"); }
  fs::resize_file(dir / "root" / "big.md", std::uintmax_t{2} << 30);
  struct Case {
    const char* title;
    std::string path;
    std::string expected;  // the message, or the body
    bool read;
  };
  for (const auto& c : std::vector<Case>{
           {"link_out_of_the_roots", at("root/out.md"), "路径不在知识库中：" + at("root/out.md"), false},
           {"two_gibibytes", at("root/big.md"), "文件超过 64 MiB 的读取上限：" + at("root/big.md"), false},
           {"link_inside_the_root", at("root/in.md"), "# Fruit\nApples and bananas grow here.\nOrchard notes.\n", true},
       }) {
    SCOPED_TRACE(c.title);
    auto r = read_document(c.path, roots);
    ASSERT_EQ(r.has_value(), c.read) << (r ? r->body : r.error().to_string());
    EXPECT_EQ(r ? r->body : r.error().to_string(), c.expected);
  }
}

TEST_F(StandinKnowledge, ImagesBecomeDataAddresses) {
  EXPECT_EQ(load_image(at("root/dot.png"), roots).value(), "data:image/png;base64,iVBORw0KGgo=");
  EXPECT_FALSE(load_image(at("root/fruit.md"), roots));
  EXPECT_FALSE(load_image(at("file.txt"), roots));
}

TEST_F(StandinKnowledge, RelatesDocumentsThatShareWords) {
  auto graph = explore_graph("", roots);
  ASSERT_EQ(graph.documents.size(), 3u);
  ASSERT_EQ(graph.edges.size(), 1u);
  const auto& edge = graph.edges[0];
  EXPECT_EQ(edge.snapshot, graph.snapshot);
  EXPECT_NE(std::find(edge.terms.begin(), edge.terms.end(), "apples"), edge.terms.end());
  auto overview = explore_overview("", roots);
  EXPECT_EQ(overview.total, 3u);

  auto fruit = std::find_if(graph.documents.begin(), graph.documents.end(), [](const auto& d) {
                 return d.name == "fruit.md";
               })->id;
  auto n = explore_neighbors("", fruit, 0, roots).value();
  EXPECT_EQ(n.center.name, "fruit.md");
  ASSERT_EQ(n.documents.size(), 1u);
  EXPECT_EQ(n.documents[0].name, "orchard.md");
  EXPECT_FALSE(n.has_more);
  EXPECT_FALSE(explore_neighbors("", 99, 0, roots));

  auto e = explore_evidence("", edge.source, edge.target, roots).value();
  ASSERT_FALSE(e.pairs.empty());
  for (const auto& pair : e.pairs) {
    EXPECT_GE(pair.left.start_line, 1u);
    EXPECT_FALSE(pair.left.content.empty());
    EXPECT_FALSE(pair.right.content.empty());
  }
  EXPECT_EQ(explore_graph(at("root/sub"), roots).documents.size(), 1u);
}

// A folder of many files whose every file says the same words, plus a few
// pairs that share a word of their own: the common words draw nothing, each
// pair is joined, and edges come strongest first within their bounds.
TEST_F(StandinKnowledge, GraphOfAManyFileFolderKeepsTheEdgesThatMeanSomething) {
  fs::create_directories(dir / "many");
  constexpr int kFiles = 2600;
  for (int i = 0; i < kFiles; ++i) {
    std::ofstream out(dir / "many" / ("n" + std::to_string(i) + ".md"));
    out << "common words everywhere always\n";
    if (i < 20) out << "pairword" << i / 2 << "\n";
  }
  std::vector<protocol::Root> many{protocol::Root{(dir / "many").string(), "many", "ready", 0, std::nullopt}};
  EXPECT_EQ(with_counts(many)[0].count, static_cast<uint64_t>(kFiles));
  auto graph = explore_graph("", many);
  EXPECT_EQ(graph.documents.size(), static_cast<size_t>(kFiles));
  ASSERT_EQ(graph.edges.size(), 10u);
  for (const auto& e : graph.edges) {
    ASSERT_EQ(e.terms.size(), 1u);
    EXPECT_TRUE(e.terms[0].starts_with("pairword")) << e.terms[0];
  }
  // The strongest edges of a document among many come first.
  fs::create_directories(dir / "ranked");
  std::ofstream(dir / "ranked" / "a.md") << "alpha beta gamma delta\n";
  std::ofstream(dir / "ranked" / "b.md") << "alpha beta gamma delta\n";
  std::ofstream(dir / "ranked" / "c.md") << "alpha zzzz yyyy xxxx\n";
  std::vector<protocol::Root> ranked{protocol::Root{(dir / "ranked").string(), "r", "ready", 0, std::nullopt}};
  auto r = explore_graph("", ranked);
  ASSERT_EQ(r.edges.size(), 3u);
  EXPECT_DOUBLE_EQ(r.edges[0].score, 1.0);
  for (size_t i = 1; i < r.edges.size(); ++i) EXPECT_GE(r.edges[i - 1].score, r.edges[i].score);
}

// An edge names the words its two documents share, the rarest first: they
// say most about why the two belong together.
TEST_F(StandinKnowledge, AnEdgeNamesItsRarestSharedWordsFirst) {
  fs::create_directories(dir / "words");
  std::ofstream(dir / "words" / "a.md") << "aaaa bbbb zebra\n";
  std::ofstream(dir / "words" / "b.md") << "aaaa bbbb zebra\n";
  std::ofstream(dir / "words" / "c.md") << "aaaa bbbb\n";
  std::ofstream(dir / "words" / "d.md") << "aaaa\n";
  std::vector<protocol::Root> words{protocol::Root{(dir / "words").string(), "w", "ready", 0, std::nullopt}};
  auto graph = explore_graph("", words);
  auto ab = std::find_if(graph.edges.begin(), graph.edges.end(),
                         [](const auto& e) { return e.source == 1 && e.target == 2; });
  ASSERT_NE(ab, graph.edges.end());
  EXPECT_EQ(ab->terms, (std::vector<std::string>{"zebra", "bbbb", "aaaa"}));
}

// Words are told apart by all their bytes, however long and however alike
// their beginnings: only the documents that share a word are joined.
TEST_F(StandinKnowledge, LongWordsAlikeAtTheStartAreDifferentWords) {
  const std::string longest(300, 'q');
  const std::vector<std::pair<std::string, std::string>> texts{{"/t/a.md", "internationalization " + longest + "a\n"},
                                                               {"/t/b.md", "Internationalization\n"},
                                                               {"/t/c.md", "internationalisation " + longest + "b\n"},
                                                               {"/t/d.md", longest + "a\n"}};
  auto g = graph_of_texts(texts);
  std::set<std::pair<int64_t, int64_t>> joined;
  for (const auto& e : g.edges) joined.emplace(e.source, e.target);
  EXPECT_EQ(joined, (std::set<std::pair<int64_t, int64_t>>{{1, 2}, {1, 4}}));
}

// A graph asked to stop gives up, in its own words, and draws nothing.
TEST_F(StandinKnowledge, AGraphStopsWhenAsked) {
  std::atomic<bool> stop{true};
  auto stopped = explore_graph("", roots, stop);
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().to_string(), "关系图的计算已停止");
  stop = false;
  auto drawn = explore_graph("", roots, stop);
  ASSERT_TRUE(drawn) << drawn.error().to_string();
  EXPECT_EQ(drawn->documents.size(), 3u);
}

TEST_F(StandinKnowledge, FoldsIntoFirstSentencesAndHeadings) {
  protocol::FoldDocument doc{"t",
                             {protocol::FoldSection{0, "Intro", 1, {{0, "p", {"First.", "Second."}}}, {}},
                              protocol::FoldSection{1, "Empty", 2, {}, {}}}};
  auto r = fold_document(doc);
  ASSERT_EQ(r.sections.size(), 2u);
  EXPECT_EQ(r.sections[0].takeaway, "First.");
  EXPECT_EQ(r.sections[0].topic, "Intro");
  EXPECT_EQ(r.sections[1].takeaway, "Empty");
  ASSERT_EQ(r.units.size(), 1u);
  EXPECT_EQ(r.units[0].takeaway, "First.");
}

}  // namespace
}  // namespace raz::standin
