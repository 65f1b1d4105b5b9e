// A data-folder move that is cut short: the application killed at each step
// of the move and at random moments while the tool copies. Whatever the
// moment, the next start finds the old folder whole and nothing of the move
// in the destination, or the move finished; the tool never runs on after
// the application, and a retry to the same destination works.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "base/atomic_file.h"
#include "base/process.h"
#include "client/service_process.h"
#include "src/shell/data_directory/data_directory.h"
#include "src/shell/migration/migration.h"
#include "src/testing/shell_sandbox.h"

namespace raz::app {
namespace {

namespace fs = std::filesystem;
using testing::make_temp_dir;
using testing::ScopedEnv;

constexpr int kNotes = 8;
constexpr std::size_t kNoteBytes = 256 << 10;  // 2 MiB of notes in all

fs::path standin() {
  std::error_code ec;
  auto exe = fs::read_symlink("/proc/self/exe", ec);
  return exe.parent_path().parent_path() / "share" / "raz-zodu" / "bin" / "raz";
}

std::string note(int i) { return std::string(kNoteBytes, static_cast<char>('a' + i)); }

std::string read_text(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A configuration folder whose location record names a data folder with
// a database, a key file and some notes; the destination is beside it.
struct Move {
  Move() {
    base::Command recover{standin().string(), {"service", "recover", "--directory", source.string()}};
    recover.env = {{"XDG_DATA_HOME", root.string()}};
    auto made = base::run_process(recover, std::chrono::seconds(60));
    EXPECT_TRUE(made && made->status.success()) << (made ? made->err : made.error().to_string());
    std::ofstream(source / "credentials.json") << R"({"answer":"sk-kept"})";
    fs::create_directories(source / "notes");
    for (int i = 0; i < kNotes; ++i) std::ofstream(source / "notes" / ("n" + std::to_string(i) + ".md")) << note(i);
  }
  ~Move() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }

  // Runs the move as the application does, in a child process that stands
  // for the application; the environment it needs is set there alone.
  pid_t start(const std::string& kill_at, std::uint64_t pause_ms = 0, const fs::path& tool = standin()) const {
    pid_t pid = ::fork();
    if (pid == 0) {
      ::setenv("XDG_DATA_HOME", root.c_str(), 1);
      if (!kill_at.empty()) ::setenv("RAZ_TEST_MIGRATION_KILL_AT", kill_at.c_str(), 1);
      if (pause_ms) ::setenv("RAZ_STANDIN_MIGRATE_PAUSE_MS", std::to_string(pause_ms).c_str(), 1);
      auto moved = migrate_data_folder(tool, source, destination.string());
      ::_exit(moved && moved->status.success() ? 0 : 1);
    }
    return pid;
  }

  // What the next start does first (setup's own order).
  base::Result<void> settle() const {
    auto settled = settle_interrupted_migration(root, std::chrono::seconds(30));
    base::remove_interrupted_writes(root, {kLocationRecordName, kMigrationJournalName});
    return settled;
  }

  std::optional<fs::path> recorded() const {
    auto r = recorded_data_directory(root);
    return r && *r ? std::optional<fs::path>(**r) : std::nullopt;
  }

  bool whole(const fs::path& dir) const {
    if (!fs::is_regular_file(dir / "raz.sqlite")) return false;
    if (read_text(dir / "credentials.json") != R"({"answer":"sk-kept"})") return false;
    for (int i = 0; i < kNotes; ++i)
      if (read_text(dir / "notes" / ("n" + std::to_string(i) + ".md")) != note(i)) return false;
    return true;
  }

  enum class Seen { old_state, new_state, partial };
  // old: the record names the source, which is whole, and the destination
  // is as it was; new: the record names the destination, which is whole.
  Seen seen() const {
    auto at = recorded();
    if (at == destination && whole(destination)) return Seen::new_state;
    if (at == source && whole(source) && !fs::exists(destination)) return Seen::old_state;
    return Seen::partial;
  }

  // What the move may leave beside what it moves: its journal, temporary
  // files (of the journal, of the location record) in the configuration
  // folder.
  int leftovers() const {
    int n = 0;
    for (const auto& e : fs::directory_iterator(root)) {
      auto name = e.path().filename().string();
      if (name == kMigrationJournalName || name.starts_with(".")) {
        ++n;
        std::printf("left over: %s\n", name.c_str());
      }
    }
    return n;
  }

  fs::path root = make_temp_dir("move");
  fs::path source = root / "com.raz.desktop";
  fs::path destination = root / "moved" / "kb";
};

int wait_status(pid_t pid) {
  int status = 0;
  EXPECT_EQ(::waitpid(pid, &status, 0), pid);
  return status;
}

// The processes that `pid` started and that still run.
std::vector<pid_t> children_of(pid_t pid) {
  std::vector<pid_t> out;
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
    std::ifstream in(task.path() / "children");
    for (pid_t child; in >> child;) out.push_back(child);
  }
  return out;
}

// Whether the process runs (a zombie that nobody reaped has ended).
bool running(pid_t pid) {
  std::string stat = read_text("/proc/" + std::to_string(pid) + "/stat");
  auto end = stat.rfind(") ");
  if (end == std::string::npos || end + 2 >= stat.size()) return false;
  char state = stat[end + 2];
  return state != 'Z' && state != 'X';
}

bool killed(int status) { return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL; }

struct Interrupted : testing::ShellSandbox {
  ScopedEnv no_pause{"RAZ_STANDIN_MIGRATE_PAUSE_MS", std::nullopt};
};

// The tool ends with the application. Killed while the tool copies, the
// next start waits for the tool's end, keeps serving the old folder (the
// tool cannot record the new one afterwards) and removes the half-copied
// destination; a retry to the same destination then moves everything.
TEST_F(Interrupted, AKillWhileTheToolCopiesLeavesTheOldFolderAndARetryWorks) {
  Move m;
  pid_t app = m.start("", /*pause_ms=*/200);
  // Killed once the tool has copied a part of the folder.
  ASSERT_TRUE(testing::eventually([&] { return fs::exists(m.destination) && !fs::is_empty(m.destination); }, 60));
  auto tools = children_of(app);
  ASSERT_EQ(tools.size(), 1u);
  ::kill(app, SIGKILL);
  EXPECT_TRUE(killed(wait_status(app)));
  auto settled = m.settle();
  ASSERT_TRUE(settled) << settled.error().to_string();
  // The tool has ended: it cannot record the new folder after the start.
  EXPECT_FALSE(running(tools[0]));
  EXPECT_EQ(m.seen(), Move::Seen::old_state);
  EXPECT_EQ(m.leftovers(), 0);

  pid_t retry = m.start("");
  int status = wait_status(retry);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(m.seen(), Move::Seen::new_state);
  EXPECT_EQ(m.leftovers(), 0);
}

#ifdef RAZ_TEST_SEAMS
struct KillCase {
  const char* title;
  const char* step;
  bool tool_fails;  // the tool copies a part, then fails
  Move::Seen expected;
};
class KillAtEachStep : public testing::ShellSandbox, public ::testing::WithParamInterface<KillCase> {};

TEST_P(KillAtEachStep, TheNextStartFindsTheOldOrTheNewFolder) {
  const auto& c = GetParam();
  Move m;
  fs::path tool = standin();
  if (c.tool_fails) {
    tool = m.root / "failing-tool";
    std::ofstream(tool) << "#!/bin/sh\nmkdir -p \"$6\" && echo a > \"$6/a\" && echo b > \"$6/b\" && echo c > \"$6/c\"\n"
                           "echo 'copy failed' >&2\nexit 1\n";
    ::chmod(tool.c_str(), 0700);
  }
  pid_t app = m.start(c.step, 0, tool);
  ASSERT_TRUE(killed(wait_status(app))) << "the kill point was not reached";
  auto settled = m.settle();
  ASSERT_TRUE(settled) << settled.error().to_string();
  // No tool runs on: it would hold the source's instance lock.
  EXPECT_FALSE(client::instance_lock_held(m.source));
  EXPECT_EQ(m.seen(), c.expected);
  EXPECT_EQ(m.leftovers(), 0);
  // Settled once, a start after it finds the same.
  ASSERT_TRUE(m.settle());
  EXPECT_EQ(m.seen(), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Migration, KillAtEachStep,
                         ::testing::Values(KillCase{"journal_written", "journal_written", false, Move::Seen::old_state},
                                           KillCase{"tool_started", "tool_started", false, Move::Seen::old_state},
                                           KillCase{"tool_ended", "tool_ended", false, Move::Seen::new_state},
                                           KillCase{"undo_started", "undo_started", true, Move::Seen::old_state}),
                         [](const auto& info) { return std::string(info.param.title); });
#endif

// A tool that fails after copying a part: the application removes what it
// left at once, and says why with the tool's words.
TEST_F(Interrupted, AFailedMoveLeavesNothingInTheDestination) {
  Move m;
  auto tool = m.root / "failing-tool";
  std::ofstream(tool) << "#!/bin/sh\nmkdir -p \"$6\" && echo a > \"$6/a\"\necho 'copy failed' >&2\nexit 1\n";
  ::chmod(tool.c_str(), 0700);
  // An empty destination chosen by the user stays, empty.
  fs::create_directories(m.destination);
  ScopedEnv data_home("XDG_DATA_HOME", m.root.string());
  auto moved = migrate_data_folder(tool, m.source, m.destination.string());
  ASSERT_TRUE(moved) << moved.error().to_string();
  EXPECT_FALSE(moved->status.success());
  EXPECT_EQ(moved->err, "copy failed\n");
  EXPECT_TRUE(fs::is_directory(m.destination));
  EXPECT_TRUE(fs::is_empty(m.destination));
  EXPECT_EQ(m.leftovers(), 0);
}

// Kills at random moments of the move. The rounds come from
// RAZ_MIGRATION_KILL_ROUNDS (a few by default; the longer loop under
// bench/kill_loops asks for more, within RAZ_MIGRATION_KILL_SECONDS), and
// the figures are printed.
TEST_F(Interrupted, RandomKillsLeaveOldOrNew) {
  const char* asked = std::getenv("RAZ_MIGRATION_KILL_ROUNDS");
  const int asked_rounds = asked ? std::atoi(asked) : 4;
  const char* seconds = std::getenv("RAZ_MIGRATION_KILL_SECONDS");
  const auto stop_at = std::chrono::steady_clock::now() + std::chrono::seconds(seconds ? std::atoi(seconds) : 120);
  constexpr std::uint64_t kPause = 20;  // ms after each entry the tool copies

  // How long one whole move takes here.
  auto whole = std::chrono::microseconds::max();
  for (int i = 0; i < 2; ++i) {
    Move m;
    auto started = std::chrono::steady_clock::now();
    int status = wait_status(m.start("", kPause));
    whole = std::min(whole,
                     std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started));
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_EQ(m.seen(), Move::Seen::new_state);
  }

  std::mt19937 rng{std::random_device{}()};
  std::uniform_int_distribution<long> when(0, whole.count());
  int old_count = 0, new_count = 0, partial = 0, leftovers = 0, half_copied = 0, rounds = 0;
  for (; rounds < asked_rounds && std::chrono::steady_clock::now() < stop_at; ++rounds) {
    Move m;
    pid_t app = m.start("", kPause);
    std::this_thread::sleep_for(std::chrono::microseconds(when(rng)));
    ::kill(app, SIGKILL);
    wait_status(app);
    if (fs::exists(m.destination) && m.recorded() != m.destination) ++half_copied;
    auto settled = m.settle();
    ASSERT_TRUE(settled) << settled.error().to_string();
    switch (m.seen()) {
      case Move::Seen::old_state: ++old_count; break;
      case Move::Seen::new_state: ++new_count; break;
      case Move::Seen::partial: ++partial; break;
    }
    leftovers += m.leftovers();
    // A tool still at work counts as left over too.
    if (client::instance_lock_held(m.source)) ++leftovers;
  }
  std::printf(
      "migration kill loop: rounds=%d old=%d new=%d partial=%d leftovers=%d (half-copied before the start: %d, one "
      "move %lld us)\n",
      rounds, old_count, new_count, partial, leftovers, half_copied, static_cast<long long>(whole.count()));
  EXPECT_EQ(partial, 0);
  EXPECT_EQ(leftovers, 0);
}

}  // namespace
}  // namespace raz::app
