// The folder browser and the locations list over temporary folders, and
// the two commands through the dispatcher.
#include <gtest/gtest.h>

#include <fstream>

#include "src/testing/harness.h"
#include "src/tools/folder_picker/folder_picker.h"

namespace raz::app {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;

// Checks the folder listing, its sort order and the list of places and volumes by direct calls,
// then the two commands through a harness. The Browser fixture builds a fresh tree for each of its
// tests, and the home folder is switched by setting HOME for the length of a scope. This helper
// keeps the names in the order returned, so one comparison checks both membership and order.
std::vector<std::string> names(const FolderListing& l) {
  std::vector<std::string> out;
  for (const auto& f : l.folders) out.push_back(f.name);
  return out;
}

class Browser : public ::testing::Test {
 protected:
  void SetUp() override {
    // The listing reports resolved paths, so the expected ones must start from a canonical folder
    // too.
    dir = fs::canonical(testing::make_temp_dir("browse"));
    for (auto n : {"beta", "Alpha", ".git", "Ärger", "zeta"}) fs::create_directories(dir / n);
    std::ofstream(dir / "file.md") << "x";
    fs::create_directory_symlink(dir / "beta", dir / "link-to-beta");
    // This link sits beside the folder, not in it, so that the folder itself can be reached
    // through a link. Removing the tree would miss it, which is why TearDown removes it by name.
    fs::create_directory_symlink(dir, dir.parent_path() / (dir.filename().string() + "-link"));
  }
  void TearDown() override {
    fs::remove(dir.parent_path() / (dir.filename().string() + "-link"));
    fs::remove_all(dir);
  }
  fs::path dir;
};

TEST_F(Browser, ListsChildFoldersSortedWithoutLinksOrHiddenOnes) {
  auto l = list_child_folders(dir.string(), false).value();
  EXPECT_EQ(l.path, dir.string());
  EXPECT_EQ(l.parent, dir.parent_path().string());
  // The order compares lower-cased names by their bytes: "Alpha" comes before "beta" despite its
  // capital, and "Ärger" follows "zeta" because the first UTF-8 byte of "ä" is above every ASCII
  // letter.
  EXPECT_EQ(names(l), (std::vector<std::string>{"Alpha", "beta", "zeta", "Ärger"}));
  EXPECT_EQ(l.folders[0].path, (dir / "Alpha").string());
  // Asking for hidden folders adds only ".git". The file and the link to "beta" stay out either
  // way.
  auto hidden = list_child_folders(dir.string(), true).value();
  EXPECT_EQ(names(hidden), (std::vector<std::string>{".git", "Alpha", "beta", "zeta", "Ärger"}));
}

TEST_F(Browser, ResolvesTheFolderAndStartsAtHome) {
  // The path goes through the link, into "beta" and back up, and must come out as the plain
  // folder.
  auto through_link = list_child_folders(dir.string() + "-link/./beta/..", false).value();
  EXPECT_EQ(through_link.path, dir.string());
  ScopedEnv home("HOME", (dir / "zeta").string());
  auto at_home = list_child_folders(std::nullopt, false).value();
  EXPECT_EQ(at_home.path, (dir / "zeta").string());
  EXPECT_EQ(at_home.home, (dir / "zeta").string());
  auto root = list_child_folders("/", false).value();
  EXPECT_EQ(root.parent, std::nullopt);
  // Compares positions: "parent":null must begin right after the 12 characters of {"path":"/", so
  // the key is written with null and not left out.
  EXPECT_EQ(protocol::write_json(root).value().find(R"("parent":null)"), std::string(R"({"path":"/",)").size());
}

TEST_F(Browser, FailsWithTheSystemText) {
  EXPECT_EQ(list_child_folders((dir / "missing").string(), false).error().to_string(), "No such file or directory");
  // An empty string is an error, unlike an absent path, which starts at home.
  EXPECT_FALSE(list_child_folders("", false));
  EXPECT_EQ(list_child_folders((dir / "file.md").string(), false).error().to_string(), "Not a directory");
}

TEST(BrowserSort, EqualLowerCaseNamesKeepTheirOrder) {
  // "A" and "a" are equal once lower-cased, so only a stable sort keeps them in input order. The
  // second list has them the other way round, which rules out a tie-break by case.
  std::vector<std::string> a{"b", "A", "a"};
  sort_by_lower_case(a);
  EXPECT_EQ(a, (std::vector<std::string>{"A", "a", "b"}));
  std::vector<std::string> b{"b", "a", "A"};
  sort_by_lower_case(b);
  EXPECT_EQ(b, (std::vector<std::string>{"a", "A", "b"}));
  // Full lower-casing: "İ" lowers to "i̇", after "i".
  std::vector<std::string> c{"İx", "ia", "Z"};
  // After the shared "i", "ia" goes on with an ASCII letter and "İx" with a combining dot, whose
  // UTF-8 bytes are higher. "Z" lowers to "z" and comes last.
  sort_by_lower_case(c);
  EXPECT_EQ(c, (std::vector<std::string>{"ia", "İx", "Z"}));
}

TEST(FolderLocations, PlacesThatExistAndMountedVolumes) {
  auto home = fs::canonical(testing::make_temp_dir("places"));
  fs::create_directories(home / "Documents");
  // A plain file named like a known place must not be listed, so only home and Documents are
  // expected below.
  std::ofstream(home / "Desktop") << "a file, not a folder";
  {
    ScopedEnv env("HOME", home.string());
    // Below "/", the mount points are the volumes (proc is one, usr is not).
    auto l = list_folder_locations({"/", home / "no-such"});
    ASSERT_EQ(l.places.size(), 2u);
    EXPECT_EQ(l.places[0].kind, "home");
    EXPECT_EQ(l.places[1].kind, "documents");
    EXPECT_EQ(l.places[1].path, (home / "Documents").string());
    EXPECT_EQ(l.volumes.front().kind, "system");
    EXPECT_EQ(l.volumes.front().path, "/");
    bool proc = false, usr = false;
    for (const auto& v : l.volumes) {
      proc = proc || (v.name == "proc" && v.path == "/proc" && v.kind == "volume");
      usr = usr || v.name == "usr";
    }
    EXPECT_TRUE(proc);
    EXPECT_FALSE(usr);
    auto json = protocol::write_json(l).value();
    // The object closes right after its path, so the system volume is written without a name.
    EXPECT_TRUE(json.find(R"({"kind":"system","path":"/"})") != std::string::npos) << json;
  }
  {
    // With a home that does not exist there are no places, yet one volume remains even though no
    // folders were given to search.
    ScopedEnv env("HOME", (home / "missing").string());
    auto l = list_folder_locations({});
    EXPECT_TRUE(l.places.empty());
    ASSERT_EQ(l.volumes.size(), 1u);
  }
  fs::remove_all(home);
}

TEST(FolderCommands, ThroughTheDispatcher) {
  testing::Harness h;
  auto dir = fs::canonical(testing::make_temp_dir("browse-cmd"));
  fs::create_directories(dir / "one");
  auto r = h.invoke("browse_folders", R"({"path":")" + dir.string() + R"(","showHidden":false})");
  ASSERT_TRUE(r.resolved) << r.json;
  // The fragment includes the closing bracket, so "one" must be the only folder listed.
  EXPECT_NE(r.json.find(R"("folders":[{"name":"one","path":")" + (dir / "one").string() + "\"}]"), std::string::npos)
      << r.json;
  // A null path is allowed, but showHidden is required, and the refusal has to name the key that
  // is absent.
  auto missing = h.invoke("browse_folders", R"({"path":null})");
  EXPECT_FALSE(missing.resolved);
  EXPECT_NE(missing.json.find("showHidden"), std::string::npos);
  auto places = h.invoke("folder_locations", "{}");
  EXPECT_TRUE(places.resolved) << places.json;
  fs::remove_all(dir);
}

}  // namespace
}  // namespace raz::app
