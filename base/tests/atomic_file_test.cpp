#include "base/atomic_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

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

}  // namespace
}  // namespace raz::base
