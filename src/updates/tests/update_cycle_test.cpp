// The update cycle through the real dispatcher against a loopback HTTPS
// feed offering a signed archive, the install into a temporary prefix with
// its roll-back, and the relaunch script waiting for the old process.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <thread>

#include "base/atomic_file.h"
#include "base/process.h"
#include "client/network/testing/tls_fixture.h"
#include "shell/system_proxy.h"
#include "src/testing/harness.h"
#include "src/updates/install_journal.h"
#include "src/updates/tests/update_fixture.h"
#include "src/updates/update_commands.h"

namespace raz::app {
namespace {

namespace fs = std::filesystem;
namespace nt = client::net::testing;
using testing::Harness;
using testing::make_temp_dir;
using testing::ScopedEnv;
using updates::testing::installed_tree;
using updates::testing::make_zip;
using updates::testing::read_text;
using updates::testing::SigningKey;
using updates::testing::write_tree;

// A feed on 127.0.0.1 serving the manifest at /latest.json and the archive
// at /a.zip; what it serves can be changed between requests.
struct ReleaseFeed {
  explicit ReleaseFeed(const nt::TestPki& pki)
      : server(&pki, [this](const nt::ServerRequest& q) {
          std::lock_guard lock(mutex);
          if (q.target == "/latest.json") return nt::ServerReply{.body = manifest};
          if (q.target == "/a.zip") {
            nt::ServerReply r = archive_reply;
            r.body = archive;
            return r;
          }
          return nt::ServerReply{.status = 404};
        }) {}
  void offer(const std::string& version, const std::string& zip, const std::string& signature) {
    std::lock_guard lock(mutex);
    archive = zip;
    manifest = R"({"version":")" + version + R"(","notes":"n","platforms":{"linux-x86_64":{"url":")" +
               server.url("/a.zip") + R"(","signature":")" + signature + R"("}}})";
  }
  std::string config() const { return R"({"source":"website","website_url":")" + server.url("/latest.json") + R"("})"; }
  std::mutex mutex;
  std::string manifest, archive;
  nt::ServerReply archive_reply;
  nt::LoopbackServer server;
};

class UpdateCycle : public ::testing::Test {
 protected:
  // Every download reads the proxy settings from the service's database,
  // whose tables exist once the service has written its endpoint record.
  UpdateCycle() {
    shell::set_system_proxy_reader(nullptr);
    testing::eventually([&] { return fs::exists(root / "data/raz-service.json"); }, 10);
  }
  ~UpdateCycle() override {
    testing::eventually([&] { return fs::exists(root / "data/raz-service.json"); }, 5);
    testing::stop_standin(root / "data");
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  std::string download(const std::string& version) {
    return R"({"config":)" + feed.config() + R"(,"version":")" + version + R"(","onProgress":"__CHANNEL__:7"})";
  }
  std::vector<std::string> progress() {
    std::vector<std::string> out;
    for (const auto& e : h.app().events())
      if (e.event == "raz-channel") out.push_back(e.payload);
    return out;
  }
  bool downloaded() {
    auto session = h.app().state<UpdateSession>();
    std::lock_guard lock(session->mutex);
    return session->downloaded.has_value() && !session->busy;
  }

  fs::path root = make_temp_dir("update-cycle");
  ScopedEnv data{"RAZ_DATA_DIR", (root / "data").string()};
  ScopedEnv home{"HOME", (root / "home").string()};
  ScopedEnv https_proxy{"HTTPS_PROXY", std::nullopt};
  ScopedEnv all_proxy{"ALL_PROXY", std::nullopt};
  SigningKey key;
  ScopedEnv pubkey{"RAZ_TEST_UPDATER_PUBKEY", key.public_key()};
  nt::TestPki pki = nt::TestPki::make();
  ScopedEnv ca{"RAZ_TEST_CA_FILE", pki.ca_file.string()};
  ReleaseFeed feed{pki};
  std::string zip = make_zip(installed_tree("1.2.0", root / "record"));
  Harness h;
};

TEST_F(UpdateCycle, DownloadsVerifiesAndKeepsTheArchive) {
  feed.offer("v1.2.0", zip, key.sign(zip, "version:1.2.0 file:a.zip"));
  feed.archive_reply.chunk = zip.size() / 3 + 1;
  auto check = h.invoke("check_app_update", R"({"config":)" + feed.config() + "}");
  ASSERT_TRUE(check.resolved) << check.json;
  EXPECT_EQ(check.json,
            R"({"current_version":"1.0.1","latest_version":"1.2.0","available":true,"notes":"n","download_url":")" +
                feed.server.url("/a.zip") + R"("})");
  auto r = h.invoke("download_app_update", download("1.2.0"));
  ASSERT_TRUE(r.resolved) << r.json;
  EXPECT_EQ(r.json, "null");
  auto messages = progress();
  ASSERT_GE(messages.size(), 2u);
  EXPECT_EQ(messages.back(), R"({"id":7,"message":{"stage":"verifying","downloaded":0,"total":null}})");
  EXPECT_EQ(messages[messages.size() - 2], R"({"id":7,"message":{"stage":"downloading","downloaded":)" +
                                               std::to_string(zip.size()) + R"(,"total":)" +
                                               std::to_string(zip.size()) + "}}");
  EXPECT_TRUE(downloaded());
  auto requests = feed.server.requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests.back().headers["accept"], "application/octet-stream");
  // The install checks the version it is asked for first.
  auto other = h.invoke("install_app_update", R"({"version":"v1.2.0"})");
  EXPECT_EQ(testing::text_of(other.json), kDownloadedOtherVersion);
  EXPECT_TRUE(downloaded());
}

struct Refusal {
  const char* title;
  std::string manifest_version;
  std::string asked;
  std::string comment;  // of the signature
  bool tamper;
  std::string message;  // the start of the answer
};

class DownloadRefusals : public UpdateCycle, public ::testing::WithParamInterface<Refusal> {};

TEST_P(DownloadRefusals, LeaveNothingDownloaded) {
  const auto& c = GetParam();
  std::string served = c.tamper ? zip + "x" : zip;
  feed.offer(c.manifest_version, served, key.sign(zip, c.comment));
  auto r = h.invoke("download_app_update", download(c.asked));
  EXPECT_FALSE(r.resolved);
  EXPECT_TRUE(testing::text_of(r.json).starts_with(c.message)) << r.json;
  EXPECT_FALSE(downloaded());
  auto install = h.invoke("install_app_update", R"({"version":"1.2.0"})");
  EXPECT_EQ(testing::text_of(install.json), kNothingDownloaded);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DownloadRefusals,
    ::testing::Values(
        Refusal{"tampered", "1.2.0", "1.2.0", "version:1.2.0", true, std::string(kDownloadFailed) + ": "},
        Refusal{"older_signed_as_newer", "1.2.0", "1.2.0", "version:1.1.0", false, std::string(kDownloadFailed) + ": "},
        Refusal{"unsigned_version", "1.2.0", "1.2.0", "file:a.zip", false, std::string(kDownloadFailed) + ": "},
        Refusal{"changed_release", "1.2.0", "v1.2.0", "version:1.2.0", false, std::string(kReleaseChanged)},
        Refusal{"latest", "1.0.1", "1.0.1", "version:1.0.1", false, std::string(kAlreadyLatest)},
        Refusal{"older", "1.0.0", "1.0.0", "version:1.0.0", false, std::string(kAlreadyLatest)},
        Refusal{"no_manifest", "", "1.2.0", "version:1.2.0", false, std::string(kNoSignedUpdate) + ": "}),
    [](const auto& info) { return std::string(info.param.title); });

// The cap holds whether the server states the size or not: a body without
// a length stops at the cap, and one of exactly the cap's size is taken
// (and then refused for its signature).
TEST_F(UpdateCycle, RefusesAnArchivePastTheSizeCap) {
  const std::string too_large = std::string(kDownloadFailed) + ": the archive is larger than 512 MiB";
  struct Case {
    const char* title;
    std::optional<std::uint64_t> stated;  // the Content-Length header
    std::uint64_t sent;                   // generated, chunked, with no length
    std::string answer;                   // the start of the answer
  };
  const std::vector<Case> cases = {
      {"stated_past_the_cap", updates::kMaxArchiveBytes + 1, 0, too_large},
      {"sent_past_the_cap", std::nullopt, updates::kMaxArchiveBytes + 1, too_large},
      {"sent_at_the_cap", std::nullopt, updates::kMaxArchiveBytes,
       std::string(kDownloadFailed) + ": the signature does not match the archive"},
  };
  feed.offer("1.2.0", zip, key.sign(zip, "version:1.2.0"));
  for (const auto& c : cases) {
    {
      std::lock_guard lock(feed.mutex);
      feed.archive = "";
      feed.archive_reply = {};
      if (c.stated) {
        feed.archive_reply.headers = {{"Content-Length", std::to_string(*c.stated)}};
        feed.archive_reply.content_length = false;
      } else {
        feed.archive_reply.chunked = true;
        feed.archive_reply.generated = c.sent;
      }
    }
    auto r = h.invoke("download_app_update", download("1.2.0"));
    EXPECT_EQ(testing::text_of(r.json), c.answer) << c.title;
    EXPECT_FALSE(downloaded()) << c.title;
  }
}

TEST_F(UpdateCycle, OneUpdateOperationAtATime) {
  // Both downloads read the saved proxy settings from the service's
  // database: wait until the service that start-up brings up has made it.
  ASSERT_TRUE(testing::eventually([&] { return fs::exists(root / "data/raz-service.json"); }, 5));
  feed.offer("1.2.0", zip, key.sign(zip, "version:1.2.0"));
  feed.archive_reply.delay = std::chrono::milliseconds(800);
  auto first = h.app().invoke("main", "download_app_update", shell::Payload::json(download("1.2.0")));
  ASSERT_TRUE(testing::eventually([&] {
    auto s = h.app().state<UpdateSession>();
    std::lock_guard lock(s->mutex);
    return s->busy;
  }));
  auto second = h.invoke("download_app_update", download("1.2.0"));
  auto install = h.invoke("install_app_update", R"({"version":"1.2.0"})");
  auto done = first.get();
  EXPECT_EQ(testing::text_of(second.json), kUpdateBusy);
  EXPECT_EQ(testing::text_of(install.json), kUpdateBusy);
  EXPECT_TRUE(done.resolved) << done.json;
  EXPECT_TRUE(downloaded());
}

// The install goes to the installation the application started from, and a
// retry after a relaunch that could not start installs the same archive
// there again: by then the running image is no longer in that folder.
TEST_F(UpdateCycle, InstallsWhereTheApplicationStartedAgainOnRetry) {
  fs::path prefix = root / "installed";
  write_tree(prefix, installed_tree("1.0.1", root / "record"));
  h.app().state<UpdateSession>()->executable = prefix / "bin/raz-zodu";
  ScopedEnv shell{"RAZ_TEST_RELAUNCH_SHELL", (root / "no-such-shell").string()};
  feed.offer("1.2.0", zip, key.sign(zip, "version:1.2.0"));
  auto r = h.invoke("download_app_update", download("1.2.0"));
  ASSERT_TRUE(r.resolved) << r.json;
  const std::string relaunch_failed(kRelaunchFailed.substr(0, kRelaunchFailed.find("{}")));
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto install = h.invoke("install_app_update", R"({"version":"1.2.0"})");
    EXPECT_TRUE(testing::text_of(install.json).starts_with(relaunch_failed)) << attempt << ": " << install.json;
    EXPECT_EQ(read_text(prefix / "share/raz-zodu/VERSION"), "1.2.0\n") << attempt;
    EXPECT_TRUE(downloaded()) << attempt;
    // Nothing is left beside the installation.
    for (const auto& e : fs::directory_iterator(root))
      EXPECT_FALSE(e.path().filename().string().starts_with(".installed.")) << e.path();
  }
}

TEST_F(UpdateCycle, ArgumentsAreReadFirst) {
  auto r = h.invoke("check_app_update", R"({"config":null})");
  EXPECT_EQ(testing::text_of(r.json),
            "invalid args `config` for command `check_app_update`: invalid type: unit value, expected struct "
            "UpdateSettings");
  auto c = h.invoke("download_app_update", R"({"config":{},"version":"1.2.0","onProgress":7})");
  EXPECT_TRUE(testing::text_of(c.json).starts_with("invalid args `onProgress` for command `download_app_update`"))
      << c.json;
  auto i = h.invoke("install_app_update", R"({"version":1})");
  EXPECT_TRUE(testing::text_of(i.json).starts_with("invalid args `version` for command `install_app_update`"))
      << i.json;
}

// The install into a prefix of its own.
class Install : public ::testing::Test {
 protected:
  ~Install() override {
    unsetenv("RAZ_TEST_UPDATE_FAIL_AT");
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  updates::UpdateRecord record(const std::string& archive) {
    updates::UpdateRecord r;
    r.version = "1.2.0";
    r.signature = key.sign(archive, "version:1.2.0");
    r.settings.pubkey = key.public_key();
    return r;
  }
  base::Result<void> install(const std::string& archive) {
    return updates::install_update(record(archive), archive, prefix, "bin/raz-zodu");
  }
  // Everything under the prefix, as path = content.
  std::string listing() {
    std::string out;
    std::vector<std::string> lines;
    std::error_code ec;
    for (const auto& e : fs::recursive_directory_iterator(prefix, ec))
      if (e.is_regular_file())
        lines.push_back(e.path().lexically_relative(prefix).string() + "=" + read_text(e.path()));
    std::sort(lines.begin(), lines.end());
    for (const auto& l : lines) out += l + ";";
    return out;
  }
  fs::path root = make_temp_dir("update-install");
  fs::path prefix = root / "prefix";
  SigningKey key;
};

TEST_F(Install, SwapsTheInstalledItemsAndKeepsTheRest) {
  write_tree(prefix, installed_tree("1.0.1", root / "record"));
  write_tree(prefix, {{"bin/other-tool", "keep", 0755}, {"share/raz-zodu/old-only", "gone", 0644}});
  std::string zip = make_zip(installed_tree("1.2.0", root / "record"));
  auto r = install(zip);
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(read_text(prefix / "share/raz-zodu/VERSION"), "1.2.0\n");
  EXPECT_EQ(read_text(prefix / "bin/other-tool"), "keep");
  EXPECT_FALSE(fs::exists(prefix / "share/raz-zodu/old-only"));
  EXPECT_TRUE((fs::status(prefix / "bin/raz-zodu").permissions() & fs::perms::owner_exec) != fs::perms::none);
  // Nothing is left beside the prefix.
  EXPECT_EQ(std::distance(fs::directory_iterator(root), fs::directory_iterator()), 1);
}

TEST_F(Install, AnyFailureLeavesTheOldTreeWhole) {
  write_tree(prefix, installed_tree("1.0.1", root / "record"));
  std::string before = listing();
  std::string good = make_zip(installed_tree("1.2.0", root / "record"));
  const std::vector<std::pair<const char*, std::string>> archives = {
      {"unsafe_parent", make_zip({{"bin/raz-zodu", "x", 0755}, {"../escape", "x", 0644}})},
      {"unsafe_absolute", make_zip({{"bin/raz-zodu", "x", 0755}, {"/abs", "x", 0644}})},
      {"no_executable", make_zip({{"share/raz-zodu/VERSION", "2", 0644}})},
      {"not_a_zip", "PK\x03\x04 broken"},
  };
  for (const auto& [title, archive] : archives) {
    EXPECT_FALSE(install(archive)) << title;
    EXPECT_EQ(listing(), before) << title;
  }
  // A signature that does not match refuses before anything is unpacked.
  auto wrong = record(good);
  wrong.signature = key.sign(good + "x", "version:1.2.0");
  EXPECT_FALSE(updates::install_update(wrong, good, prefix, "bin/raz-zodu"));
  for (const char* at : {"0", "1"}) {
    setenv("RAZ_TEST_UPDATE_FAIL_AT", at, 1);
    EXPECT_FALSE(install(good)) << at;
    EXPECT_EQ(listing(), before) << at;
  }
  EXPECT_FALSE(fs::exists(root / "escape"));
  EXPECT_EQ(std::distance(fs::directory_iterator(root), fs::directory_iterator()), 1);
}

// An archive of at most 100,000 entries is unpacked (this one then stops at
// its first, unsafe entry); one entry more is refused before any is read.
TEST_F(Install, TheEntryCountIsCappedAtItsValue) {
  write_tree(prefix, installed_tree("1.0.1", root / "record"));
  std::string before = listing();
  for (std::uint64_t count : {updates::kMaxArchiveEntries, updates::kMaxArchiveEntries + 1}) {
    std::vector<updates::testing::ZipItem> items = {{"../escape", "x", 0644}};
    for (std::uint64_t i = 1; i < count; ++i) items.push_back({"d/" + std::to_string(i), "", 0644});
    auto r = install(make_zip(items));
    ASSERT_FALSE(r) << count;
    EXPECT_EQ(r.error().to_string(), count > updates::kMaxArchiveEntries
                                         ? "the archive holds too many entries"
                                         : "the archive entry ../escape has an unsafe name")
        << count;
    EXPECT_EQ(listing(), before) << count;
  }
}

// The files of an archive may unpack to the cap in all (a smaller one
// here than the real 2 GiB): one byte past it is refused, counted across
// files and read chunks, and the old tree stays whole.
TEST_F(Install, TheUnpackedSizeIsCappedAtItsValue) {
  write_tree(prefix, installed_tree("1.0.1", root / "record"));
  const std::string before = listing();
  auto items = installed_tree("1.2.0", root / "record");
  // Larger than one read of the unpacker, so the count runs over chunks.
  items.push_back({"share/raz-zodu/data", std::string(200'000, 'z'), 0644});
  std::uint64_t total = 0;
  for (const auto& item : items) total += item.content.size();
  const std::string zip = make_zip(items);
  struct Row {
    const char* title;
    std::uint64_t cap;
    bool installs;
  };
  for (const Row& row :
       std::initializer_list<Row>{{"one_byte_past_the_cap", total - 1, false}, {"at_the_cap", total, true}}) {
    auto r = updates::install_update(record(zip), zip, prefix, "bin/raz-zodu", row.cap);
    EXPECT_EQ(r ? "installed" : r.error().to_string(),
              row.installs ? "installed" : "the archive unpacks to too much data")
        << row.title;
    if (row.installs) EXPECT_EQ(read_text(prefix / "share/raz-zodu/data"), items.back().content) << row.title;
    else EXPECT_EQ(listing(), before) << row.title;
    // Nothing is left beside the prefix either way.
    EXPECT_EQ(std::distance(fs::directory_iterator(root), fs::directory_iterator()), 1) << row.title;
  }
}

// The swap's journal is read up to its size bound (a smaller one here) and
// refused one byte past it, before it is read.
TEST_F(Install, TheJournalIsReadUpToItsSizeBound) {
  updates::Journal journal;
  journal.forward = false;
  journal.units = {{"bin", 1, 2}, {"share/raz-zodu", 3, 4}};
  const std::string text = updates::journal_text(journal);
  fs::path file = root / "journal";
  ASSERT_TRUE(base::write_file_atomically(file, text, 0600));
  auto at = updates::read_journal_file(file, text.size());
  ASSERT_TRUE(at) << at.error().to_string();
  EXPECT_FALSE(at->forward);
  ASSERT_EQ(at->units.size(), 2u);
  EXPECT_EQ(at->units[1].unit, "share/raz-zodu");
  EXPECT_EQ(at->units[1].ino, 4u);
  auto past = updates::read_journal_file(file, text.size() - 1);
  ASSERT_FALSE(past);
  EXPECT_EQ(past.error().to_string(), "文件过大");
}

// An install in a child process, killed at the n-th step through the test
// seam, after a delay, or not at all: gives whether the child was killed.
class InstallKills : public Install {
 protected:
  void SetUp() override {
    zip = make_zip(installed_tree("1.2.0", root / "record"));
    reset();
    old_tree = listing();
    ASSERT_TRUE(install(zip));
    new_tree = listing();
    reset();
  }
  void reset() {
    fs::remove_all(prefix);
    write_tree(prefix, installed_tree("1.0.1", root / "record"));
    write_tree(prefix, {{"bin/other-tool", "keep", 0755}, {"share/raz-zodu/old-only", "old", 0644}});
  }
  bool run_child(std::optional<int> kill_at, std::optional<int> fail_at,
                 std::optional<std::chrono::microseconds> kill_after = std::nullopt) {
    std::fflush(nullptr);
    pid_t pid = ::fork();
    if (pid == 0) {
      if (kill_at) setenv("RAZ_TEST_UPDATE_KILL_AT", std::to_string(*kill_at).c_str(), 1);
      if (fail_at) setenv("RAZ_TEST_UPDATE_FAIL_AT", std::to_string(*fail_at).c_str(), 1);
      bool ok = static_cast<bool>(install(zip));
      ::_exit(ok ? 0 : 1);
    }
    if (kill_after) {
      std::this_thread::sleep_for(*kill_after);
      ::kill(pid, SIGKILL);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
  }
  // What lies beside the prefix, but the prefix.
  std::vector<std::string> leftovers() {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(root))
      if (e.path().filename() != "prefix") out.push_back(e.path().filename().string());
    return out;
  }
  bool startable() {
    struct stat st;
    return ::stat((prefix / "bin/raz-zodu").c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & S_IXUSR);
  }
  std::string zip, old_tree, new_tree;
};

// A kill at each step of an install, and of its roll-back after a failed
// swap: the executable is always there to start, and the start settles the
// prefix into the old tree or the new one and removes what the install left.
// Once a swap has failed, a kill anywhere in the roll-back is finished
// backward: the start puts the old tree back, never the new one.
TEST_F(InstallKills, AtEachStepTheNextStartFindsTheOldTreeOrTheNewOne) {
  for (std::optional<int> fail_at : {std::optional<int>{}, std::optional<int>{0}, std::optional<int>{1}}) {
    SCOPED_TRACE(fail_at ? "failing after swap " + std::to_string(*fail_at) : std::string("no failure"));
    // Staging, unpack and journal are steps 0 to 2, the n-th swap step 3 + n.
    const int rolling_back_from = fail_at ? 4 + *fail_at : 1000;
    int steps = 0;
    bool saw_old = false, saw_new = false;
    for (;; ++steps) {
      ASSERT_LT(steps, 50);
      reset();
      if (!run_child(steps, fail_at)) break;
      EXPECT_TRUE(startable()) << steps;
      EXPECT_EQ(updates::settle_interrupted_installs(prefix), 1u) << steps;
      std::string now = listing();
      EXPECT_TRUE(now == old_tree || now == new_tree) << "step " << steps << ": " << now;
      if (steps >= rolling_back_from) EXPECT_EQ(now, old_tree) << "killed in the roll-back, step " << steps;
      saw_old = saw_old || now == old_tree;
      saw_new = saw_new || now == new_tree;
      EXPECT_EQ(leftovers(), std::vector<std::string>{}) << steps;
      EXPECT_EQ(updates::settle_interrupted_installs(prefix), 0u) << steps;
    }
    // Staging, unpack, journal, two swaps (bin/raz-zodu, share/raz-zodu),
    // the journal's removal; after a failed n-th swap only n + 1 swaps, then
    // the journal's new direction and as many swaps back.
    EXPECT_EQ(steps, fail_at ? 5 + 2 * (*fail_at + 1) : 6);
    EXPECT_TRUE(saw_old);
    EXPECT_TRUE(saw_new);
    EXPECT_EQ(listing(), fail_at ? old_tree : new_tree);
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
  }
}

// Kills at random moments of an install. RAZ_KILL_LOOP_ROUNDS sets the
// rounds (the default is a few), RAZ_KILL_LOOP_SECONDS the time limit.
TEST_F(InstallKills, AtRandomMomentsTheNextStartFindsTheOldTreeOrTheNewOne) {
  auto number = [](const char* name, int fallback) {
    const char* v = std::getenv(name);
    return v && *v ? std::atoi(v) : fallback;
  };
  int rounds = number("RAZ_KILL_LOOP_ROUNDS", 16);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(number("RAZ_KILL_LOOP_SECONDS", 10));
  auto started = std::chrono::steady_clock::now();
  ASSERT_FALSE(run_child(std::nullopt, std::nullopt));
  auto span = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started);
  reset();
  std::mt19937 random(std::random_device{}());
  std::uniform_int_distribution<long> delay(0, span.count() * 5 / 4);
  int done = 0, old_count = 0, new_count = 0, partial = 0, left = 0;
  for (; done < rounds && std::chrono::steady_clock::now() < deadline; ++done) {
    reset();
    run_child(std::nullopt, std::nullopt, std::chrono::microseconds(delay(random)));
    if (!startable()) ++partial;
    updates::settle_interrupted_installs(prefix);
    std::string now = listing();
    if (now == old_tree) {
      ++old_count;
    } else if (now == new_tree) {
      ++new_count;
    } else {
      ++partial;
    }
    if (!leftovers().empty()) ++left;
    for (const auto& name : leftovers()) fs::remove_all(root / name);
  }
  std::printf("kill loop: rounds %d, old %d, new %d, partial %d, leftovers %d (install %ld us)\n", done, old_count,
              new_count, partial, left, static_cast<long>(span.count()));
  EXPECT_GT(done, 0);
  EXPECT_EQ(partial, 0);
  EXPECT_EQ(left, 0);
}

// Only the staging folders of this prefix are settled, and one whose
// install is still at work (it holds the folder's lock) is left alone.
TEST_F(InstallKills, SettlingLeavesOtherFoldersAndAnInstallAtWork) {
  fs::create_directories(root / ".other.update-abcdef");
  fs::create_directories(root / ".prefix.update-abc");
  fs::create_directories(root / ".prefix.update-ghijkl/new/bin");
  fs::create_directories(root / ".prefix.update-mnopqr");
  int fd = ::open((root / ".prefix.update-mnopqr").c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  pid_t holder = ::fork();
  if (holder == 0) {
    ::flock(fd, LOCK_EX);
    ::pause();
    ::_exit(0);
  }
  ::close(fd);
  ASSERT_TRUE(testing::eventually([&] {
    int probe = ::open((root / ".prefix.update-mnopqr").c_str(), O_RDONLY | O_DIRECTORY);
    bool held = ::flock(probe, LOCK_EX | LOCK_NB) != 0;
    ::close(probe);
    return held;
  }));
  EXPECT_EQ(updates::settle_interrupted_installs(prefix), 1u);
  ::kill(holder, SIGKILL);
  ::waitpid(holder, nullptr, 0);
  auto left = leftovers();
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{".other.update-abcdef", ".prefix.update-abc", ".prefix.update-mnopqr"}));
  EXPECT_EQ(listing(), old_tree);
}

TEST(InstallPrefix, IsTheExecutablesFolderOrItsParentForBin) {
  EXPECT_EQ(*updates::install_prefix("/opt/raz/bin/raz-zodu"), fs::path("/opt/raz"));
  EXPECT_EQ(*updates::install_prefix("/opt/raz/raz-zodu"), fs::path("/opt/raz"));
  EXPECT_FALSE(updates::install_prefix("raz-zodu"));
}

// The relaunch waits for the old process, then starts the new executable
// with the old arguments.
TEST(Relaunch, StartsTheNewExecutableOnceTheOldProcessHasEnded) {
  EXPECT_EQ(kRelaunchScript.size(), 375u);
  fs::path root = make_temp_dir("relaunch");
  write_tree(root, installed_tree("1.2.0", root / "record"));
  for (const std::vector<std::string>& args : {std::vector<std::string>{"a", "b c"}, std::vector<std::string>{}}) {
    fs::remove(root / "record");
    base::Command old;
    old.program = "/bin/sleep";
    old.args = {"0.6"};
    auto old_process = base::start_process(old);
    ASSERT_TRUE(old_process);
    base::Command relaunch;
    relaunch.program = "/bin/sh";
    relaunch.args = relaunch_command(old_process->pid(), root / "bin/raz-zodu", args);
    ASSERT_EQ(relaunch.args[2], "raz-relaunch");
    relaunch.out = relaunch.err = base::Stdio::null;
    auto script = base::start_process(relaunch);
    ASSERT_TRUE(script);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(fs::exists(root / "record"));  // the old one still runs
    ASSERT_TRUE(old_process->wait());
    auto done = script->wait_for(std::chrono::seconds(10));
    ASSERT_TRUE(done && done->success());
    std::string expected = "1.2.0\n";
    for (const auto& a : args) expected += a + "\n";
    EXPECT_EQ(read_text(root / "record"), expected);
  }
  fs::remove_all(root);
}

}  // namespace
}  // namespace raz::app
