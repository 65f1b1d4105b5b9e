// A reception killed at any point leaves the destination with the whole
// received folder or none of it, and the next start's sweep removes the
// hidden extraction folder a killed reception left behind.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <thread>

#include "client/share/package.h"
#include "client/share/receive_journal.h"
#include "client/share/tests/fixtures.h"

namespace raz::client::share {
namespace {

RAZ_PRINT_CASES_BY_TITLE

namespace fs = std::filesystem;
using testing::png_bytes;
using testing::read_file;
using testing::Scratch;
using testing::write_file;

constexpr std::size_t kFolders = 30;

// Thirty folders of one note and one image each.
std::string package_of(std::size_t folders) {
  std::vector<std::pair<std::string, std::string>> entries;
  for (std::size_t i = 0; i < folders; ++i) {
    std::string dir = "f" + std::to_string(i);
    entries.emplace_back(dir + "/note.md", "# note " + std::to_string(i) + "\n" + std::string(2000, 'n'));
    entries.emplace_back(dir + "/img.png", png_bytes() + std::string(4000, static_cast<char>(i)));
  }
  auto zip = write_share_zip(entries);
  EXPECT_TRUE(zip) << zip.error().to_string();
  return zip ? *zip : std::string();
}

enum class Seen { old_state, new_state, partial };

// What the destination shows of the reception: nothing new, the whole
// folder, or a part of it.
Seen seen_in(const fs::path& dest, std::size_t folders) {
  fs::path got = dest / "Shared (2)";
  if (!fs::exists(got)) return Seen::old_state;
  for (std::size_t i = 0; i < folders; ++i) {
    std::string dir = "f" + std::to_string(i);
    if (read_file(got / dir / "note.md") != "# note " + std::to_string(i) + "\n" + std::string(2000, 'n'))
      return Seen::partial;
    if (read_file(got / dir / "img.png").size() != png_bytes().size() + 4000) return Seen::partial;
  }
  auto count = static_cast<std::size_t>(std::distance(fs::directory_iterator(got), {}));
  return count == folders ? Seen::new_state : Seen::partial;
}

std::size_t hidden_in(const fs::path& dest) {
  std::size_t n = 0;
  for (auto& e : fs::directory_iterator(dest))
    if (e.path().filename().native().starts_with(".tmp")) ++n;
  return n;
}

// A destination that already holds a share of the same name.
struct Destination {
  Destination() {
    write_file(root / "in/Shared/keep.md", "keep");
    fs::create_directories(root / "data");
    journal = root / "data" / std::string(kReceiveJournalFolder);
  }
  fs::path dest() const { return root / "in"; }
  Scratch root;
  fs::path journal;
};

// Runs one reception in a child; `kill_at` names its kill point.
pid_t receive_in_child(const std::string& zip, const Destination& d, const std::string& kill_at, bool plain) {
  pid_t pid = ::fork();
  if (pid == 0) {
    if (!kill_at.empty()) ::setenv("RAZ_TEST_SHARE_RECEIVE_KILL_AT", kill_at.c_str(), 1);
    if (plain) ::setenv("RAZ_TEST_SHARE_RECEIVE_PLAIN_RENAME", "1", 1);
    auto r = read_share_package(zip, d.dest(), "Shared", std::nullopt, d.journal);
    ::_exit(r ? 0 : 1);
  }
  return pid;
}

// After the sweep: nothing hidden in the destination, no journal entry,
// and what was there before untouched.
void expect_swept(const Destination& d) {
  sweep_interrupted_receives(d.journal);
  EXPECT_EQ(hidden_in(d.dest()), 0u);
  EXPECT_TRUE(!fs::exists(d.journal) || fs::is_empty(d.journal));
  EXPECT_EQ(read_file(d.dest() / "Shared/keep.md"), "keep");
}

#ifdef RAZ_TEST_SEAMS
struct KillCase {
  const char* title;
  std::string step;
  bool plain;  // the file system cannot rename without replacing
  Seen expected;
};
class KillAtEachStep : public ::testing::TestWithParam<KillCase> {};

TEST_P(KillAtEachStep, LeavesOldOrNewAndTheSweepRemovesTheRest) {
  const auto& c = GetParam();
  static const std::string zip = package_of(kFolders);
  Destination d;
  pid_t pid = receive_in_child(zip, d, c.step, c.plain);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the kill point was not reached";
  EXPECT_EQ(seen_in(d.dest(), kFolders), c.expected);
  expect_swept(d);
  EXPECT_EQ(seen_in(d.dest(), kFolders), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Receive, KillAtEachStep,
    ::testing::Values(KillCase{"journal_opened", "journal_opened", false, Seen::old_state},
                      KillCase{"extraction_recorded", "extraction_recorded", false, Seen::old_state},
                      KillCase{"extraction_created", "extraction_created", false, Seen::old_state},
                      KillCase{"first_entry_written", "entry_written:1", false, Seen::old_state},
                      KillCase{"half_the_entries_written", "entry_written:30", false, Seen::old_state},
                      KillCase{"all_entries_written", "entry_written:60", false, Seen::old_state},
                      KillCase{"extracted", "extracted", false, Seen::old_state},
                      KillCase{"renamed", "renamed", false, Seen::new_state},
                      KillCase{"extracted_plain_rename", "extracted", true, Seen::old_state},
                      KillCase{"renamed_plain_rename", "renamed", true, Seen::new_state}),
    [](const auto& info) { return std::string(info.param.title); });

TEST(Receive, APlainRenameNeverReplacesAFolderThatExists) {
  Scratch dest;
  fs::create_directories(dest / "Trip");
  fs::create_directories(dest / "Trip (2)");
  ::setenv("RAZ_TEST_SHARE_RECEIVE_PLAIN_RENAME", "1", 1);
  auto r = read_share_package(*write_share_zip({{"a.md", "a"}}), dest.path(), "Trip", std::nullopt);
  ::unsetenv("RAZ_TEST_SHARE_RECEIVE_PLAIN_RENAME");
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(r->path, (dest / "Trip (3)").string());
  EXPECT_TRUE(fs::is_empty(dest / "Trip"));
  EXPECT_TRUE(fs::is_empty(dest / "Trip (2)"));
  EXPECT_EQ(read_file(dest / "Trip (3)/a.md"), "a");
}
#endif

// Kills at random moments. The rounds come from
// RAZ_SHARE_RECEIVE_KILL_ROUNDS (a few by default; the longer loop under
// bench/kill_loops asks for more), and the figures are printed.
TEST(Receive, RandomKillsLeaveOldOrNew) {
  const char* asked = std::getenv("RAZ_SHARE_RECEIVE_KILL_ROUNDS");
  const int rounds = asked ? std::atoi(asked) : 6;
  static const std::string zip = package_of(kFolders);

  // How long one whole reception takes here (the quickest of three).
  auto whole = std::chrono::microseconds::max();
  for (int i = 0; i < 3; ++i) {
    Destination d;
    auto started = std::chrono::steady_clock::now();
    pid_t pid = receive_in_child(zip, d, "", false);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    whole = std::min(whole,
                     std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started));
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_EQ(seen_in(d.dest(), kFolders), Seen::new_state);
  }

  std::mt19937 rng{std::random_device{}()};
  std::uniform_int_distribution<long> when(0, whole.count());
  int old_count = 0, new_count = 0, partial = 0, hidden_before = 0, leftovers = 0;
  for (int round = 0; round < rounds; ++round) {
    Destination d;
    pid_t pid = receive_in_child(zip, d, "", false);
    std::this_thread::sleep_for(std::chrono::microseconds(when(rng)));
    ::kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    switch (seen_in(d.dest(), kFolders)) {
      case Seen::old_state: ++old_count; break;
      case Seen::new_state: ++new_count; break;
      case Seen::partial: ++partial; break;
    }
    hidden_before += static_cast<int>(hidden_in(d.dest()));
    sweep_interrupted_receives(d.journal);
    leftovers += static_cast<int>(hidden_in(d.dest()));
    if (fs::exists(d.journal)) leftovers += static_cast<int>(std::distance(fs::directory_iterator(d.journal), {}));
  }
  std::printf(
      "share receive kill loop: rounds=%d old=%d new=%d partial=%d leftovers=%d (hidden before the sweep: %d, "
      "one reception %lld us)\n",
      rounds, old_count, new_count, partial, leftovers, hidden_before, static_cast<long long>(whole.count()));
  EXPECT_EQ(partial, 0);
  EXPECT_EQ(leftovers, 0);
  EXPECT_EQ(old_count + new_count, rounds);
}

// What the sweep removes and what it leaves.
TEST(Receive, TheSweepRemovesOnlyExtractionFoldersOfEndedReceptions) {
  Scratch root;
  fs::path journal = root / "journal";
  fs::create_directories(root / "in/.tmpAbc123/x");
  fs::create_directories(root / "in/.tmpLive99");
  fs::create_directories(root / "in/Notes");
  fs::create_directories(root / "elsewhere");
  fs::create_directory_symlink(root / "elsewhere", root / "in/.tmpLink00");
  write_file(root / "elsewhere/keep.md", "keep");
  auto entry_for = [&](const fs::path& p) {
    auto e = ReceiveEntry::open_in(journal);
    EXPECT_TRUE(e) << e.error().to_string();
    EXPECT_TRUE(e->record_extraction(p));
    return std::move(*e);
  };
  // Entries of ended receptions: released without removing them, the way
  // a kill leaves them (the lock goes with the process).
  auto ended = [&](const fs::path& p) {
    pid_t pid = ::fork();
    if (pid == 0) {
      auto e = entry_for(p);
      ::raise(SIGKILL);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
  };
  ended(root / "in/.tmpAbc123");
  ended(root / "in/Notes");
  ended(root / "in/.tmpLink00");
  ended(root / "in/.tmpGone00");
  write_file(journal / "receive-torn", (root / "in/.tmpAbc123").native());  // no ending NUL
  auto live = entry_for(root / "in/.tmpLive99");

  auto counts = sweep_interrupted_receives(journal);
  EXPECT_EQ(counts.extractions, 1u);
  EXPECT_EQ(counts.entries, 5u);
  EXPECT_FALSE(fs::exists(root / "in/.tmpAbc123"));
  EXPECT_TRUE(fs::exists(root / "in/Notes"));
  EXPECT_TRUE(fs::is_symlink(root / "in/.tmpLink00"));
  EXPECT_EQ(read_file(root / "elsewhere/keep.md"), "keep");
  EXPECT_TRUE(fs::exists(root / "in/.tmpLive99"));  // its reception still runs
  EXPECT_EQ(std::distance(fs::directory_iterator(journal), {}), 1);
}

}  // namespace
}  // namespace raz::client::share
