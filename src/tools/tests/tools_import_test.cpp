// Note-import sessions over temporary folders: preparing and closing, the
// path rule, the Apple Notes copy of a fixture database with its SQL gate
// and attachments, writing, reading and finishing against the stand-in.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <thread>

#include "base/base64.h"
#include "protocol/wire/operation.h"
#include "src/dispatcher/relay.h"
#include "src/runtime.h"
#include "src/testing/service_suite.h"
#include "src/tools/note_import/note_import.h"

namespace raz::app {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;
using testing::ServiceSuite;
using testing::text_of;

// The working folders now in the temporary directory.
std::set<std::string> work_folders() {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(fs::temp_directory_path()))
    if (e.path().filename().string().starts_with("raz-note-import-")) out.insert(e.path().string());
  return out;
}

// A small Notes database with the tables the folder query reads.
void make_notes_database(const fs::path& container) {
  fs::create_directories(container);
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((container / "NoteStore.sqlite").c_str(), &db), SQLITE_OK);
  const char* sql =
      "PRAGMA journal_mode=WAL;"
      "CREATE TABLE z_primarykey (z_ent INTEGER PRIMARY KEY, z_name TEXT);"
      "INSERT INTO z_primarykey VALUES (5,'ICFolder'),(9,'ICNote');"
      "CREATE TABLE ziccloudsyncingobject (z_pk INTEGER PRIMARY KEY, z_ent INTEGER, ztitle2 TEXT, zfoldertype "
      "INTEGER, zdata BLOB, zreal REAL);"
      "INSERT INTO ziccloudsyncingobject VALUES (1,5,'Work',NULL,NULL,NULL),(2,5,'Personal',0,NULL,NULL),"
      "(3,5,'Trash',1,NULL,NULL),(4,5,NULL,NULL,NULL,NULL),(5,5,'Deleted',3,NULL,NULL),"
      "(6,9,'A note',NULL,x'00ff10',1.5),(7,9,'Infinite',NULL,x'',9e999);";
  ASSERT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
  // Left open: the rows above sit in the write-ahead log, which the copy
  // must include. Kept reachable (never destroyed) for the leak checker.
  static auto* open_dbs = new std::vector<sqlite3*>;
  open_dbs->push_back(db);
}

std::string b64(std::string_view s) { return base::base64_encode(s); }

class NoteImports : public ServiceSuite {
 public:
  static void SetUpTestSuite() {
    start();
    home() = fs::canonical(testing::make_temp_dir("import-home"));
    container() = home() / "notes-container";
    // Working folders of this program only: tests run side by side.
    fs::create_directories(home() / "tmp");
    // Put back at the end of the suite: the folder goes with it, and later
    // suites of this program make their folders in the temporary directory.
    temp_directory() = std::make_unique<ScopedEnv>("TMPDIR", (home() / "tmp").string());
    make_notes_database(container());
  }
  static void TearDownTestSuite() {
    if (harness()) {
      harness()->app().state<Imports>()->take_all();
    }
    temp_directory().reset();
    std::error_code ignored;
    fs::remove_all(home(), ignored);
  }
  static std::unique_ptr<ScopedEnv>& temp_directory() {
    static std::unique_ptr<ScopedEnv> moved;
    return moved;
  }
  static fs::path& home() {
    static fs::path h;
    return h;
  }
  static fs::path& container() {
    static fs::path c;
    return c;
  }
  static shell::headless::InvokeResult call(const std::string& command, const std::string& payload) {
    return harness()->invoke(command, payload);
  }
  // A session of `source` into `destination`; its identifier as JSON.
  static std::string prepare(const std::string& source, const fs::path& destination) {
    auto r = call("prepare_note_import", R"({"source":")" + source + R"(","destination":")" + destination.string() +
                                             R"(","applePath":")" + container().string() + R"("})");
    EXPECT_TRUE(r.resolved) << r.json;
    auto at = r.json.find(R"("session":)") + 10;
    return r.json.substr(at, r.json.find(',', at) - at);
  }
  static std::string error_of(const shell::headless::InvokeResult& r) {
    return r.resolved ? "resolved " + r.json : text_of(r.json);
  }
  std::shared_ptr<Imports> imports() { return harness()->app().state<Imports>(); }
};

TEST_F(NoteImports, PreparingGivesTheDestinationAndNoFolders) {
  ScopedEnv env("HOME", home().string());
  ScopedEnv xdg("XDG_CONFIG_HOME", (home() / "no-config").string());
  auto before = work_folders();
  auto keep = call("prepare_note_import", R"({"source":"keep","applePath":"/nowhere"})");
  ASSERT_TRUE(keep.resolved) << keep.json;
  EXPECT_NE(keep.json.find(R"("destination":")" + (home() / "Documents/raz-zodu/notes/Google Keep").string() +
                           R"(","folders":[]})"),
            std::string::npos)
      << keep.json;
  auto notion = call("prepare_note_import",
                     R"({"source":"notion","destination":")" + (home() / "x").string() + R"(","applePath":null})");
  EXPECT_NE(notion.json.find(R"("destination":")" + (home() / "x/Notion").string() + "\""), std::string::npos);
  EXPECT_FALSE(fs::exists(home() / "x"));
  EXPECT_FALSE(fs::exists(home() / "Documents"));
  EXPECT_EQ(work_folders().size(), before.size() + 2);
  for (const char* bad : {"Notion", "", "onenote"}) {
    auto r = call("prepare_note_import", std::string(R"({"source":")") + bad + R"("})");
    EXPECT_EQ(error_of(r), "未知的导入来源") << bad;
  }
  EXPECT_EQ(work_folders().size(), before.size() + 2);
}

TEST_F(NoteImports, ClosingIsIdempotentAndRemovesTheWorkingFolder) {
  auto before = work_folders();
  auto a = prepare("evernote", home() / "dest-a");
  auto b = prepare("evernote", home() / "dest-a");
  EXPECT_NE(a, b);
  EXPECT_EQ(work_folders().size(), before.size() + 2);
  EXPECT_EQ(call("close_note_import", R"({"session":)" + a + "}").json, "null");
  EXPECT_EQ(call("close_note_import", R"({"session":)" + a + "}").json, "null");
  EXPECT_EQ(call("close_note_import", R"({"session":1})").json, "null");
  EXPECT_EQ(work_folders().size(), before.size() + 1);
  EXPECT_EQ(error_of(call("read_note_import_files", R"({"session":)" + a + "}")), "导入已关闭");
  EXPECT_EQ(call("read_note_import_files", R"({"session":)" + b + "}").json, "[]");
  EXPECT_FALSE(call("close_note_import", R"({"session":"1"})").resolved);
}

TEST(SessionIds, AreStrictlyIncreasing) {
  std::uint64_t last = next_session_id();
  for (int i = 0; i < 10000; ++i) {
    std::uint64_t next = next_session_id();
    ASSERT_GT(next, last);
    last = next;
  }
}

TEST(ImportPaths, PlainRelativeNamesOnly) {
  for (const char* ok : {"notes/a.md", ".hidden.md", "a//b.md", "a/./b.md", "a/", "x/.y/z"})
    EXPECT_TRUE(validate_import_path(ok)) << ok;
  for (const char* bad : {"", "/a.md", "./a.md", ".", "a/../b.md", "..", "a/..", "./"})
    EXPECT_EQ(validate_import_path(bad).error().to_string(), "导入文件路径无效") << bad;
}

TEST(ImportCopy, ComponentPrefixes) {
  EXPECT_TRUE(lies_within("/u/Documents/raz-zodu/notes/Notion", "/u/Documents/raz-zodu"));
  EXPECT_TRUE(lies_within("/u/a", "/u/a"));
  EXPECT_TRUE(lies_within("/u/a/b", "/u/a/"));
  EXPECT_FALSE(lies_within("/u/Documents/raz-zodu/notes", "/u/Documents/raz"));
  EXPECT_FALSE(lies_within("/u", "/u/a"));
}

TEST_F(NoteImports, AppleNotesCopyListsTheFolders) {
  auto before = work_folders();
  auto r = call("prepare_note_import", R"({"source":"apple","applePath":")" + container().string() + R"("})");
  ASSERT_TRUE(r.resolved) << r.json;
  EXPECT_NE(r.json.find(R"("folders":[{"ID":2,"NAME":"Personal"},{"ID":1,"NAME":"Work"}]})"), std::string::npos)
      << r.json;
  auto after = work_folders();
  ASSERT_EQ(after.size(), before.size() + 1);
  for (const auto& f : after)
    if (!before.count(f)) {
      EXPECT_TRUE(fs::exists(fs::path(f) / "notes.sqlite"));
      EXPECT_FALSE(fs::exists(fs::path(f) / "notes.sqlite-wal"));
    }
  auto missing = call("prepare_note_import", R"({"source":"apple","applePath":")" + home().string() + R"("})");
  EXPECT_EQ(error_of(missing), "无法读取 Apple Notes 数据文件：No such file or directory");
  EXPECT_EQ(work_folders().size(), before.size() + 1);
}

TEST_F(NoteImports, AppleNotesWithoutPermission) {
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every file: run as another user to see the refusal";
  auto locked = home() / "locked-container";
  make_notes_database(locked);
  fs::permissions(locked / "NoteStore.sqlite", fs::perms::none);
  auto before = work_folders();
  auto r = call("prepare_note_import", R"({"source":"apple","applePath":")" + locked.string() + R"("})");
  EXPECT_EQ(error_of(r), "APPLE_NOTES_PERMISSION_REQUIRED");
  EXPECT_EQ(work_folders(), before);
}

// The rows 1..n of one column x, as a query's reply.
std::string counted_rows(int n) {
  std::string out = "[";
  for (int i = 1; i <= n; ++i) out += (i > 1 ? ",{\"x\":" : "{\"x\":") + std::to_string(i) + "}";
  return out + "]";
}
std::string counting_query(int n) {
  return "SELECT x FROM (WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x+1 FROM c LIMIT " + std::to_string(n) +
         ") SELECT x FROM c)";
}

struct QueryCase {
  const char* title;
  std::string sql;
  std::string params;
  std::string answer;  // JSON when it starts with "[", else the message
};
void PrintTo(const QueryCase& c, std::ostream* os) { *os << c.title; }

class NotesQueries : public NoteImports, public ::testing::WithParamInterface<QueryCase> {};

TEST_P(NotesQueries, PassTheGateOrFail) {
  static std::string session = prepare("apple", home() / "q");
  const QueryCase& c = GetParam();
  std::string payload =
      R"({"session":)" + session + R"(,"sql":)" + shell::json_string(c.sql) + R"(,"params":)" + c.params + "}";
  auto r = call("query_apple_notes", payload);
  if (c.answer.starts_with("[")) {
    EXPECT_TRUE(r.resolved) << r.json;
    EXPECT_EQ(r.json, c.answer);
  } else {
    EXPECT_EQ(error_of(r), c.answer);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Notes, NotesQueries,
    ::testing::Values(
        QueryCase{"lower_case", "select z_pk from ziccloudsyncingobject where z_pk<3", "[]",
                  R"([{"z_pk":1},{"z_pk":2}])"},
        QueryCase{"space_before", " \n\tSELECT 1", "[]", R"([{"1":1}])"},
        QueryCase{"closing_semicolon", "SELECT 1;", "[]", R"([{"1":1}])"},
        QueryCase{"trailing_comment", "SELECT 1; -- done", "[]", R"([{"1":1}])"},
        QueryCase{"second_statement", "SELECT 1; DELETE FROM z_primarykey", "[]", "只允许执行一条查询语句"},
        QueryCase{"select_star_glued", "SELECT*FROM z_primarykey", "[]", "只允许读取备忘录数据库"},
        QueryCase{"with", "WITH a AS (SELECT 1) SELECT * FROM a", "[]", "只允许读取备忘录数据库"},
        QueryCase{"comment_first", "/* x */ SELECT 1", "[]", "只允许读取备忘录数据库"},
        QueryCase{"empty", "", "[]", "只允许读取备忘录数据库"},
        QueryCase{"params_bound", "SELECT ?1 AS i, ?2 AS t, ?3 AS n, ?4 AS r", R"([1,"a",null,2.5])",
                  R"([{"i":1,"t":"a","n":null,"r":2.5}])"},
        QueryCase{"big_integer_is_real", "SELECT typeof(?1) AS t", "[18446744073709551615]", R"([{"t":"real"}])"},
        QueryCase{"boolean_refused", "SELECT ?1", "[true]", "Invalid SQL parameter"},
        QueryCase{"array_refused", "SELECT ?1", "[[1]]", "Invalid SQL parameter"},
        QueryCase{"too_few", "SELECT ?1, ?2, ?3", "[1,2]",
                  "Wrong number of parameters passed to query. Got 2, needed 3"},
        QueryCase{"blob_and_reals", "SELECT zdata, zreal FROM ziccloudsyncingobject WHERE z_pk>5 ORDER BY z_pk", "[]",
                  R"([{"zdata":"AP8Q","zreal":1.5},{"zdata":"","zreal":null}])"},
        QueryCase{"nan_is_null", "SELECT 0.0/0 AS x", "[]", R"([{"x":null}])"},
        QueryCase{"repeated_name", "SELECT 1 AS a, 2 AS a", "[]", R"([{"a":1}])"},
        QueryCase{"syntax_error", "SELECT FROM", "[]", "near \"FROM\": syntax error"},
        QueryCase{"rows_at_the_limit", counting_query(100'000), "[]", counted_rows(100'000)},
        QueryCase{"one_row_past", counting_query(100'001), "[]", "查询结果超过 100000 行上限"},
        QueryCase{"write_refused", "SELECT 1 FROM z_primarykey; INSERT INTO z_primarykey VALUES (1,'x')", "[]",
                  "只允许执行一条查询语句"},
        // A plain join of many tables: it loops without writing anything.
        QueryCase{"runaway_join_stops",
                  "SELECT count(*) FROM ziccloudsyncingobject a, ziccloudsyncingobject b, ziccloudsyncingobject c, "
                  "ziccloudsyncingobject d, ziccloudsyncingobject e, ziccloudsyncingobject f, ziccloudsyncingobject "
                  "g, ziccloudsyncingobject h, ziccloudsyncingobject i, ziccloudsyncingobject j, "
                  "ziccloudsyncingobject k, ziccloudsyncingobject l, ziccloudsyncingobject m",
                  "[]", "查询超过 10 秒时限，已停止"}),
    [](const auto& info) { return std::string(info.param.title); });

TEST_F(NoteImports, AttachmentsComeFromInsideTheContainer) {
  fs::create_directories(container() / "Accounts/acc/Media");
  std::ofstream(container() / "Accounts/acc/Media/a.png") << "first";
  std::ofstream(container() / "top.png") << "second";
  std::ofstream(home() / "secret.txt") << "outside";
  fs::create_symlink(home() / "secret.txt", container() / "Accounts/acc/leak.txt");
  auto s = prepare("apple", home() / "att");
  auto read = [&](const std::string& account, const std::string& path) {
    return call("read_apple_attachment",
                R"({"session":)" + s + R"(,"account":")" + account + R"(","path":")" + path + R"("})");
  };
  EXPECT_EQ(read("acc", "Media/a.png").json, "\"" + b64("first") + "\"");
  EXPECT_EQ(read("acc", "top.png").json, "\"" + b64("second") + "\"");
  EXPECT_EQ(error_of(read("acc", "leak.txt")), "附件位于备忘录文件夹之外");
  EXPECT_EQ(error_of(read("acc", "none.png")), "找不到附件：none.png");
  for (const char* bad : {"", "/etc/passwd", "../secret.txt"})
    EXPECT_EQ(error_of(read("acc", bad)), "导入文件路径无效");
  EXPECT_EQ(error_of(read("..", "top.png")), "导入文件路径无效");
  // One byte past the bound: refused from its size, before it is read; a
  // FIFO is no attachment and is never waited on.
  std::ofstream{container() / "big.mov"};
  fs::resize_file(container() / "big.mov", kMaxAttachmentBytes + 1);
  EXPECT_EQ(error_of(read("acc", "big.mov")), "附件超过 64 MiB 上限");
  ASSERT_EQ(::mkfifo((container() / "pipe.png").c_str(), 0600), 0);
  EXPECT_TRUE(error_of(read("acc", "pipe.png")).starts_with("所选路径不是普通文件"))
      << error_of(read("acc", "pipe.png"));
  fs::remove(container() / "big.mov");
  fs::remove(container() / "pipe.png");
  auto keep = prepare("keep", home() / "k");
  EXPECT_EQ(error_of(call("query_apple_notes", R"({"session":)" + keep + R"(,"sql":"SELECT 1","params":[]})")),
            "此导入没有备忘录数据库");
  EXPECT_EQ(error_of(call("read_apple_attachment", R"({"session":)" + keep + R"(,"account":"acc","path":"top.png"})")),
            "此导入没有备忘录附件");
}

TEST_F(NoteImports, WritingAndReadingFiles) {
  auto dest_base = home() / "files";
  auto s = prepare("notion", dest_base);
  auto write = [&](const std::string& path, const std::string& data) {
    return call("write_note_import_file",
                R"({"session":)" + s + R"(,"path":")" + path + R"(","data":")" + data + R"("})");
  };
  EXPECT_EQ(write("notes/a.md", b64("one")).json, "null");
  EXPECT_EQ(write("notes/a.md", b64("two")).json, "null");
  EXPECT_EQ(write("a//b.md", b64("b")).json, "null");
  EXPECT_EQ(write("./a.md", b64("x")).json, "\"导入文件路径无效\"");
  EXPECT_FALSE(write("bad/c.md", "Zm9").resolved);
  EXPECT_FALSE(write("bad/c.md", "Zm9v\\n").resolved);
  EXPECT_EQ(call("read_note_import_files", R"({"session":)" + s + "}").json, "[]");
  // Files already in the destination are listed, those of sub-folders too.
  fs::create_directories(dest_base / "Notion/sub");
  std::ofstream(dest_base / "Notion/sub/b.md") << "old";
  EXPECT_EQ(call("read_note_import_files", R"({"session":)" + s + "}").json,
            R"([{"path":"sub/b.md","data":")" + b64("old") + R"("}])");
  fs::create_symlink(home(), dest_base / "Notion/sub/link");
  EXPECT_EQ(error_of(call("read_note_import_files", R"({"session":)" + s + "}")),
            "导入目录包含符号链接，请选择其他位置");
  fs::remove(dest_base / "Notion/sub/link");
  // The work folder holds what was written, and the parent of the refused
  // write.
  auto session = imports()->find(std::stoull(s));
  ASSERT_TRUE(session);
  std::ifstream in(session->output_folder() / "notes/a.md");
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}), "two");
  EXPECT_TRUE(fs::is_directory(session->output_folder() / "bad"));
  EXPECT_FALSE(fs::exists(session->output_folder() / "bad/c.md"));
}

TEST_F(NoteImports, FinishingCopiesWithoutOverwritingAndIndexes) {
  auto base = home() / "fin";
  fs::create_directories(base / "Evernote");
  std::ofstream(base / "Evernote/same.md") << "same";
  auto s = prepare("evernote", base);
  auto write = [&](const std::string& path, const std::string& data) {
    return call("write_note_import_file",
                R"({"session":)" + s + R"(,"path":")" + path + R"(","data":")" + b64(data) + R"("})");
  };
  write("same.md", "same");
  write("new/n.md", "new");
  auto done = invoke("finish_note_import", R"({"session":)" + s + "}");
  ASSERT_TRUE(done.result.resolved) << done.result.json;
  EXPECT_EQ(done.result.json, "\"" + (base / "Evernote").string() + "\"");
  ASSERT_EQ(done.operations.size(), 2u);
  EXPECT_EQ(done.operations[0], R"({"operation":"list_roots"})");
  EXPECT_EQ(done.operations[1],
            R"({"operation":"add_root","args":{"path":")" + (base / "Evernote").string() + R"("}})");
  EXPECT_TRUE(fs::exists(base / "Evernote/new/n.md"));
  EXPECT_EQ(error_of(call("read_note_import_files", R"({"session":)" + s + "}")), "导入已关闭");

  // Into a folder below a root: that root is refreshed.
  auto again = prepare("evernote", base);
  call("write_note_import_file", R"({"session":)" + again + R"(,"path":"more.md","data":")" + b64("m") + R"("})");
  auto refreshed = invoke("finish_note_import", R"({"session":)" + again + "}");
  ASSERT_EQ(refreshed.operations.size(), 2u) << refreshed.result.json;
  EXPECT_EQ(refreshed.operations[1],
            R"({"operation":"refresh_root","args":{"path":")" + (base / "Evernote").string() + R"("}})");
}

TEST_F(NoteImports, AClashStopsTheFinishAndKeepsTheSession) {
  auto base = home() / "clash";
  fs::create_directories(base / "Notion");
  std::ofstream(base / "Notion/b.md") << "theirs";
  auto s = prepare("notion", base);
  call("write_note_import_file", R"({"session":)" + s + R"(,"path":"b.md","data":")" + b64("ours") + R"("})");
  auto failed = invoke("finish_note_import", R"({"session":)" + s + "}");
  EXPECT_EQ(error_of(failed.result), "文件已更改，请重新导入：" + (base / "Notion/b.md").string());
  EXPECT_TRUE(failed.operations.empty());
  EXPECT_EQ(call("read_note_import_files", R"({"session":)" + s + "}").resolved, true);
  // Nothing written: the finish ends the session and asks nothing.
  auto empty = prepare("keep", home() / "nothing");
  auto finished = invoke("finish_note_import", R"({"session":)" + empty + "}");
  EXPECT_EQ(finished.result.json, "\"" + (home() / "nothing/Google Keep").string() + "\"");
  EXPECT_TRUE(finished.operations.empty());
  EXPECT_FALSE(fs::exists(home() / "nothing"));
}

TEST_F(NoteImports, AFileWrittenAfterTheCopyIsRefused) {
  auto s = prepare("keep", home() / "late");
  imports()->find(std::stoull(s))->output_copied = true;
  auto r = call("write_note_import_file", R"({"session":)" + s + R"(,"path":"late.md","data":""})");
  EXPECT_EQ(error_of(r), "导入文件已复制到目标文件夹，不能再写入：late.md");
}

// The bounds of one read-back, at their value and one past it: the files
// are empty (the count), or one sparse file past the bytes, refused from
// its size before it is read. (Reading the full 256 MiB back would hold
// about a GiB in this test.)
struct ReadBackCase {
  const char* folder;  // cases of one folder add to the files before them
  std::size_t files;
  std::uint64_t bytes_each;
  std::string failure;  // empty: every file comes back
};

TEST_F(NoteImports, ReadingBackIsBoundedInFilesAndBytes) {
  const ReadBackCase cases[] = {
      {"count", kMaxImportFiles, 0, ""},
      {"count", kMaxImportFiles + 1, 0, "导入目录的文件超过 20000 个上限"},
      {"bytes", 1, kMaxImportBytes + 1, "导入目录的文件超过 256 MiB 上限"},
  };
  std::map<std::string, std::size_t> made;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.folder) + " " + std::to_string(c.files));
    auto base = home() / "bounds" / c.folder;
    fs::create_directories(base / "Notion" / "sub");
    for (std::size_t& i = made[c.folder]; i < c.files; ++i) {
      auto file = base / "Notion" / (i % 2 ? "sub" : "") / ("n" + std::to_string(i) + ".md");
      std::ofstream{file};
      if (c.bytes_each) fs::resize_file(file, c.bytes_each);
    }
    auto s = prepare("notion", base);
    auto r = call("read_note_import_files", R"({"session":)" + s + "}");
    if (c.failure.empty()) {
      ASSERT_TRUE(r.resolved) << r.json.substr(0, 200);
      std::size_t entries = 0;
      for (auto at = r.json.find(R"({"path":)"); at != std::string::npos; at = r.json.find(R"({"path":)", at + 1))
        ++entries;
      EXPECT_EQ(entries, c.files);
    } else {
      ASSERT_FALSE(r.resolved) << "answered " << r.json.size() << " bytes";
      EXPECT_EQ(text_of(r.json), c.failure);
    }
    call("close_note_import", R"({"session":)" + s + "}");
  }
  fs::remove_all(home() / "bounds");
}

TEST_F(NoteImports, AStartAsksForTheRootAKillLeftMissing) {
  // A copy placed in full whose process ended before the service was
  // asked: the working folder records it.
  fs::path work = home() / "tmp" / (std::string(kWorkFolderPrefix) + "placed");
  fs::create_directories(work / "output");
  std::ofstream(work / kOwnerLockName);
  std::ofstream(work / "output" / "n.md") << "n";
  fs::path dest = home() / "placed" / "Notion";
  ASSERT_TRUE(copy_import_output(work / "output", dest, work));
  runtime().block_on(recover_note_imports_at_start(state()));
  EXPECT_FALSE(fs::exists(work));
  auto roots = runtime().block_on(relay(state(), protocol::op::ListRoots{}));
  ASSERT_TRUE(roots);
  EXPECT_NE(roots->text.find("\"" + dest.string() + "\""), std::string::npos) << roots->text;
}

TEST(NoteImportExit, OpenSessionsRemoveTheirWorkingFolders) {
  ScopedEnv system_temp("TMPDIR", std::nullopt);  // another suite may have moved it
  auto dir = testing::make_temp_dir("import-exit");
  ScopedEnv tmp("TMPDIR", dir.string());
  testing::Harness h;
  auto r = h.invoke("prepare_note_import", R"({"source":"keep","destination":")" + (dir / "d").string() + R"("})");
  ASSERT_TRUE(r.resolved) << r.json;
  std::size_t folders = 0;
  for (const auto& e : fs::directory_iterator(dir))
    folders += e.path().filename().string().starts_with(kWorkFolderPrefix);
  EXPECT_EQ(folders, 1u);
  h.invoke("quit_application");
  EXPECT_EQ(h.app().wait(), 0);
  EXPECT_TRUE(fs::is_empty(dir));
  fs::remove_all(dir);
}

TEST(FullDiskAccess, SaysWhatLinuxHasInstead) {
  testing::Harness h;
  auto r = h.invoke("open_full_disk_access", "{}");
  EXPECT_FALSE(r.resolved);
  EXPECT_EQ(text_of(r.json), kNoFullDiskAccess);
}

}  // namespace
}  // namespace raz::app

namespace raz::app {
namespace {

TEST_F(NoteImports, TheDestinationChooserAnswersThePathOrNull) {
  harness()->app().answer_next_dialog(shell::headless::DialogAnswer{false, {home() / "chosen"}});
  EXPECT_EQ(call("choose_note_import_folder", "{}").json, "\"" + (home() / "chosen").string() + "\"");
  auto shown = harness()->app().dialogs().back();
  EXPECT_EQ(shown.kind, shell::headless::DialogRecord::Kind::Folder);
  EXPECT_TRUE(shown.file.title.empty());
  EXPECT_FALSE(shown.file.directory.has_value());
  harness()->app().answer_next_dialog(shell::headless::DialogAnswer{false, {}});
  EXPECT_EQ(call("choose_note_import_folder", "{}").json, "null");
}

}  // namespace
}  // namespace raz::app

namespace raz::app {
namespace {

// Finishing an import, killed at each step of its copy (the test builds'
// kill seam) or at a random moment: a start afterwards finds the
// destination as it was or complete with its root still to ask for,
// never a part of it, and nothing of the copy left beside it.
class ImportKills : public ::testing::Test {
 protected:
  static constexpr int kFiles = 400;
  void SetUp() override {
    dir = fs::canonical(testing::make_temp_dir("import-kills"));
    temp = dir / "tmp";
    fs::create_directories(temp);
    dest = dir / "notes" / "Notion";
  }
  void TearDown() override { fs::remove_all(dir); }

  // Another suite of this program may have moved the temporary directory.
  ScopedEnv system_temp{"TMPDIR", std::nullopt};

  // A working folder as a session leaves it: its lock file and an output
  // folder of kFiles notes in two sub-folders.
  fs::path make_session(const std::string& name) {
    fs::path work = temp / (std::string(kWorkFolderPrefix) + name);
    fs::create_directories(work / "output" / "a");
    fs::create_directories(work / "output" / "b");
    std::ofstream(work / kOwnerLockName);
    for (int i = 0; i < kFiles; ++i)
      std::ofstream(work / "output" / (i % 2 ? "a" : "b") / ("n" + std::to_string(i) + ".md")) << "note " << i;
    return work;
  }
  // The destination before the copy, for the runs into an existing one.
  void make_existing() {
    fs::create_directories(dest / "a");
    std::ofstream(dest / "mine.md") << "mine";
    std::ofstream(dest / "a" / "n1.md") << "note 1";  // the same bytes as the import's
  }

  // The copy in a child process that holds the session's lock as a live
  // session does; killed at `step` when it names one.
  int run_copy(const fs::path& work, const std::string& step) {
    pid_t child = ::fork();
    if (child == 0) {
      if (!step.empty()) ::setenv("RAZ_TEST_IMPORT_KILL_AT", step.c_str(), 1);
      int lock = ::open((work / kOwnerLockName).c_str(), O_RDWR);
      if (lock < 0 || ::flock(lock, LOCK_EX) != 0) ::_exit(3);
      ::_exit(copy_import_output(work / "output", dest, work) ? 0 : 1);
    }
    return wait_bounded(child);
  }
  // The child's status; one still running after 20 s is killed (and its
  // status says so) rather than left to hang the test.
  static int wait_bounded(pid_t child) {
    int status = 0;
    for (int i = 0; i < 2000; ++i) {
      if (::waitpid(child, &status, WNOHANG) == child) return status;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
    ADD_FAILURE() << "the copy did not end within 20 s";
    return status;
  }

  // "old", "new" or "partial": the destination against what it held and
  // what the import adds.
  std::string outcome(bool existing) {
    std::set<std::string> found;
    std::error_code ec;
    if (fs::exists(dest))
      for (auto it = fs::recursive_directory_iterator(dest, ec); !ec && it != fs::recursive_directory_iterator();
           it.increment(ec))
        if (it->is_regular_file()) found.insert(it->path().lexically_relative(dest).string());
    std::set<std::string> before;
    if (existing) before = {"mine.md", "a/n1.md"};
    if (found == before) return "old";
    std::set<std::string> after = before;
    for (int i = 0; i < kFiles; ++i) after.insert(std::string(i % 2 ? "a" : "b") + "/n" + std::to_string(i) + ".md");
    if (found != after) return "partial";
    for (int i = 0; i < kFiles; ++i) {
      std::ifstream in(dest / (i % 2 ? "a" : "b") / ("n" + std::to_string(i) + ".md"));
      if (std::string((std::istreambuf_iterator<char>(in)), {}) != "note " + std::to_string(i)) return "partial";
    }
    return "new";
  }

  // What the start leaves of the copy: sibling folders and working
  // folders that are not waiting for their root.
  std::size_t leftovers(const ImportRecovery& r) {
    std::size_t n = 0;
    std::error_code none;  // killed before the destination's parent was made
    for (const auto& e : fs::directory_iterator(dest.parent_path(), none))
      if (e.path().filename().string().find(".raz-import-") != std::string::npos) ++n;
    for (const auto& e : fs::directory_iterator(temp)) {
      bool pending = false;
      for (const auto& p : r.pending) pending = pending || p.work_folder == e.path();
      if (!pending) ++n;
    }
    return n;
  }

  fs::path dir, temp, dest;
};

struct KillCase {
  const char* step;
  bool existing;     // into a destination that holds files already
  const char* then;  // "old" or "new" after the start
};
void PrintTo(const KillCase& c, std::ostream* os) { *os << c.step; }

class ImportKillSteps : public ImportKills, public ::testing::WithParamInterface<KillCase> {};

TEST_P(ImportKillSteps, LeaveOldOrNewAndNothingBeside) {
  const KillCase& c = GetParam();
  if (c.existing) make_existing();
  auto work = make_session("killed");
  int status = run_copy(work, c.step);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the step was never reached: " << status;
  auto recovered = recover_note_imports(temp);
  EXPECT_EQ(outcome(c.existing), c.then);
  EXPECT_EQ(leftovers(recovered), 0u);
  // Files in place: the root is what remains to be asked for.
  ASSERT_EQ(recovered.pending.size(), std::string(c.then) == "new" ? 1u : 0u);
  for (auto& p : recovered.pending) {
    EXPECT_EQ(p.destination, dest);
    ::close(p.owner_lock);
  }
  // The next start finds the same and changes nothing.
  auto again = recover_note_imports(temp);
  EXPECT_EQ(outcome(c.existing), c.then);
  EXPECT_EQ(again.pending.size(), recovered.pending.size());
  for (auto& p : again.pending) ::close(p.owner_lock);
}

INSTANTIATE_TEST_SUITE_P(Steps, ImportKillSteps,
                         ::testing::Values(KillCase{"recorded", false, "old"}, KillCase{"staged-file-1", false, "old"},
                                           KillCase{"staged-file-399", false, "old"}, KillCase{"staged", false, "old"},
                                           KillCase{"placing", false, "new"}, KillCase{"placed", false, "new"},
                                           KillCase{"indexing", false, "new"}, KillCase{"staged-file-200", true, "old"},
                                           KillCase{"placing", true, "new"}, KillCase{"placed-file-1", true, "new"},
                                           KillCase{"placed-file-100", true, "new"}, KillCase{"indexing", true, "new"}),
                         [](const auto& info) {
                           std::string name =
                               std::string(info.param.existing ? "into_existing_" : "") + info.param.step;
                           for (char& ch : name)
                             if (ch == '-') ch = '_';
                           return name;
                         });

TEST_F(ImportKills, AStartRemovesDeadSessionsAndKeepsLiveOnes) {
  auto dead = make_session("dead");
  auto live = make_session("live");
  int lock = ::open((live / kOwnerLockName).c_str(), O_RDWR);
  ASSERT_EQ(::flock(lock, LOCK_EX), 0);
  auto r = recover_note_imports(temp);
  EXPECT_EQ(r.removed, 1u);
  EXPECT_FALSE(fs::exists(dead));
  EXPECT_TRUE(fs::exists(live / "output"));
  ::close(lock);
  // A copy that was never killed leaves nothing beside the destination.
  auto work = make_session("whole");
  ASSERT_EQ(run_copy(work, ""), 0);
  EXPECT_EQ(outcome(false), "new");
  auto after = recover_note_imports(temp);
  EXPECT_EQ(after.pending.size(), 1u);
  for (auto& p : after.pending) ::close(p.owner_lock);
  EXPECT_EQ(leftovers(after), 0u);
}

// A working folder without its lock file is a session being set up (its
// lock comes right after the folder) or one killed before it took one: it
// is left alone for its first minute and taken for a dead one after it.
TEST_F(ImportKills, AFolderWithoutItsLockIsKeptForItsFirstMinute) {
  struct Row {
    const char* name;
    int age_seconds;  // of the folder's last change
    bool removed;
  };
  for (const Row& row : std::initializer_list<Row>{
           {"fresh", 0, false}, {"fifty_seconds", 50, false}, {"seventy_seconds", 70, true}, {"a_day", 86400, true}}) {
    SCOPED_TRACE(row.name);
    auto work = make_session(row.name);
    ASSERT_TRUE(fs::remove(work / kOwnerLockName));
    const timespec times[2] = {{0, UTIME_OMIT}, {::time(nullptr) - row.age_seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, work.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
    auto r = recover_note_imports(temp);
    EXPECT_EQ(r.removed, row.removed ? 1u : 0u);
    EXPECT_EQ(fs::exists(work / "output"), !row.removed);
    EXPECT_TRUE(r.pending.empty());
    fs::remove_all(work);
  }
}

// Kills at random moments of the copy; RAZ_IMPORT_KILL_ROUNDS sets how
// many and RAZ_IMPORT_KILL_SECONDS how long at most (20 s by default,
// inside the test programs' hang limit; bench/kill_loops/ runs a long
// loop).
TEST_F(ImportKills, RandomKillsLeaveOldOrNew) {
  int rounds = 4;
  if (const char* r = std::getenv("RAZ_IMPORT_KILL_ROUNDS")) rounds = std::max(1, std::atoi(r));
  // How long one whole copy takes here: the kills fall inside it.
  auto timed = make_session("timed");
  auto t0 = std::chrono::steady_clock::now();
  ASSERT_EQ(run_copy(timed, ""), 0);
  auto whole = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0).count();
  std::mt19937 random(std::random_device{}());
  int done = 0, old_state = 0, new_state = 0, partial = 0;
  std::size_t left = 0;
  int seconds = 20;
  if (const char* t = std::getenv("RAZ_IMPORT_KILL_SECONDS")) seconds = std::max(1, std::atoi(t));
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  for (; done < rounds && std::chrono::steady_clock::now() < deadline; ++done) {
    fs::remove_all(dest.parent_path());
    for (const auto& e : fs::directory_iterator(temp)) fs::remove_all(e.path());
    bool existing = done % 2 == 1;
    if (existing) make_existing();
    auto work = make_session("round");
    pid_t child = ::fork();
    if (child == 0) {
      int lock = ::open((work / kOwnerLockName).c_str(), O_RDWR);
      if (lock < 0 || ::flock(lock, LOCK_EX) != 0) ::_exit(3);
      ::_exit(copy_import_output(work / "output", dest, work) ? 0 : 1);
    }
    std::this_thread::sleep_for(std::chrono::microseconds(random() % (whole + 1)));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    (void)status;
    auto r = recover_note_imports(temp);
    std::string state = outcome(existing);
    old_state += state == "old";
    new_state += state == "new";
    partial += state == "partial";
    left += leftovers(r);
    EXPECT_EQ(r.pending.size(), state == "new" ? 1u : 0u) << state;
    for (auto& p : r.pending) ::close(p.owner_lock);
  }
  std::printf("kill loop: %d rounds, %d old, %d new, %d partial, %zu leftovers (one copy %lld us)\n", done, old_state,
              new_state, partial, left, static_cast<long long>(whole));
  EXPECT_EQ(partial, 0);
  EXPECT_EQ(left, 0u);
}

}  // namespace
}  // namespace raz::app
