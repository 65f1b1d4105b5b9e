// A build killed at any point leaves no package.enc but a whole one and no
// plain copy of the notes in its folder, and the next start's sweep
// removes the folder it left.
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

// Forks real builds, kills them with SIGKILL and judges the files they leave. Each test first
// calls whole_size, an undisturbed build in the parent, to learn the sealed length. For a killed
// build, build_in_child runs it, waitpid reaps it, seen_in classifies the temporary folder, and
// leftovers sweeps and counts what remains. seen_in has to come before leftovers, because the
// sweep removes the evidence. The measured and the killed builds must share one Workplace, since
// the image bytes are random.
RAZ_PRINT_CASES_BY_TITLE

namespace fs = std::filesystem;
using testing::png_bytes;
using testing::Scratch;
using testing::write_file;

constexpr int kNotes = 30;

// Thirty notes with an image each, in a temporary folder of the test's own.
struct Workplace {
  Workplace() {
    for (int i = 0; i < kNotes; ++i) {
      std::string n = std::to_string(i);
      write_file(root / ("s/n" + n + ".md"), "# " + n + "\n![](img/p" + n + ".png)\n" + std::string(20000, 'w'));
      // Random bytes hardly compress, so the thirty images keep the ZIP at about 900,000 bytes and
      // give a build some length to be killed in.
      auto noise = random_bytes(30000);
      write_file(root / ("s/img/p" + n + ".png"), png_bytes() + std::string(noise.begin(), noise.end()));
    }
    fs::create_directories(root / "tmp");
    fs::create_directories(root / "data");
    journal = root / "data" / std::string(kReceiveJournalFolder);
  }
  Scratch root;
  fs::path journal;
};

// The sealed size of the folder's package: the same ZIP at every build.
std::uint64_t whole_size(const Workplace& w) {
  ::setenv("TMPDIR", (w.root / "tmp").c_str(), 1);
  // The result's size is that of the plain ZIP, so kFraming is added below; a failed build records
  // the failure and yields 0.
  auto share = build_share_package(w.root / "s");
  ::unsetenv("TMPDIR");
  EXPECT_TRUE(share) << share.error().to_string();
  return share ? share->size + kFraming : 0;
}

pid_t build_in_child(const Workplace& w, const std::string& kill_at) {
  pid_t pid = ::fork();
  if (pid == 0) {
    if (!kill_at.empty()) ::setenv("RAZ_TEST_SHARE_BUILD_KILL_AT", kill_at.c_str(), 1);
    ::setenv("TMPDIR", (w.root / "tmp").c_str(), 1);
    // The _exit below runs no destructors, neither for this result nor for the child's copy of the
    // Workplace, so the files stay for the parent to inspect.
    auto r = build_share_package(w.root / "s", w.journal);
    ::_exit(r ? 0 : 1);
  }
  return pid;
}

// The values index counts in the random test, and its printf lists them in this order, so a
// reordering here would mislabel the printed figures.
enum class Seen { nothing, whole, partial, plain };

// What the temporary folder shows: no package, a whole one, a part of one
// under its hidden name, or a file that is not a sealed package.
Seen seen_in(const Workplace& w, std::uint64_t whole) {
  Seen seen = Seen::nothing;
  for (const auto& folder : fs::directory_iterator(w.root / "tmp")) {
    for (const auto& e : fs::directory_iterator(folder.path())) {
      auto name = e.path().filename().string();
      if (name == "package.enc") {
        if (fs::file_size(e.path()) != whole) return Seen::plain;
        // Whole does not replace partial, while partial replaces whole, so the answer does not
        // hang on the directory order.
        if (seen == Seen::nothing) seen = Seen::whole;
      } else if (name == ".package.enc") {
        seen = Seen::partial;
      } else {
        return Seen::plain;
      }
    }
  }
  return seen;
}

std::size_t leftovers(const Workplace& w) {
  sweep_interrupted_receives(w.journal);
  auto n = static_cast<std::size_t>(std::distance(fs::directory_iterator(w.root / "tmp"), {}));
  // The journal folder may be absent, and a directory_iterator on a missing folder would throw.
  if (fs::exists(w.journal)) n += static_cast<std::size_t>(std::distance(fs::directory_iterator(w.journal), {}));
  return n;
}

#ifdef RAZ_TEST_SEAMS
struct KillCase {
  const char* title;
  std::string step;
  Seen expected;
};
class BuildKillAtEachStep : public ::testing::TestWithParam<KillCase> {};

TEST_P(BuildKillAtEachStep, LeavesNoPartOfAPackageInSightAndTheSweepRemovesIt) {
  Workplace w;
  const auto whole = whole_size(w);
  fs::remove_all(w.root / "tmp");
  fs::create_directories(w.root / "tmp");
  pid_t pid = build_in_child(w, GetParam().step);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the kill point was not reached";
  EXPECT_EQ(seen_in(w, whole), GetParam().expected);
  EXPECT_EQ(leftovers(w), 0u);
}

// Thirty notes and thirty images make 60 entries, hence 30 for half. The sealed step still expects
// partial, because seen_in goes by the hidden name until the rename.
INSTANTIATE_TEST_SUITE_P(Building, BuildKillAtEachStep,
                         ::testing::Values(KillCase{"folder_created", "folder_created", Seen::nothing},
                                           KillCase{"first_entry_written", "entry_written:1", Seen::nothing},
                                           KillCase{"half_the_entries_written", "entry_written:30", Seen::nothing},
                                           KillCase{"zip_written", "zip_written", Seen::nothing},
                                           KillCase{"sealing", "sealing", Seen::partial},
                                           KillCase{"sealed", "sealed", Seen::partial},
                                           KillCase{"renamed", "renamed", Seen::whole}),
                         [](const auto& info) { return std::string(info.param.title); });
#endif

// Kills at random moments of a build; the figures are printed.
TEST(Building, RandomKillsLeaveNoPartOfAPackageInSight) {
  const char* asked = std::getenv("RAZ_SHARE_BUILD_KILL_ROUNDS");
  // atoi gives 0 for text that is no number, and the kill loop then runs no round.
  const int rounds = asked ? std::atoi(asked) : 8;
  Workplace w;
  const auto whole_bytes = whole_size(w);
  fs::remove_all(w.root / "tmp");
  fs::create_directories(w.root / "tmp");

  // The shortest of three full builds bounds the random delay, so that kills tend to fall within a
  // build.
  auto whole = std::chrono::microseconds::max();
  for (int i = 0; i < 3; ++i) {
    auto started = std::chrono::steady_clock::now();
    pid_t pid = build_in_child(w, "");
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    whole = std::min(whole,
                     std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started));
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // The child's record went with its process: the sweep takes it.
    ASSERT_EQ(leftovers(w), 0u);
  }

  std::mt19937 rng{std::random_device{}()};
  std::uniform_int_distribution<long> when(0, whole.count());
  int counts[4] = {0, 0, 0, 0};
  std::size_t left = 0;
  for (int round = 0; round < rounds; ++round) {
    pid_t pid = build_in_child(w, "");
    // A child that has already finished stays a zombie until waitpid, so its pid cannot pass to
    // another process before the kill.
    std::this_thread::sleep_for(std::chrono::microseconds(when(rng)));
    ::kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ++counts[static_cast<int>(seen_in(w, whole_bytes))];
    left += leftovers(w);
  }
  std::printf(
      "share build kill loop: rounds=%d nothing=%d whole=%d hidden_partial=%d plain_or_partial_in_sight=%d "
      "leftovers=%zu (one build %lld us)\n",
      rounds, counts[0], counts[1], counts[2], counts[3], left, static_cast<long long>(whole.count()));
  // Nothing, whole and hidden partial are all acceptable, as the moment is random; a plain or
  // wrongly sized file is not.
  EXPECT_EQ(counts[static_cast<int>(Seen::plain)], 0);
  EXPECT_EQ(left, 0u);
}

}  // namespace
}  // namespace raz::client::share
