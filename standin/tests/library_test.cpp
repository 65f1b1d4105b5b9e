// The stand-in's view of its folders: which paths it authorises, and what
// searching and answering find in the roots' text files.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <set>

#include "standin/knowledge.h"
#include "standin/library.h"

namespace raz::standin {
namespace {

namespace fs = std::filesystem;

class StandinLibrary : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("raz-standin-library-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "root" / "sub");
    fs::create_directories(dir / "rootx");
    std::ofstream(dir / "root" / "a.md") << "# 标题\n苹果 apple\n";
    std::ofstream(dir / "root" / "sub" / "b.txt") << "Banana APPLE pie\n";
    std::ofstream(dir / "root" / "c.bin") << "apple\n";
    std::ofstream(dir / "rootx" / "d.md") << "apple\n";
    roots = {protocol::Root{(dir / "root").string(), "root", "ready", 0, std::nullopt}};
  }
  void TearDown() override { fs::remove_all(dir); }
  std::string at(const std::string& p) { return (dir / p).string(); }

  fs::path dir;
  std::vector<protocol::Root> roots;
};

TEST_F(StandinLibrary, AuthorisesOnlyAbsolutePathsInsideARoot) {
  EXPECT_EQ(authorize_path(at("root/sub/../a.md"), roots).value(), at("root/a.md"));
  EXPECT_EQ(authorize_path(at("root"), roots).value(), at("root"));
  for (const auto& refused : {at("rootx/d.md"), at("root/../rootx/d.md"), std::string("root/a.md"), std::string()})
    EXPECT_EQ(authorize_path(refused, roots).error().to_string(), "路径不在知识库中：" + refused) << refused;
}

TEST_F(StandinLibrary, SearchFindsNamesAndTextOfTextFiles) {
  auto found = search_entries("apple", {}, 0, roots);
  ASSERT_EQ(found.entries.size(), 2u);
  EXPECT_EQ(found.entries[0].path, at("root/a.md"));
  EXPECT_EQ(found.entries[1].path, at("root/sub/b.txt"));
  EXPECT_EQ(search_entries("apple", {at("root/sub")}, 0, roots).entries.size(), 1u);
  EXPECT_TRUE(search_entries("apple", {}, 1, roots).entries.empty());
  EXPECT_EQ(search_entries("apple", {}, 1, roots).pagination.total, 2u);
}

TEST_F(StandinLibrary, QuickSearchPagesEveryHitWithItsLine) {
  fs::create_directories(dir / "root" / "many");
  for (int i = 0; i < 45; ++i)
    std::ofstream(dir / "root" / "many" / (std::to_string(100 + i) + ".md")) << "# Stripes\nplain\nA Zebra here\n";
  std::ofstream(dir / "root" / "zebra-name.md") << "nothing\n";
  struct Case {
    uint64_t page;
    size_t hits;
  };
  std::set<std::string> seen;
  for (const auto& c : std::vector<Case>{{0, 20}, {1, 20}, {2, 6}, {3, 0}}) {
    auto found = search_quick("zebra", {}, c.page, roots);
    EXPECT_EQ(found.pagination.total, 46u) << c.page;
    EXPECT_EQ(found.pagination.page, c.page);
    ASSERT_EQ(found.hits.size(), c.hits) << c.page;
    EXPECT_EQ(found.terms, std::vector<std::string>{"zebra"});
    for (const auto& hit : found.hits) {
      if (const auto* e = std::get_if<protocol::QuickSearchEntry>(&hit)) {
        EXPECT_EQ(e->value.path, at("root/zebra-name.md"));
        seen.insert(e->value.path);
        continue;
      }
      const auto& passage = std::get<protocol::QuickSearchCandidate>(hit).value;
      EXPECT_EQ(passage.start_line, 3u) << passage.path;
      EXPECT_EQ(passage.content, "A Zebra here");
      EXPECT_EQ(passage.heading, "Stripes");
      seen.insert(passage.path);
    }
  }
  EXPECT_EQ(seen.size(), 46u);
}

// What a quick search finds in one note: the case of ASCII letters is
// ignored, every other byte (UTF-8's) must match as it stands; the first
// line holding any term is the hit, with its number, its heading and its
// range in the text.
TEST_F(StandinLibrary, QuickSearchMatchesAsItAlwaysHas) {
  struct Case {
    std::string name;
    std::string text;
    std::string query;
    uint64_t line;  // 0: no hit in the text
    std::string content = {};
    std::string heading = {};
    uint64_t offset = 0;
  };
  const std::string filler(40, '.');
  const std::vector<Case> cases{
      {"lower finds upper", "# Stripes\nplain\nA ZEBRA here\n", "zebra", 3, "A ZEBRA here", "Stripes", 16},
      {"upper finds lower", "a zebra\n", "ZeBrA", 1, "a zebra", "", 0},
      {"UTF-8 as it stands", "# 标题\n苹果 apple\n", "苹果", 2, "苹果 apple", "标题", 9},
      {"non-ASCII case is not folded", "ÜBER alles\n", "über", 0},
      {"non-ASCII upper is not folded", "über alles\n", "ÜBER", 0},
      {"ASCII beside UTF-8 folds", "Straße NACH\n", "straße", 1, "Straße NACH", "", 0},
      {"sharp s is no ss", "STRASSE\n", "straße", 0},
      {"a term never spans lines", "ap\nple\n", "apple", 0},
      {"the first line of any term", "one\ntwo zebra\nthree apple\n", "apple zebra", 2, "two zebra", "", 4},
      {"punctuation after a term is dropped", "x\nzebra\n", "zebra,", 2, "zebra", "", 2},
      {"CRLF lines", "a\r\n# Head\r\nZebra\r\n", "zebra", 3, "Zebra", "Head", 11},
      {"the hit line as its heading", "# Zebra facts\nmore\n", "zebra", 1, "# Zebra facts", "Zebra facts", 0},
      {"a bare heading", "###\nzebra\n", "zebra", 2, "zebra", "", 4},
      {"the last heading before the hit", "# A\n## B\nx\nzebra\n# C\n", "zebra", 4, "zebra", "B", 11},
      {"no newline at the end", filler + "zebra", "zebra", 1, filler + "zebra", "", 0},
      {"a hit at each end of a long line", "zebra" + filler + filler + "zebra\n", "zebra", 1,
       "zebra" + filler + filler + "zebra", "", 0},
      {"a near miss before the hit", "zebzebra\n", "zebra", 1, "zebzebra", "", 0},
      {"the term longer than the text", "zeb", "zebra", 0},
      {"an empty text", "", "zebra", 0},
      {"brackets are no letters", "Z[A\n", "z{a", 0},
      {"bytes that differ only in 0x20", "@ebra\n`EBRA\n", "`ebra", 2, "`EBRA", "", 6},
  };
  for (const auto& c : cases) {
    const fs::path folder = dir / "table";
    fs::remove_all(folder);
    fs::create_directories(folder);
    std::ofstream(folder / "x.md", std::ios::binary) << c.text;
    std::vector<protocol::Root> table{protocol::Root{folder.string(), "table", "ready", 0, std::nullopt}};
    auto found = search_quick(c.query, {}, 0, table);
    if (c.line == 0) {
      EXPECT_EQ(found.pagination.total, 0u) << c.name;
      EXPECT_TRUE(search_entries(c.query, {}, 0, table).entries.empty()) << c.name;
      continue;
    }
    ASSERT_EQ(found.hits.size(), 1u) << c.name;
    const auto* hit = std::get_if<protocol::QuickSearchCandidate>(&found.hits[0]);
    ASSERT_TRUE(hit) << c.name;
    EXPECT_EQ(hit->value.start_line, c.line) << c.name;
    EXPECT_EQ(hit->value.end_line, c.line) << c.name;
    EXPECT_EQ(hit->value.content, c.content) << c.name;
    EXPECT_EQ(hit->value.heading, c.heading) << c.name;
    ASSERT_EQ(hit->value.source_ranges.size(), 1u) << c.name;
    EXPECT_EQ(hit->value.source_ranges[0].first, c.offset) << c.name;
    EXPECT_EQ(hit->value.source_ranges[0].second, c.offset + c.content.size()) << c.name;
    EXPECT_EQ(search_entries(c.query, {}, 0, table).entries.size(), 1u) << c.name;
  }
}

TEST_F(StandinLibrary, AnswersQuoteThePassagesFound) {
  auto passages = find_passages(terms_of("苹果"), {}, roots, 5);
  ASSERT_EQ(passages.size(), 1u);
  EXPECT_EQ(passages[0].heading, "标题");
  EXPECT_EQ(passages[0].start_line, 2u);
  EXPECT_NE(answer_from("苹果", passages).find("苹果 apple"), std::string::npos);
  EXPECT_EQ(answer_from("梨", {}), "知识库中没有找到与“梨”相关的内容。");
}

// An answer is written in the interface language of the settings; a code
// the registry lacks falls back as the registry does.
TEST_F(StandinLibrary, AnswersAreWrittenInTheInterfaceLanguage) {
  auto passages = find_passages(terms_of("苹果"), {}, roots, 5);
  ASSERT_EQ(passages.size(), 1u);
  struct Case {
    const char* language;
    const char* opening;
    const char* line;
    const char* none;
  };
  const Case cases[] = {
      {"zh-CN", "根据知识库中的 1 处内容：", "》第 2 行](", "知识库中没有找到与“梨”相关的内容。"},
      {"en", "From 1 passages of the library:", "”, line 2](", "Nothing in the library relates to “梨”."},
      {"en-GB", "From 1 passages of the library:", "”, line 2](", "Nothing in the library relates to “梨”."},
      {"zh-TW", "根據知識庫中的 1 處內容：", "》第 2 行](", "知識庫中沒有找到與「梨」相關的內容。"},
      {"zh-HK", "根據知識庫中的 1 處內容：", "》第 2 行](", "知識庫中沒有找到與「梨」相關的內容。"},
      {"ja", "ライブラリの 1 か所の内容から：", "』2 行目](",
       "ライブラリには「梨」に関する内容が見つかりませんでした。"},
      {"ko", "라이브러리의 내용 1곳에 따르면:", "》 2행](", "라이브러리에서 “梨”와(과) 관련된 내용을 찾지 못했습니다."},
      {"es", "Según 1 pasajes de la biblioteca:", "», línea 2](", "No hay nada en la biblioteca sobre «梨»."},
      {"fr", "根据知识库中的 1 处内容：", "》第 2 行](", "知识库中没有找到与“梨”相关的内容。"},
  };
  for (const auto& c : cases) {
    auto answer = answer_from("苹果", passages, c.language);
    EXPECT_TRUE(answer.starts_with(c.opening)) << c.language << ": " << answer;
    EXPECT_NE(answer.find(c.line), std::string::npos) << c.language << ": " << answer;
    EXPECT_NE(answer.find("苹果 apple"), std::string::npos) << c.language;
    EXPECT_EQ(answer_from("梨", {}, c.language), c.none) << c.language;
  }
}

TEST_F(StandinLibrary, ListsOnlyFoldersInsideRoots) {
  auto entries = list_entries(at("root"), false, roots);
  ASSERT_TRUE(entries);
  ASSERT_EQ(entries->size(), 3u);
  EXPECT_TRUE((*entries)[0].directory);
  EXPECT_FALSE((*entries)[0].modified_ms) << "folder times only when asked";
  EXPECT_TRUE((*entries)[1].modified_ms);
  EXPECT_FALSE(list_entries(at("rootx"), false, roots));
}

// The searches read every file into one buffer kept from file to file: a
// file sees only its own bytes, whatever a larger one before it left.
TEST_F(StandinLibrary, EachFileIsSearchedAsItsOwnText) {
  const fs::path folder = dir / "buffer";
  fs::create_directories(folder);
  std::ofstream(folder / "a.md", std::ios::binary) << std::string(200000, '.') + "zebra\n";
  std::ofstream(folder / "b.md", std::ios::binary) << "zeb";
  std::ofstream(folder / "c.md", std::ios::binary) << "";
  std::ofstream(folder / "d.md", std::ios::binary) << "ra\n";
  std::ofstream(folder / "e.md", std::ios::binary) << std::string(70000, '-') + "ebr\n";
  const std::vector<protocol::Root> table{protocol::Root{folder.string(), "buffer", "ready", 0, std::nullopt}};
  struct Case {
    std::string query;
    std::vector<std::string> found;
  };
  for (const auto& c : std::vector<Case>{{"zebra", {"a.md"}}, {"ra", {"a.md", "d.md"}}, {"ebr", {"a.md", "e.md"}}}) {
    std::vector<std::string> quick, entries;
    for (const auto& hit : search_quick(c.query, {}, 0, table).hits)
      quick.push_back(fs::path(std::get<protocol::QuickSearchCandidate>(hit).value.path).filename().string());
    for (const auto& e : search_entries(c.query, {}, 0, table).entries) entries.push_back(e.name);
    EXPECT_EQ(quick, c.found) << c.query;
    EXPECT_EQ(entries, c.found) << c.query;
  }
}

// The walkers give the files in the order of their paths' elements (a
// folder's files before a name that only begins with the folder's), for
// every kind of scope and for roots side by side or one inside another.
TEST_F(StandinLibrary, WalksInThePathsOrderWithinTheScope) {
  const fs::path base = dir / "order";
  for (const char* f : {"r/a/z.md", "r/a-b.md", "r/a.md", "r/B.md", "r/b/c/d.md", "r/x.txt", "r/y.bin",
                        "r/.hidden/h.md", "r/.dot.md", "rx/d.md"}) {
    fs::create_directories((base / f).parent_path());
    std::ofstream(base / f) << "apple\n";
  }
  auto at = [&](const std::string& p) { return (base / p).string(); };
  auto root = [&](const std::string& p) { return protocol::Root{at(p), p, "ready", 0, std::nullopt}; };
  struct Case {
    std::string name;
    std::vector<protocol::Root> roots;
    std::vector<std::string> scope;
    std::vector<std::string> files;
  };
  const std::vector<std::string> all{"r/B.md", "r/a/z.md", "r/a-b.md", "r/a.md", "r/b/c/d.md", "r/x.txt"};
  const std::vector<Case> cases{
      {"one root", {root("r")}, {}, all},
      {"a folder", {root("r")}, {at("r/b")}, {"r/b/c/d.md"}},
      {"a file", {root("r")}, {at("r/a.md")}, {"r/a.md"}},
      {"forms not normal", {root("r")}, {at("r/b/c/"), at("r/a/../a-b.md")}, {"r/a-b.md", "r/b/c/d.md"}},
      {"the root itself", {root("r")}, {at("r")}, all},
      {"outside every root", {root("r")}, {at("rx")}, {}},
      {"roots side by side",
       {root("rx"), root("r")},
       {},
       {"r/B.md", "r/a/z.md", "r/a-b.md", "r/a.md", "r/b/c/d.md", "r/x.txt", "rx/d.md"}},
      {"a root inside a root",
       {root("r"), root("r/b")},
       {},
       {"r/B.md", "r/a/z.md", "r/a-b.md", "r/a.md", "r/b/c/d.md", "r/b/c/d.md", "r/x.txt"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> expected;
    for (const auto& f : c.files) expected.push_back(at(f));
    std::vector<std::string> walked;
    for (const auto& p : text_files(c.scope, c.roots)) walked.push_back(p.string());
    EXPECT_EQ(walked, expected) << c.name;
    std::vector<std::string> found;
    for (const auto& hit : search_quick("apple", c.scope, 0, c.roots).hits)
      found.push_back(std::get<protocol::QuickSearchCandidate>(hit).value.path);
    EXPECT_EQ(found, expected) << c.name;
  }
  // A root written with a trailing separator shows its files without a
  // second one.
  auto listed = list_files({protocol::Root{at("r") + "/", "r", "ready", 0, std::nullopt}});
  ASSERT_EQ(listed.size(), all.size());
  EXPECT_EQ(listed[1].path, at("r/a/z.md"));
}

// A symbolic link is followed where it leads into a root, as a document is
// read through it, and nowhere else: every walker of the library (the
// searches, the listings, the counts, the graph, the passages of answers)
// and every path check (reading, opening, images) treat each kind of link
// alike.
TEST_F(StandinLibrary, LinksAreFollowedOnlyWhereTheyLeadIntoARoot) {
  struct Link {
    std::string at;      // inside the root
    std::string target;  // "root/..." or "outside/..." of the case's folder
  };
  struct Case {
    std::string name;
    std::vector<Link> links;
    std::vector<std::string> found;    // what every walker finds, in order, beside the note itself
    std::vector<std::string> entries;  // the root's entries beside "notes"
    std::string document;              // a text reached through the links
    std::string image;                 // an image reached through the links
    std::string folder;                // a folder reached through the links, or ""
    bool allowed;                      // whether the three may be read and listed
  };
  const std::vector<Case> cases{
      {"a file outside",
       {{"via.md", "outside/far.md"}, {"via.png", "outside/far.png"}},
       {},
       {},
       "via.md",
       "via.png",
       "",
       false},
      {"a folder outside", {{"via", "outside"}}, {}, {}, "via/far.md", "via/far.png", "via", false},
      {"a link to a link outside",
       {{"via.md", "outside/far.md"}, {"hop.md", "root/via.md"}, {"hop.png", "outside/hop.png"}},
       {},
       {},
       "hop.md",
       "hop.png",
       "",
       false},
      {"a file inside",
       {{"via.md", "root/notes/near.md"}, {"via.png", "root/notes/near.png"}},
       {"via.md"},
       {"via.md", "via.png"},
       "via.md",
       "via.png",
       "",
       true},
      {"a folder inside",
       {{"via", "root/notes"}},
       {"via/near.md"},
       {"via"},
       "via/near.md",
       "via/near.png",
       "via",
       true},
      {"a link to a link inside",
       {{"via.md", "root/notes/near.md"}, {"hop.md", "root/via.md"}},
       {"hop.md", "via.md"},
       {"hop.md", "via.md"},
       "hop.md",
       "notes/near.png",
       "",
       true},
      {"a folder that leads back up",
       {{"notes/up", "root"}},
       {},
       {},
       "notes/up/notes/near.md",
       "notes/up/notes/near.png",
       "notes/up",
       true},
  };
  const std::string png("\x89PNG\r\n\x1a\n", 8);
  for (const auto& c : cases) {
    const fs::path base = dir / "links";
    fs::remove_all(base);
    fs::create_directories(base / "root" / "notes");
    fs::create_directories(base / "outside");
    std::ofstream(base / "root" / "notes" / "near.md") << "# Near\nwombat near\n";
    std::ofstream(base / "root" / "notes" / "near.png") << png;
    std::ofstream(base / "outside" / "far.md") << "# Far\nwombat far\n";
    std::ofstream(base / "outside" / "far.png") << png;
    fs::create_symlink(base / "outside" / "far.png", base / "outside" / "hop.png");
    for (const auto& l : c.links) fs::create_symlink(base / l.target, base / "root" / l.at);
    const std::string root = (base / "root").string();
    const std::vector<protocol::Root> linked{protocol::Root{root, "root", "ready", 0, std::nullopt}};
    auto in_root = [&](const std::string& rel) { return root + "/" + rel; };

    std::vector<std::string> expected{in_root("notes/near.md")};
    for (const auto& f : c.found) expected.push_back(in_root(f));
    std::sort(expected.begin(), expected.end());
    auto paths_of = [](const auto& items, auto path) {
      std::vector<std::string> out;
      for (const auto& item : items) out.push_back(path(item));
      return out;
    };
    auto quick = search_quick("wombat", {root}, 0, linked);
    EXPECT_EQ(
        paths_of(quick.hits, [](const auto& h) { return std::get<protocol::QuickSearchCandidate>(h).value.path; }),
        expected)
        << c.name << ": quick search";
    EXPECT_EQ(paths_of(search_entries("wombat", {}, 0, linked).entries, [](const auto& e) { return e.path; }), expected)
        << c.name << ": search";
    EXPECT_EQ(paths_of(list_files(linked), [](const auto& f) { return f.path; }), expected) << c.name << ": files";
    auto passages = paths_of(find_passages({"wombat"}, {}, linked, 50), [](const auto& p) { return p.path; });
    std::sort(passages.begin(), passages.end());
    EXPECT_EQ(passages, expected) << c.name << ": passages";
    EXPECT_EQ(paths_of(explore_graph("", linked).documents, [](const auto& d) { return d.path; }), expected)
        << c.name << ": graph";
    EXPECT_EQ(with_counts(linked)[0].count, expected.size()) << c.name << ": count";

    std::vector<std::string> names{"notes"};
    names.insert(names.end(), c.entries.begin(), c.entries.end());
    auto entries = list_entries(root, false, linked);
    ASSERT_TRUE(entries) << c.name;
    auto listed = paths_of(*entries, [](const auto& e) { return e.name; });
    std::sort(listed.begin(), listed.end());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(listed, names) << c.name << ": entries";

    const std::string refused = "路径不在知识库中：";
    auto check = [&](const std::string& what, const auto& result, const std::string& path) {
      if (c.allowed) EXPECT_TRUE(result) << c.name << ": " << what << ": " << result.error().to_string();
      else if (result) ADD_FAILURE() << c.name << ": " << what << " of " << path << " was answered";
      else EXPECT_EQ(result.error().to_string(), refused + path) << c.name << ": " << what;
    };
    check("read", read_document(in_root(c.document), linked), in_root(c.document));
    check("authorise", authorize_path(in_root(c.document), linked), in_root(c.document));
    check("image", load_image(in_root(c.image), linked), in_root(c.image));
    if (!c.folder.empty()) check("listing", list_entries(in_root(c.folder), false, linked), in_root(c.folder));
  }
}

}  // namespace
}  // namespace raz::standin
