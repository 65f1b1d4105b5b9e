// The start-up upkeep over prepared homes: what it refreshes, what it
// leaves alone and the message it ends with.
#include <gtest/gtest.h>

#include "cli/install.h"
#include "cli/skills.h"
#include "cli/tests/sandbox.h"

namespace raz::cli {
namespace {

using namespace testing;

// Runs the start-up upkeep against a table of prepared homes and checks the message it returns and
// the files it leaves. One row of the table feeds two tests: the first compares the message, the
// folders and the row's own checks, the second compares the tool path handed on with one looked up
// afterwards. A row's prepare step works on the fixture, which supplies the home, the data folder
// and the tool, so it has to finish before the first snapshot and before the upkeep runs. What a
// row means often depends on whether a file is written before or after its receipt, since the
// receipt describes the bytes present when it is made.
struct Prepared;
struct UpkeepCase {
  // Becomes the test's name through the generator at the end of the table, so it must be unique
  // and hold just letters, digits and underscores.
  const char* title;
  // Null means an untouched sandbox. Both parameterized tests run this step, each on its own
  // fixture.
  std::function<void(Prepared&)> prepare;
  std::optional<std::string> message;  // the upkeep's message
  // Run by Decides alone, after the snapshots have been compared, so it may start the upkeep
  // again.
  std::function<void(Prepared&)> verify;
  bool unchanged = false;  // nothing at all may change
};

class Upkeep : public Sandbox, public ::testing::WithParamInterface<UpkeepCase> {
 public:
  std::optional<std::string> run(std::optional<fs::path> home_folder) {
    return startup_upkeep(UpkeepInputs{std::move(home_folder), tool, data});
  }
  // A failed ASSERT leaves only this helper, not the test that called it; the test goes on and is
  // still reported as failed.
  void install_tool() { ASSERT_TRUE(install_cli(home, tool, data, installed(), false)); }
  void install_all_skills() {
    for (auto h : kHarnesses) ASSERT_TRUE(install_skill(home, h, false));
  }
  // A process that runs the installed tool, as the service of the previous
  // session still does when the application starts again.
  std::unique_ptr<RunningProgram> service;
  fs::path skill_folder(std::string_view h) { return skill_file_path(home, h).value().parent_path(); }
  // Re-dates a receipt as written by another build.
  void redate(const fs::path& file, std::string version, std::optional<std::string> build_id) {
    // The receipt is made from the file's present text, so order matters. Writing and then
    // re-dating gives an intact file of that build; re-dating and then writing gives one whose
    // bytes no longer match its receipt, which counts as edited.
    put_receipt(file, read_text(file), std::move(version), std::move(build_id));
  }
  // Maps full paths to contents, so the same name under home and data gives two entries. Modes and
  // times are not recorded; a case that cares about a mode checks it with mode_of.
  std::map<std::string, std::string> snapshot() {
    std::map<std::string, std::string> all;
    for (const auto& base : {home, data})
      for (const auto& name : listing(base)) {
        fs::path p = base / name;
        // Anything but a regular file becomes a fixed mark, so a folder that appears, goes or
        // turns into a file still shows as a difference.
        all[p.string()] = fs::is_regular_file(p) ? read_text(p) : "<dir>";
      }
    return all;
  }
};

// Closes a circle of types: the case's functions take a Prepared, the fixture takes the case as
// its parameter, and Prepared refers to the fixture. The forward declaration is enough for the
// functions because they take it by reference.
struct Prepared {
  Upkeep& t;
};

TEST_P(Upkeep, Decides) {
  const auto& c = GetParam();
  Prepared p{*this};
  if (c.prepare) c.prepare(p);
  // Taken after the preparation, so that only what the upkeep does counts as a change.
  auto before = snapshot();
  EXPECT_EQ(run(home), c.message);
  if (c.unchanged) EXPECT_EQ(snapshot(), before);
  if (c.verify) c.verify(p);
}

// Together with version 1.0.1 this makes a receipt look as if the running build had written it;
// changing either one turns the file into another build's.
const std::string kOwnBuild = std::string(running_build_id());

// Skill folders that must stay as they are: read-only receipts make any
// rewrite fail the upkeep.
void lock_skill(Upkeep& t, std::string_view h) {
  // Each skill file has its own receipt, so the whole set is locked. A rewrite would then surface
  // as a message where the case expects none.
  for (const auto& f : skill_files()) ::chmod(install_receipt_path(t.skill_folder(h) / f.name).c_str(), 0444);
}

INSTANTIATE_TEST_SUITE_P(
    Homes, Upkeep,
    ::testing::Values(
        UpkeepCase{"first_start_installs", nullptr, std::nullopt,
                   [](Prepared& p) {
                     auto& t = p.t;
                     EXPECT_EQ(read_text(t.installed()), t.tool_bytes);
                     EXPECT_EQ(mode_of(t.installed()), 0755u);
                     EXPECT_EQ(read_text(t.data / "cli-initialized"), "1");
                     // The record is a JSON string, so the file holds the path in quotes rather
                     // than the bare path.
                     EXPECT_EQ(read_text(t.data / "cli-install-path.json"),
                               protocol::write_json(t.installed().string()).value());
                     EXPECT_TRUE(fs::exists(t.home / ".local/bin/qpdf/README.txt"));
                     EXPECT_TRUE(fs::exists(t.home / ".local/bin/pdfium/lib/libpdfium.txt"));
                     // The bundle's links are copied: the marker is written,
                     // and the next start has nothing to do.
                     EXPECT_EQ(read_text(t.home / ".local/bin/qpdf/lib/libqpdf.so.29"), "qpdf library\n");
                     // The data folder is the user's alone from the start.
                     EXPECT_EQ(mode_of(t.data), 0700u);
                     // A second start over the finished installation must neither report nor
                     // change anything.
                     auto before = t.snapshot();
                     EXPECT_EQ(t.run(t.home), std::nullopt);
                     EXPECT_EQ(t.snapshot(), before);
                   }},
        UpkeepCase{"foreign_tool_is_left_alone", [](Prepared& p) { write_text(p.t.installed(), "foreign\n"); },
                   std::string("发现同名文件，缺少 RAZ 安装记录，未修改"), nullptr, true},
        UpkeepCase{"newer_receipt_touches_nothing",
                   [](Prepared& p) {
                     p.t.install_tool();
                     p.t.install_all_skills();
                     fs::remove(p.t.skill_folder("codex") / "references/ignores.md");
                     // The missing reference and the missing marker are gaps the upkeep fills for
                     // its own build, as later cases show. The receipt's 1.0.2 is above the
                     // running 1.0.1, so here both must stay open.
                     p.t.redate(p.t.installed(), "1.0.2", kOwnBuild);
                     fs::remove(p.t.data / "cli-initialized");
                   },
                   std::nullopt, nullptr, true},
        UpkeepCase{"same_version_other_build_touches_nothing",
                   [](Prepared& p) {
                     p.t.install_tool();
                     write_text(p.t.installed(), "other build\n");
                     // Re-dated after the write, so the copy is intact and only the build id
                     // differs from the running one; an equal version alone is no ground for
                     // replacing it.
                     p.t.redate(p.t.installed(), "1.0.1", std::string("release-0123456789abcdef"));
                   },
                   std::nullopt, nullptr, true},
        UpkeepCase{"current_and_marked_stays",
                   [](Prepared& p) {
                     p.t.install_tool();
                     p.t.install_all_skills();
                   },
                   std::nullopt, nullptr, true},
        UpkeepCase{"intact_but_different_is_reinstalled",
                   [](Prepared& p) {
                     p.t.install_tool();
                     write_text(p.t.installed(), "same build, other bytes\n");
                     // Version, build and receipt all agree here, so only a comparison with the
                     // bundled tool's bytes can reveal the difference.
                     p.t.redate(p.t.installed(), "1.0.1", kOwnBuild);
                   },
                   std::nullopt, [](Prepared& p) { EXPECT_EQ(read_text(p.t.installed()), p.t.tool_bytes); }},
        UpkeepCase{"missing_marker_reinstalls",
                   [](Prepared& p) {
                     p.t.install_tool();
                     fs::remove(p.t.data / "cli-initialized");
                     fs::remove(p.t.data / "cli-install-path.json");
                   },
                   std::nullopt,
                   [](Prepared& p) {
                     EXPECT_EQ(read_text(p.t.data / "cli-initialized"), "1");
                     EXPECT_TRUE(fs::exists(p.t.data / "cli-install-path.json"));
                   }},
        UpkeepCase{"removed_by_the_user_stays_removed",
                   [](Prepared& p) {
                     p.t.install_tool();
                     // The state after an uninstall must differ from a home that was never used,
                     // or the tool would come back as it does on a first start.
                     ASSERT_TRUE(uninstall_cli(p.t.home, p.t.data, p.t.installed()));
                   },
                   std::nullopt, nullptr, true},
        UpkeepCase{"codex_skill_missing_a_reference_is_rewritten",
                   [](Prepared& p) {
                     p.t.install_tool();
                     p.t.install_all_skills();
                     fs::remove(p.t.skill_folder("codex") / "references/ignores.md");
                     // Locking the two complete skills proves that the repair is confined to the
                     // codex folder.
                     lock_skill(p.t, "claude-code");
                     lock_skill(p.t, "opencode");
                   },
                   std::nullopt,
                   [](Prepared& p) {
                     // Index 2 must be references/ignores.md, and index 3 below
                     // references/setup.md; reordering skill_files() breaks these checks.
                     const auto& text = skill_files()[2].text;
                     EXPECT_EQ(read_text(p.t.skill_folder("codex") / "references/ignores.md"), text);
                   }},
        UpkeepCase{"changed_skill_text_is_rewritten",
                   [](Prepared& p) {
                     p.t.install_tool();
                     ASSERT_TRUE(install_skill(p.t.home, "opencode", false));
                     // An owned file of an older text (its receipt matches it).
                     const fs::path setup = p.t.skill_folder("opencode") / "references/setup.md";
                     write_text(setup, "older setup\n");
                     p.t.put_receipt(setup, "older setup\n", "1.0.1", kOwnBuild);
                   },
                   std::nullopt,
                   [](Prepared& p) {
                     EXPECT_EQ(read_text(p.t.skill_folder("opencode") / "references/setup.md"), skill_files()[3].text);
                   }},
        UpkeepCase{"foreign_skill_folder_is_never_touched",
                   [](Prepared& p) {
                     p.t.install_tool();
                     // Written without a receipt, which is what makes the folder foreign. The tool
                     // is installed first so that it gives the upkeep no work of its own.
                     write_text(p.t.skill_folder("claude-code") / "SKILL.md", "someone else's skill\n");
                   },
                   std::nullopt, nullptr, true},
        UpkeepCase{"skill_of_another_build_is_left_alone",
                   [](Prepared& p) {
                     p.t.install_tool();
                     ASSERT_TRUE(install_skill(p.t.home, "codex", false));
                     fs::remove(p.t.skill_folder("codex") / "references/setup.md");
                     // The missing setup.md would normally cause a rewrite, but a SKILL.md receipt
                     // without a build id assigns the skill to another build, so the gap stays.
                     p.t.redate(p.t.skill_folder("codex") / "SKILL.md", "1.0.1", std::nullopt);
                   },
                   std::nullopt, nullptr, true},
        UpkeepCase{"edited_copy_of_an_older_build_is_replaced_with_a_backup",
                   [](Prepared& p) {
                     p.t.install_tool();
                     p.t.redate(p.t.installed(), "1.0.0", std::string("release-old"));
                     // Written after the re-dating, so the bytes do not match the 1.0.0 receipt:
                     // an edited copy, whose text must survive in a backup.
                     write_text(p.t.installed(), "old copy, edited by hand\n");
                   },
                   std::nullopt,
                   [](Prepared& p) {
                     EXPECT_EQ(read_text(p.t.installed()), p.t.tool_bytes);
                     int backups = 0;
                     // The rest of the backup's name is not fixed here, so it is found by its
                     // prefix, and the count rules out a second one.
                     for (const auto& n : listing(p.t.home / ".local/bin"))
                       if (n.rfind("raz.backup-", 0) == 0) {
                         ++backups;
                         EXPECT_EQ(read_text(p.t.home / ".local/bin" / n), "old copy, edited by hand\n");
                       }
                     EXPECT_EQ(backups, 1);
                   }},
        UpkeepCase{"older_tool_is_upgraded_while_the_old_service_runs",
                   [](Prepared& p) {
                     auto& t = p.t;
                     // The old copy must be a program that can really run, because the service is
                     // started from it below.
                     const std::string old = RunningProgram::executable_bytes();
                     ASSERT_TRUE(write_installed_file(t.installed(), old, false));
                     t.redate(t.installed(), "1.0.0", std::string("release-old"));
                     // The tool was not put there by install_cli, so the marker and the path
                     // record are written by hand; without them this would not look like a
                     // finished installation.
                     write_text(t.data / "cli-initialized", "1");
                     write_text(t.data / "cli-install-path.json", protocol::write_json(t.installed().string()).value());
                     // Linux refuses to open a running executable for writing, so the upgrade has
                     // to put a new file in its place, and the old process must live on.
                     t.service = std::make_unique<RunningProgram>(t.installed());
                     ASSERT_TRUE(t.service->started());
                   },
                   std::nullopt,
                   [](Prepared& p) {
                     // Compared by hash: the old copy is a whole executable.
                     EXPECT_EQ(sha256_hex(read_text(p.t.installed())), sha256_hex(p.t.tool_bytes));
                     EXPECT_TRUE(installation_state("cli", p.t.installed()).value().installed);
                     EXPECT_TRUE(p.t.service->running());
                   }},
        UpkeepCase{"tool_recorded_under_another_name_moves",
                   [](Prepared& p) {
                     const fs::path old = p.t.home / "bin" / "raz-tool";
                     // Ours by its receipt and inside the home, but at a path other than
                     // installed(), so the upkeep moves it instead of leaving two copies.
                     ASSERT_TRUE(write_installed_file(old, p.t.tool_bytes, false));
                     write_text(p.t.data / "cli-install-path.json", protocol::write_json(old.string()).value());
                     write_text(p.t.data / "cli-initialized", "1");
                   },
                   std::nullopt,
                   [](Prepared& p) {
                     EXPECT_FALSE(fs::exists(p.t.home / "bin" / "raz-tool"));
                     EXPECT_EQ(read_text(p.t.installed()), p.t.tool_bytes);
                   }},
        UpkeepCase{"record_outside_home",
                   [](Prepared& p) { write_text(p.t.data / "cli-install-path.json", R"("/usr/bin/raz")"); },
                   std::string("CLI 安装位置不属于当前用户目录"), nullptr, true},
        UpkeepCase{"newer_changed_copy_without_marker",
                   [](Prepared& p) {
                     p.t.install_tool();
                     p.t.redate(p.t.installed(), "1.0.2", kOwnBuild);
                     // Unlike the earlier case with a newer receipt, this copy no longer matches
                     // its own. That turns the silent pass into a message, while the files still
                     // stay as they are.
                     write_text(p.t.installed(), "changed newer\n");
                     fs::remove(p.t.data / "cli-initialized");
                   },
                   std::string("已安装较新的 RAZ 1.0.2，当前版本 1.0.1 不会覆盖它"), nullptr, true}),
    [](const auto& info) { return std::string(info.param.title); });

// The tool the upkeep hands on is the one a fresh look after it finds:
// the installed copy when the upkeep left no message and the copy is ours
// and unchanged, else none (the bundled tool then runs the service).
TEST_P(Upkeep, HandsOnTheToolAFreshLookFinds) {
  const auto& c = GetParam();
  Prepared p{*this};
  if (c.prepare) c.prepare(p);
  auto outcome = startup_upkeep_outcome(UpkeepInputs{home, tool, data});
  EXPECT_EQ(outcome.message, c.message);
  std::optional<fs::path> expected;
  if (!outcome.message) {
    // Looked up after the upkeep, since the recorded path may have moved, as it does for raz-tool.
    auto path = cli_install_path(home, data).value();
    if (installation_state("cli", path).value().installed) expected = path;
  }
  EXPECT_EQ(outcome.installed_tool, expected);
}

// Runs without a parameter, so GetParam() must not be called here.
TEST_F(Upkeep, MissingInputsBecomeTheMessage) {
  EXPECT_EQ(run(std::nullopt), "无法获取用户目录");
  EXPECT_EQ(startup_upkeep(UpkeepInputs{home, base::fail("no resources"), data}), "no resources");
  EXPECT_EQ(startup_upkeep(UpkeepInputs{home, tool, base::fail("no data")}), "no data");
  // Valid JSON but a number, where the record must be a string.
  write_text(data / "cli-install-path.json", "42");
  auto message = run(home);
  ASSERT_TRUE(message);
  // Only the beginning is compared, because the parser's own explanation follows it.
  EXPECT_EQ(message->rfind("CLI 安装位置记录无效: ", 0), 0u) << *message;
  // A bad record must stop the upkeep before it installs, even though this home has no marker and
  // would otherwise count as a first start.
  EXPECT_FALSE(fs::exists(installed()));
}

}  // namespace
}  // namespace raz::cli
