#include "base/atomic_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace raz::base {
namespace {

namespace fs = std::filesystem;

class AtomicFile : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("raz-atomic-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(AtomicFile, ReplacesContentAndLeavesNoTemporaryFile) {
  auto p = dir_ / "state.json";
  ASSERT_TRUE(write_file_atomically(p, "{\"a\":1}"));
  ASSERT_TRUE(write_file_atomically(p, "{\"a\":2}"));
  EXPECT_EQ(*read_file(p), "{\"a\":2}");
  int files = 0;
  for ([[maybe_unused]] auto& e : fs::directory_iterator(dir_)) ++files;
  EXPECT_EQ(files, 1);
}

TEST_F(AtomicFile, AppliesTheRequestedModeExactly) {
  auto p = dir_ / "secret.json";
  ASSERT_TRUE(write_file_atomically(p, "x", 0600));
  struct stat st {};
  ASSERT_EQ(::stat(p.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(AtomicFile, FailsInAMissingFolderWithThePath) {
  auto p = dir_ / "missing" / "state.json";
  auto r = write_file_atomically(p, "x");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().to_string().find(p.string()), std::string::npos);
}

// The names in a folder, sorted.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// A write that fails after its temporary file exists leaves nothing of it
// behind, and whatever stood under the name before stays whole.
TEST_F(AtomicFile, AFailedWriteLeavesNoTemporaryFileAndTheOldContent) {
  // The content cannot be written: the file-size limit of a child process
  // stops it part-way (the limit is the child's alone).
  {
    auto p = dir_ / "state.json";
    ASSERT_TRUE(write_file_atomically(p, "old"));
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::signal(SIGXFSZ, SIG_IGN);
      rlimit limit{1024, 1024};
      ::setrlimit(RLIMIT_FSIZE, &limit);
      auto r = write_file_atomically(p, std::string(1 << 16, 'x'));
      ::_exit(r ? 10 : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the write did not fail";
    EXPECT_EQ(names_in(dir_), std::vector<std::string>{"state.json"});
    EXPECT_EQ(*read_file(p), "old");
  }
  // The rename is refused: a folder stands under the name.
  {
    auto p = dir_ / "taken";
    fs::create_directories(p);
    std::ofstream(p / "inside") << "kept";
    auto r = write_file_atomically(p, "new");
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().to_string().find(p.string()), std::string::npos);
    EXPECT_EQ(names_in(dir_), (std::vector<std::string>{"state.json", "taken"}));
    EXPECT_EQ(*read_file(p / "inside"), "kept");
  }
}

// What killed writers leave behind goes at the next start; a temporary
// file whose writer is still at work, and files of other names, stay.
TEST_F(AtomicFile, InterruptedWritesAreRemovedButNotWritesInProgress) {
  auto touch = [&](const std::string& name) { std::ofstream(dir_ / name) << "partial"; };
  touch("state.json");
  touch(".state.json.0123456789abcdef.tmp");
  touch(".secret.json.fedcba9876543210.tmp");
  touch(".other.json.0123456789abcdef.tmp");  // not one of ours
  touch(".state.json.short.tmp");             // not the temporary form
  fs::create_directories(dir_ / ".state.json.aaaaaaaaaaaaaaaa.tmp");

  // A writer at work: another process holds the lock on its file.
  const auto busy = dir_ / ".state.json.1111111111111111.tmp";
  touch(busy.filename().string());
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pid_t holder = ::fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    int fd = ::open(busy.c_str(), O_RDONLY);
    ::flock(fd, LOCK_EX);
    char c = 1;
    [[maybe_unused]] auto n = ::write(ready[1], &c, 1);
    ::pause();
    ::_exit(0);
  }
  char c;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  ::close(ready[0]);
  ::close(ready[1]);

  EXPECT_EQ(remove_interrupted_writes(dir_, {"state.json", "secret.json"}), 2u);
  ::kill(holder, SIGKILL);
  ::waitpid(holder, nullptr, 0);
  EXPECT_EQ(names_in(dir_),
            (std::vector<std::string>{".other.json.0123456789abcdef.tmp", ".state.json.1111111111111111.tmp",
                                      ".state.json.aaaaaaaaaaaaaaaa.tmp", ".state.json.short.tmp", "state.json"}));
  // Its writer gone, the last one goes too.
  EXPECT_EQ(remove_interrupted_writes(dir_, {"state.json"}), 1u);
  EXPECT_EQ(remove_interrupted_writes(dir_ / "missing", {"state.json"}), 0u);
}

// kill -9 at random moments of a writer that rewrites one file: the file is
// always the old or the new content whole, and after the clean-up nothing
// else is left.
TEST_F(AtomicFile, KilledWritersLeaveOldOrNewContentAndNothingAfterCleanUp) {
  auto p = dir_ / "state.json";
  const std::string a(256 * 1024, 'a'), b(256 * 1024, 'b');
  ASSERT_TRUE(write_file_atomically(p, a));
  for (int round = 0; round < 12; ++round) {
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      for (int i = 0;; ++i) (void)write_file_atomically(p, i % 2 ? a : b);
    }
    ::usleep(2000 + 1500 * round);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    auto content = read_file(p);
    ASSERT_TRUE(content);
    EXPECT_TRUE(*content == a || *content == b) << "torn content of " << content->size() << " bytes";
    remove_interrupted_writes(dir_, {"state.json"});
    EXPECT_EQ(names_in(dir_), std::vector<std::string>{"state.json"});
  }
}

// A file the user chose is read only when it is a regular file: a FIFO
// would block the read for good, a folder means nothing; a link to a
// regular file is followed; the size bound is checked before reading.
TEST_F(AtomicFile, ChosenFilesAreReadOnlyWhenRegularAndWithinTheirBound) {
  auto regular = dir_ / "x.razconfig";
  ASSERT_TRUE(write_file_atomically(regular, "12345"));
  auto fifo = dir_ / "fifo.razconfig";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto link = dir_ / "link.razconfig";
  fs::create_symlink(regular, link);
  struct Case {
    fs::path path;
    size_t bound;
    const char* content;  // nullptr: refused
    const char* message;
  } cases[] = {
      {regular, SIZE_MAX, "12345", nullptr},
      {regular, 5, "12345", nullptr},
      {regular, 4, nullptr, "太大"},
      {link, SIZE_MAX, "12345", nullptr},
      {fifo, SIZE_MAX, nullptr, "所选路径不是普通文件"},
      {dir_, SIZE_MAX, nullptr, "所选路径不是普通文件"},
      {dir_ / "missing", SIZE_MAX, nullptr, "无法读取文件"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.string() + " bound " + std::to_string(c.bound));
    auto r = read_regular_file(c.path, c.bound, "太大");
    if (c.content) {
      ASSERT_TRUE(r) << r.error().to_string();
      EXPECT_EQ(*r, c.content);
    } else {
      ASSERT_FALSE(r);
      EXPECT_NE(r.error().to_string().find(c.message), std::string::npos) << r.error().to_string();
    }
  }
}

// The one whole-file reader with its options: a bound (checked before the
// read and again while reading), regular files only with a text of the
// caller's, the errno for callers with texts of their own; by path or by
// an open descriptor.
TEST_F(AtomicFile, WholeFilesAreReadAsTheOptionsAsk) {
  auto regular = dir_ / "a";
  ASSERT_TRUE(write_file_atomically(regular, "12345"));
  auto large = dir_ / "large";
  std::string big(300000, 'x');
  ASSERT_TRUE(write_file_atomically(large, big));
  auto fifo = dir_ / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    const char* title;
    fs::path path;
    ReadOptions options;
    const char* content;  // nullptr: refused
    const char* message;
    int err;
  };
  const Case cases[] = {
      {"plain", regular, {}, "12345", nullptr, 0},
      {"bound_is_the_size", regular, {.max_bytes = 5}, "12345", nullptr, 0},
      {"over_the_bound", regular, {.max_bytes = 4}, nullptr, "文件过大", 0},
      {"over_the_bound_own_text", regular, {.max_bytes = 4, .too_large = "太大"}, nullptr, "太大", 0},
      {"many_chunks", large, {}, nullptr, nullptr, 0},
      {"many_chunks_bounded", large, {.max_bytes = 300000}, nullptr, nullptr, 0},
      {"folder", dir_, {}, nullptr, "无法读取文件", EISDIR},
      {"folder_regular_only", dir_, {.regular_only = true}, nullptr, "所选路径不是普通文件", 0},
      {"fifo_own_text", fifo, {.regular_only = true, .not_regular = "不是文件"}, nullptr, "不是文件", 0},
      {"missing", dir_ / "missing", {}, nullptr, "无法读取文件", ENOENT},
      {"missing_regular_only", dir_ / "missing", {.regular_only = true}, nullptr, "无法读取文件", ENOENT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    int err = 0;
    ReadOptions options = c.options;
    options.err = &err;
    auto r = read_file(c.path, options);
    if (c.message == nullptr) {
      ASSERT_TRUE(r) << r.error().to_string();
      EXPECT_EQ(*r, c.content ? std::string(c.content) : big);
    } else {
      ASSERT_FALSE(r);
      EXPECT_NE(r.error().to_string().find(c.message), std::string::npos) << r.error().to_string();
    }
    EXPECT_EQ(err, c.err);
  }
  // An open descriptor is read from where it stands, and refused when it is
  // not a regular file.
  int fd = ::open(regular.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::lseek(fd, 2, SEEK_SET), 2);
  auto rest = read_file(fd, regular);
  ::close(fd);
  ASSERT_TRUE(rest);
  EXPECT_EQ(*rest, "345");
  int dfd = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  auto folder = read_file(dfd, dir_, {.regular_only = true, .not_regular = "不是文件"});
  ::close(dfd);
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().to_string(), "不是文件");
}

// Files of the data folder: every way of opening one refuses at once
// anything but a regular file (a FIFO with no writer, a socket, a link to
// a device), naming it; a regular file, a link to one and a missing file
// (created where asked) are as before.
TEST_F(AtomicFile, DataFolderFilesAreRefusedAtOnceUnlessRegular) {
  auto regular = dir_ / "regular.json";
  ASSERT_TRUE(write_file_atomically(regular, "{}"));
  auto fifo = dir_ / "fifo.json";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto socket_path = dir_ / "socket.json";
  {
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strcpy(a.sun_path, socket_path.c_str());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ::close(fd);
  }
  auto device = dir_ / "device.json";
  fs::create_symlink("/dev/zero", device);
  auto link = dir_ / "link.json";
  fs::create_symlink(regular, link);
  struct Case {
    fs::path path;
    bool regular;
  } cases[] = {{regular, true}, {link, true}, {fifo, false}, {socket_path, false}, {device, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.filename().string());
    const std::string refusal = std::string(kNotRegularDataFile) + ": " + c.path.string();
    auto read = read_data_file(c.path);
    auto checked = check_data_file(c.path);
    for (int flags : {O_RDONLY, O_WRONLY, O_RDWR | O_CREAT}) {
      auto opened = open_data_file(c.path, flags);
      if (c.regular) {
        ASSERT_TRUE(opened) << opened.error().to_string();
        // The descriptor blocks as usual again.
        EXPECT_EQ(::fcntl(*opened, F_GETFL) & O_NONBLOCK, 0);
        ::close(*opened);
      } else {
        ASSERT_FALSE(opened);
        EXPECT_EQ(opened.error().to_string(), refusal);
      }
    }
    if (c.regular) {
      ASSERT_TRUE(read) << read.error().to_string();
      EXPECT_EQ(*read, "{}");
      EXPECT_TRUE(checked);
    } else {
      ASSERT_FALSE(read);
      EXPECT_EQ(read.error().to_string(), refusal);
      ASSERT_FALSE(checked);
      EXPECT_EQ(checked.error().to_string(), refusal);
    }
  }
  // A missing file: its errno for the caller, created when asked.
  int err = 0;
  auto missing = open_data_file(dir_ / "missing.lock", O_RDONLY, 0600, &err);
  EXPECT_FALSE(missing);
  EXPECT_EQ(err, ENOENT);
  EXPECT_TRUE(check_data_file(dir_ / "missing.lock"));
  auto created = open_data_file(dir_ / "missing.lock", O_RDWR | O_CREAT, 0600);
  ASSERT_TRUE(created);
  ::close(*created);
  // A database is checked with its companions.
  ASSERT_TRUE(write_file_atomically(dir_ / "db.sqlite", ""));
  EXPECT_TRUE(check_database_files(dir_ / "db.sqlite"));
  ASSERT_EQ(::mkfifo((dir_ / "db.sqlite-wal").c_str(), 0600), 0);
  EXPECT_FALSE(check_database_files(dir_ / "db.sqlite"));
}

}  // namespace
}  // namespace raz::base
