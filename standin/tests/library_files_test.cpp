// What the library-management view asks of the stand-in really happens:
// pausing is kept, a folder goes to the trash of the home, files are
// copied into a root.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "standin/answers.h"
#include "standin/library_files.h"
#include "standin/store.h"

namespace raz::standin {
namespace {

namespace fs = std::filesystem;
namespace op = protocol::op;
namespace out = protocol::output;

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

// The temporary stream closes at the end of the statement, so the text can be read back on the
// next line. An existing file is replaced.
void write(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

// The mask keeps the set-id and sticky bits along with the permissions. A file that cannot be
// examined gives 0, which matches none of the modes expected below.
unsigned mode_of(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Everything below `dir`, as relative paths.
std::vector<std::string> tree(const fs::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  // With an error code, a missing folder yields an empty list instead of an exception. The refusal
  // tests need this, since the trash may not have been created yet.
  for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    out.push_back(fs::relative(it->path(), dir).string());
  // Directory iteration has no fixed order, so the paths are sorted before they are compared with
  // written-out lists.
  std::sort(out.begin(), out.end());
  return out;
}

// A data folder with its store, a library beside it and a home whose trash
// is the test's own (XDG_DATA_HOME), never the real one.
class StandinLibraryFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "raz-library-files-XXXXXX").string();
    // mkdtemp fills in the X characters in place, hence the writable string, and creates a folder
    // that nobody else is using.
    dir = ::mkdtemp(tmpl.data());
    // The value is copied before setenv, which may invalidate the pointer getenv returned.
    if (const char* old = std::getenv("XDG_DATA_HOME")) saved_home = old;
    ::setenv("XDG_DATA_HOME", (dir / "home").c_str(), 1);
    trash = dir / "home" / "Trash";
    // The spaces and the ampersand in the name make the trash record use percent escapes, while
    // the trashed folder keeps its plain name.
    fs::create_directories(dir / "library" / "notes & ideas" / "sub");
    fs::create_directories(dir / "library" / "notes & ideas" / "inner");
    fs::create_directories(dir / "outside");
    fs::create_directory(dir / "data");
    write(dir / "library" / "notes & ideas" / "a.md", "# A\n");
    write(dir / "library" / "notes & ideas" / "sub" / "b.md", "# B\n");
    // An ASSERT inside reopen leaves just that function; this wrapper makes SetUp stop too, before
    // it uses a store that failed to open.
    ASSERT_NO_FATAL_FAILURE(reopen());
    root = at("library/notes & ideas");
    ASSERT_TRUE(store->add_root(root, std::nullopt).has_value());
  }
  void TearDown() override {
    store.reset();
    if (saved_home) ::setenv("XDG_DATA_HOME", saved_home->c_str(), 1);
    else ::unsetenv("XDG_DATA_HOME");
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  void reopen() {
    // The old store is closed before the same folder is opened again, so what the new one knows
    // was read from disk.
    store.reset();
    auto opened = Store::open(dir / "data");
    ASSERT_TRUE(opened.has_value()) << opened.error().to_string();
    store = std::move(*opened);
  }
  std::string at(const std::string& p) const { return (dir / p).string(); }
  base::Result<Answer> ask(protocol::Operation o) { return answer(o, *store, protocol::ServiceInfo{}); }
  std::string failure(protocol::Operation o) {
    auto r = ask(std::move(o));
    return r ? std::string("(answered)") : r.error().to_string();
  }
  std::vector<std::string> root_paths() {
    std::vector<std::string> out;
    auto roots = store->roots();
    EXPECT_TRUE(roots.has_value());
    if (roots)
      for (const auto& r : *roots) out.push_back(r.path);
    return out;
  }
  // The folder's trashed copy and its record, both under `name`.
  void expect_trashed(const std::string& original, const std::string& name, const std::string& encoded) {
    EXPECT_FALSE(fs::exists(original));
    EXPECT_TRUE(fs::is_directory(trash / "files" / name)) << name;
    const std::string info = read_all(trash / "info" / (name + ".trashinfo"));
    // regex_match must cover the whole record, so an additional line would fail. The encoded
    // argument is a pattern itself: callers begin it with (/[^/]+)* to stand for the temporary
    // folder's varying path.
    EXPECT_TRUE(std::regex_match(info, std::regex("\\[Trash Info\\]\nPath=" + encoded +
                                                  "\nDeletionDate=\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\n")))
        << info;
    // The trash folders are open to their owner alone, and so is the record.
    EXPECT_EQ(mode_of(trash), 0700u);
    EXPECT_EQ(mode_of(trash / "files"), 0700u);
    EXPECT_EQ(mode_of(trash / "info"), 0700u);
    EXPECT_EQ(mode_of(trash / "info" / (name + ".trashinfo")), 0600u);
  }

  fs::path dir, trash;
  std::string root;
  // Empty means the variable was not set before the test, in which case TearDown unsets it instead
  // of restoring a value.
  std::optional<std::string> saved_home;
  std::unique_ptr<Store> store;
};

TEST_F(StandinLibraryFiles, PausingIsKeptAndReadBackAcrossRestarts) {
  auto paused = [&] {
    auto a = ask(op::GetIndexStatus{});
    EXPECT_TRUE(a.has_value()) << a.error().to_string();
    return a && std::get<out::IndexStatus>(a->output).value.paused;
  };
  EXPECT_FALSE(paused());
  // The three values cover switching on, off and on again; each is checked both before and after a
  // reopen.
  for (bool flag : {true, false, true}) {
    SCOPED_TRACE(flag);
    auto a = ask(op::SetIndexPaused{flag});
    ASSERT_TRUE(a.has_value()) << a.error().to_string();
    EXPECT_TRUE(std::holds_alternative<out::Unit>(a->output));
    EXPECT_EQ(paused(), flag);
    ASSERT_NO_FATAL_FAILURE(reopen());
    EXPECT_EQ(paused(), flag);
  }
}

TEST_F(StandinLibraryFiles, TrashingARootMovesItToTheTrashAndForgetsIt) {
  // One root nested in the trashed one and one apart from it show which registrations go along
  // with the folder.
  ASSERT_TRUE(store->add_root(root + "/inner", std::nullopt).has_value());
  ASSERT_TRUE(store->add_root(at("outside"), std::nullopt).has_value());
  auto a = ask(op::TrashFolder{root});
  ASSERT_TRUE(a.has_value()) << a.error().to_string();
  EXPECT_TRUE(std::holds_alternative<out::Unit>(a->output));
  EXPECT_TRUE(a->data_changed);
  expect_trashed(root, "notes & ideas", "(/[^/]+)*/library/notes%20%26%20ideas");
  EXPECT_EQ(read_all(trash / "files" / "notes & ideas" / "sub" / "b.md"), "# B\n");
  // The root and the root inside it are gone; the other stays.
  EXPECT_EQ(root_paths(), std::vector<std::string>{at("outside")});
}

TEST_F(StandinLibraryFiles, TrashingSubfoldersGivesEachItsOwnName) {
  const std::string sub = root + "/sub";
  ASSERT_TRUE(ask(op::TrashFolder{sub}).has_value());
  expect_trashed(sub, "sub", "(/[^/]+)*/library/notes%20%26%20ideas/sub");
  // A second folder of the same name (with a non-ASCII name beside it).
  fs::create_directories(sub);
  write(sub / fs::path("c.md"), "# C\n");
  const std::string other = root + "/笔记";
  fs::create_directories(other);
  // The trailing slash must not reach the name or the record: the folder is filed as sub.2 and its
  // recorded path ends in /sub.
  auto a = ask(op::TrashFolder{sub + "/"});
  ASSERT_TRUE(a.has_value()) << a.error().to_string();
  // files/sub is already taken by the first folder, so this one gets the number 2 and both copies
  // survive.
  expect_trashed(sub, "sub.2", "(/[^/]+)*/library/notes%20%26%20ideas/sub");
  EXPECT_EQ(read_all(trash / "files" / "sub.2" / "c.md"), "# C\n");
  EXPECT_EQ(read_all(trash / "files" / "sub" / "b.md"), "# B\n");
  ASSERT_TRUE(ask(op::TrashFolder{other}).has_value());
  // Escapes are made per UTF-8 byte: the two characters take three bytes each and give six
  // escapes, while the name under files stays readable.
  expect_trashed(other, "笔记", "(/[^/]+)*/library/notes%20%26%20ideas/%E7%AC%94%E8%AE%B0");
  // Trashing a subfolder leaves the root around it registered.
  EXPECT_EQ(root_paths(), std::vector<std::string>{root});
  EXPECT_TRUE(fs::exists(root + "/a.md"));
}

TEST_F(StandinLibraryFiles, TrashRefusesWhatIsNoFolderOfTheLibrary) {
  struct Case {
    std::string path, error;
  };
  // The third path starts with the root's text but resolves to the outside folder, so it must be
  // judged by where it leads. The last two lie inside the root and fail for being missing or being
  // a file.
  for (const auto& c : std::vector<Case>{
           {at("outside"), "路径不在知识库中：" + at("outside")},
           {"library/notes & ideas", "路径不在知识库中：library/notes & ideas"},
           {root + "/../../outside", "路径不在知识库中：" + root + "/../../outside"},
           {root + "/missing", "文件夹不存在：" + root + "/missing"},
           {root + "/a.md", "不是文件夹：" + root + "/a.md"},
       }) {
    EXPECT_EQ(failure(op::TrashFolder{c.path}), c.error);
  }
  // A refused request must not leave a name claimed in the trash, neither a folder nor a record.
  EXPECT_TRUE(tree(trash / "files").empty());
  EXPECT_TRUE(tree(trash / "info").empty());
  EXPECT_EQ(root_paths(), std::vector<std::string>{root});
}

// A folder on another file system than the trash is never copied: the
// move is refused and the claim taken back.
TEST_F(StandinLibraryFiles, TrashOnAnotherFileSystemIsRefusedAndLeavesNothing) {
  struct stat shm {
  }, tmp{};
  // Differing device numbers show that the two folders are on separate file systems. Where they
  // are not, or shared memory cannot be written, the case cannot be set up and is skipped.
  if (::stat("/dev/shm", &shm) != 0 || ::stat(dir.c_str(), &tmp) != 0 || shm.st_dev == tmp.st_dev ||
      ::access("/dev/shm", W_OK) != 0)
    GTEST_SKIP() << "no second writable file system";
  std::string tmpl = "/dev/shm/raz-library-files-XXXXXX";
  const fs::path elsewhere = ::mkdtemp(tmpl.data());
  fs::create_directories(elsewhere / "far");
  // Registering the folder gets the request past the library check, so the refusal comes from the
  // move itself.
  ASSERT_TRUE(store->add_root(elsewhere.string(), std::nullopt).has_value());
  const std::string error = failure(op::TrashFolder{(elsewhere / "far").string()});
  // Just the beginning is compared; the reason after the colon is left open.
  EXPECT_TRUE(error.starts_with("无法移到回收站：" + (elsewhere / "far").string() + ": ")) << error;
  EXPECT_TRUE(fs::is_directory(elsewhere / "far"));
  EXPECT_TRUE(tree(trash / "info").empty());
  EXPECT_TRUE(tree(trash / "files").empty());
  // This folder lies outside dir, so TearDown would not remove it.
  fs::remove_all(elsewhere);
}

TEST_F(StandinLibraryFiles, ImportCopiesFilesIntoTheRootUnderFreeNames) {
  fs::create_directories(dir / "outside" / "other");
  write(dir / "outside" / "a.md", "outside a\n");
  write(dir / "outside" / "other" / "a.md", "other a\n");
  write(dir / "outside" / "run.sh", "#!/bin/sh\n");
  fs::permissions(dir / "outside" / "run.sh", fs::perms(0750));
  write(dir / "outside" / ".hidden", "dot\n");
  // The root already has a.md, so the three files of that name become (2), (3) and (4) in request
  // order. The last source is the root's own a.md, which is copied like any other.
  auto a = ask(op::ImportFiles{
      root,
      {at("outside/a.md"), at("outside/other/a.md"), at("outside/run.sh"), at("outside/.hidden"), root + "/a.md"}});
  ASSERT_TRUE(a.has_value()) << a.error().to_string();
  EXPECT_TRUE(a->data_changed);
  const std::vector<std::string> expected{root + "/a (2).md", root + "/a (3).md", root + "/run.sh", root + "/.hidden",
                                          root + "/a (4).md"};
  // Results keep the order of the request, and names that were free, such as run.sh and .hidden,
  // stay unchanged.
  EXPECT_EQ(std::get<out::Strings>(a->output).value, expected);
  // Ended, the import leaves no note of a copy under way.
  EXPECT_EQ(store->state_value("copies_under_way").value(), std::optional<std::string>(""));
  EXPECT_EQ(read_all(root + "/a.md"), "# A\n");
  EXPECT_EQ(read_all(root + "/a (2).md"), "outside a\n");
  EXPECT_EQ(read_all(root + "/a (3).md"), "other a\n");
  EXPECT_EQ(read_all(root + "/a (4).md"), "# A\n");
  EXPECT_EQ(read_all(root + "/.hidden"), "dot\n");
  // The copy takes over the source's mode, so a script remains executable.
  EXPECT_EQ(mode_of(root + "/run.sh"), 0750u);
  // Nothing else is left in the root (no temporary file).
  EXPECT_EQ(tree(root), (std::vector<std::string>{".hidden", "a (2).md", "a (3).md", "a (4).md", "a.md", "inner",
                                                  "run.sh", "sub", "sub/b.md"}));
}

TEST_F(StandinLibraryFiles, ImportRefusesTheWholeRequestBeforeCopying) {
  write(dir / "outside" / "ok.md", "ok\n");
  const std::string ok = at("outside/ok.md");
  struct Case {
    std::string root;
    std::vector<std::string> paths;
    std::string error;
  };
  // The first three rows put a valid file ahead of the bad one, so copying while still checking
  // would leave ok.md behind. The last two show that the target must be a registered root, not a
  // folder within one.
  for (const auto& c : std::vector<Case>{
           {root, {ok, at("outside/missing.md")}, "文件不存在：" + at("outside/missing.md")},
           {root, {ok, at("outside")}, "不是普通文件：" + at("outside")},
           {root, {ok, "ok.md"}, "文件路径必须是绝对路径：ok.md"},
           {root + "/sub", {ok}, "路径不在知识库中：" + root + "/sub"},
           {at("outside"), {ok}, "路径不在知识库中：" + at("outside")},
       }) {
    EXPECT_EQ(failure(op::ImportFiles{c.root, c.paths}), c.error);
  }
  EXPECT_EQ(tree(root), (std::vector<std::string>{"a.md", "inner", "sub", "sub/b.md"}));
}

TEST_F(StandinLibraryFiles, AStartRemovesTheCopiesAnImportLeftUnfinished) {
  // What a kill during an import leaves: the service's note of the folder
  // it was copying into, and the hidden file of the copy under way there.
  // Files of the user's own that only look alike stay.
  ASSERT_TRUE(store->set_state_value("copies_under_way", root).has_value());
  // The shape that gets removed is a dot, the file's name, sixteen hexadecimal digits and .tmp.
  const std::string cut_short = ".a.md.0123456789abcdef.tmp";
  // Each name misses that shape in one way: no digits, a g as the last digit, no leading dot, or
  // no file name before the digits.
  const std::vector<std::string> kept{".a.md.tmp", ".a.md.0123456789abcdeg.tmp", "a.md.0123456789abcdef.tmp",
                                      ".0123456789abcdef.tmp"};
  write(root + "/" + cut_short, "half");
  for (const auto& name : kept) write(root + "/" + name, "mine");
  fs::create_directory(root + "/.b.0123456789abcdef.tmp");  // a folder, never removed
  // Called directly on the open store, in place of a real restart.
  finish_interrupted_copies(*store);
  EXPECT_FALSE(fs::exists(root + "/" + cut_short));
  // The note is emptied once the folder has been dealt with, the same state a completed import
  // leaves.
  EXPECT_EQ(store->state_value("copies_under_way").value(), std::optional<std::string>(""));
  for (const auto& name : kept) EXPECT_EQ(read_all(root + "/" + name), "mine") << name;
  EXPECT_TRUE(fs::is_directory(root + "/.b.0123456789abcdef.tmp"));
  EXPECT_EQ(read_all(root + "/a.md"), "# A\n");
}

}  // namespace
}  // namespace raz::standin
