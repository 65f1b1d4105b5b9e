#include "base/atomic_file.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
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

}  // namespace
}  // namespace raz::base
