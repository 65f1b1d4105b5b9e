// Installing and removing the command-line tool in prepared homes: the
// files it leaves, the version guard, the refusals, the recorded location
// and the companion folders.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>

#include "base/tests/largest_allocation.h"
#include "cli/install.h"
#include "cli/tests/sandbox.h"

namespace raz::cli {
namespace {

using namespace testing;

class Install : public Sandbox {
 protected:
  base::Result<fs::path> install(bool owner_only = false) {
    auto current = cli_install_path(home, data);
    if (!current) return base::fail(current.error());
    return install_cli(home, tool, data, *current, owner_only);
  }
  base::Result<fs::path> uninstall() {
    auto current = cli_install_path(home, data);
    if (!current) return base::fail(current.error());
    return uninstall_cli(home, data, *current);
  }
  // Everything the installer may have touched, with contents.
  std::map<std::string, std::string> snapshot() {
    std::map<std::string, std::string> all;
    for (const auto& base : {home, data})
      for (const auto& name : listing(base)) {
        fs::path p = base / name;
        all[p.string()] = fs::is_regular_file(p) ? read_text(p) : "<dir>";
      }
    return all;
  }
};

TEST_F(Install, FreshHome) {
  auto path = install();
  ASSERT_TRUE(path) << path.error().to_string();
  EXPECT_EQ(*path, installed());
  EXPECT_EQ(read_text(installed()), tool_bytes);
  EXPECT_EQ(mode_of(installed()), 0755u);
  EXPECT_TRUE(installation_state("cli", installed()).value().installed);
  EXPECT_EQ(read_text(data / "cli-install-path.json"), protocol::write_json(installed().string()).value());
  EXPECT_EQ(read_text(data / "cli-initialized"), "1");
  EXPECT_NE(read_text(home / ".bashrc").find("# >>> RAZ CLI PATH >>>"), std::string::npos);
  // The companion folders as copies, without receipts: the bundle's link
  // is a file with the content it names.
  EXPECT_EQ(listing(home / ".local/bin"),
            (std::vector<std::string>{"pdfium", "pdfium/lib", "pdfium/lib/libpdfium.txt", "qpdf", "qpdf/README.md",
                                      "qpdf/README.txt", "qpdf/lib", "qpdf/lib/libqpdf.so.29",
                                      "qpdf/lib/libqpdf.so.29.0.1", "raz", "raz.raz-install.json"}));
  EXPECT_EQ(read_text(home / ".local/bin/qpdf/README.txt"), "qpdf\n");
  EXPECT_EQ(read_text(home / ".local/bin/qpdf/README.md"), "# qpdf\n");
  const fs::path linked = home / ".local/bin/qpdf/lib/libqpdf.so.29";
  EXPECT_FALSE(fs::is_symlink(linked));
  EXPECT_EQ(read_text(linked), "qpdf library\n");
  EXPECT_EQ(mode_of(linked), 0755u);
  EXPECT_EQ(mode_of(home / ".local/bin/qpdf/README.txt"), mode_of(resources / "qpdf/README.txt"));

  // A second run changes nothing.
  auto before = snapshot();
  ASSERT_TRUE(install());
  EXPECT_EQ(snapshot(), before);
}

// The bundled tool is tens of megabytes, and the application keeps freed
// blocks of that size in its heap for good: the tool and the companion
// files are copied a piece at a time, and the copy an install replaces is
// kept for its roll-back without being read into memory.
TEST_F(Install, CopiesLargeFilesAPieceAtATime) {
  constexpr size_t kMiB = size_t{1} << 20;
  std::mt19937 rng(7);
  std::string big(8 * kMiB, '\0');
  for (auto& c : big) c = static_cast<char>(rng());
  const std::string older = big.substr(kMiB) + "older build\n";
  write_text(resources / "pdfium" / "lib" / "libpdfium.so", big.substr(0, 3 * kMiB));
  for (bool over_an_older_copy : {false, true}) {
    SCOPED_TRACE(over_an_older_copy ? "over an older copy" : "fresh home");
    std::error_code ec;
    fs::remove_all(home, ec);
    fs::create_directories(home);
    write_text(tool, older);
    if (over_an_older_copy) ASSERT_TRUE(install());
    write_text(tool, big);

    // The installs copy files of megabytes: a block of that size handed to
    // the allocator is one the application's heap settings keep after it
    // is freed.
    decltype(install()) path;
    const size_t largest = raz::test_support::largest_allocation([&] { path = install(); });
    ASSERT_TRUE(path) << path.error().to_string();
    EXPECT_LT(largest, kMiB);
    EXPECT_EQ(read_text(installed()), big);
    EXPECT_TRUE(installation_state("cli", installed()).value().installed);
    EXPECT_EQ(read_text(home / ".local/bin/pdfium/lib/libpdfium.so"), big.substr(0, 3 * kMiB));
    EXPECT_EQ(leftovers(home), std::vector<std::string>{});
  }
}

TEST_F(Install, RefusedBeforeAnythingIsWritten) {
  struct Case {
    const char* title;
    std::function<void()> prepare;
    std::string message;
  };
  const fs::path target = installed();
  std::vector<Case> cases = {
      {"foreign_file", [&] { write_text(target, "someone else's\n"); }, "发现同名文件，缺少 RAZ 安装记录，未修改"},
      {"changed_by_one_byte",
       [&] {
         write_text(target, tool_bytes);
         put_receipt(target, tool_bytes, "1.0.1", std::string(running_build_id()));
         write_text(target, tool_bytes + "!");
       },
       "文件来源不同或已经修改，未覆盖或删除：" + target.string()},
      {"newer_installed",
       [&] {
         write_text(target, "newer\n");
         put_receipt(target, "newer\n", "1.0.2", "release-other");
       },
       "已安装较新的 RAZ 1.0.2，当前版本 1.0.1 不会覆盖它"},
      {"bad_receipt_version",
       [&] {
         write_text(target, "x\n");
         put_receipt(target, "x\n", "1.0", std::nullopt);
       },
       "RAZ 版本号无效"},
      {"bundled_tool_missing", [&] { fs::remove(tool); }, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    std::error_code ec;
    fs::remove_all(home, ec);
    fs::remove_all(data, ec);
    fs::create_directories(home);
    write_text(tool, tool_bytes);
    c.prepare();
    auto before = snapshot();
    auto result = install();
    ASSERT_FALSE(result);
    if (c.message.empty()) {
      EXPECT_EQ(result.error().message(), "未找到 raz 二进制文件，请重新下载安装包");
      EXPECT_EQ(result.error().causes().size(), 1u);
    } else {
      EXPECT_EQ(result.error().to_string(), c.message);
    }
    EXPECT_EQ(snapshot(), before);
  }
}

TEST_F(Install, OwnerOnlyReplacesAChangedCopyKeepingABackup) {
  write_text(installed(), "old build, edited\n");
  put_receipt(installed(), "old build\n", "1.0.0", "release-old");
  ASSERT_TRUE(install(true));
  EXPECT_EQ(read_text(installed()), tool_bytes);
  auto names = listing(home / ".local/bin");
  EXPECT_EQ(std::count_if(names.begin(), names.end(), [](auto& n) { return n.rfind("raz.backup-", 0) == 0; }), 1);
}

TEST_F(Install, RecordedLocations) {
  struct Case {
    const char* title;
    std::string record;
    std::string message;  // empty: accepted as the default
  };
  fs::path elsewhere = home.parent_path() / (home.filename().string() + "2") / "raz";
  std::vector<Case> cases = {
      {"outside_home", protocol::write_json(std::string("/usr/local/bin/raz")).value(),
       "CLI 安装位置不属于当前用户目录"},
      {"sibling_home_prefix", protocol::write_json(elsewhere.string()).value(), "CLI 安装位置不属于当前用户目录"},
      {"dot_dot_escape", protocol::write_json((home / ".." / "x" / "raz").string()).value(),
       "CLI 安装位置不属于当前用户目录"},
      {"relative", R"("bin/raz")", "CLI 安装位置不属于当前用户目录"},
      {"empty", R"("")", "CLI 安装位置不属于当前用户目录"},
      {"number", "42", "CLI 安装位置记录无效"},
      {"missing_file_inside_home", protocol::write_json((home / "gone" / "raz").string()).value(), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    write_text(data / "cli-install-path.json", c.record);
    auto path = cli_install_path(home, data);
    if (c.message.empty()) {
      ASSERT_TRUE(path) << path.error().to_string();
      EXPECT_EQ(*path, installed());
    } else {
      ASSERT_FALSE(path);
      EXPECT_EQ(path.error().message(), c.message);
    }
  }
  write_text(data / "cli-install-path.json", "42");
  EXPECT_EQ(cli_install_path(home, data).error().causes().size(), 1u);
}

TEST_F(Install, AToolRecordedElsewhereMovesToTheDefault) {
  const fs::path old = home / "bin" / "raz";
  ASSERT_TRUE(write_installed_file(old, "older copy\n", false));
  write_text(data / "cli-install-path.json", protocol::write_json(old.string()).value());
  ASSERT_EQ(cli_install_path(home, data).value(), old);
  ASSERT_TRUE(install());
  EXPECT_EQ(listing(home / "bin"), std::vector<std::string>{});
  EXPECT_EQ(read_text(installed()), tool_bytes);
  EXPECT_EQ(cli_install_path(home, data).value(), installed());
}

TEST_F(Install, RemovalTakesToolAndBlocksButKeepsCompanions) {
  ASSERT_TRUE(install());
  auto removed = uninstall();
  ASSERT_TRUE(removed) << removed.error().to_string();
  EXPECT_EQ(*removed, installed());
  EXPECT_FALSE(fs::exists(installed()));
  EXPECT_FALSE(fs::exists(install_receipt_path(installed())));
  EXPECT_EQ(read_text(home / ".bashrc"), "");
  EXPECT_FALSE(fs::exists(data / "cli-install-path.json"));
  EXPECT_FALSE(fs::exists(data / "cli-terminal-path.json"));
  EXPECT_EQ(read_text(data / "cli-initialized"), "1");
  EXPECT_TRUE(fs::exists(home / ".local/bin/qpdf/README.txt"));

  // A changed tool is not removed, and its block stays.
  ASSERT_TRUE(install());
  write_text(installed(), "edited\n");
  EXPECT_EQ(uninstall().error().to_string(), "文件来源不同或已经修改，未覆盖或删除：" + installed().string());
  EXPECT_NE(read_text(home / ".bashrc").find("RAZ CLI PATH"), std::string::npos);
}

TEST_F(Install, CompanionFolders) {
  const fs::path qpdf = home / ".local/bin/qpdf";
  struct Case {
    const char* title;
    std::function<void()> prepare;
    std::string message;  // empty: installed
    std::function<void()> verify;
  };
  std::vector<Case> cases = {
      // A file of the user's is replaced, and what else lies there stays.
      {"files_at_the_destination_are_replaced",
       [&] {
         write_text(qpdf / "README.txt", "the user's own\n");
         write_text(qpdf / "notes.txt", "kept\n");
       },
       "",
       [&] {
         EXPECT_EQ(read_text(qpdf / "README.txt"), "qpdf\n");
         EXPECT_EQ(read_text(qpdf / "notes.txt"), "kept\n");
         EXPECT_FALSE(fs::exists(qpdf / "README.raz-install.json"));
       }},
      // A second install over an earlier copy, a link in the bundle
      // included, changes nothing.
      {"again_over_an_earlier_copy", [&] { ASSERT_TRUE(install()); }, "",
       [&] { EXPECT_EQ(read_text(qpdf / "lib/libqpdf.so.29"), "qpdf library\n"); }},
      {"a_linked_destination_folder_is_not_written_through",
       [&] {
         fs::create_directories(root / "elsewhere");
         fs::create_directories(qpdf.parent_path());
         fs::create_symlink(root / "elsewhere", qpdf);
       },
       "安装位置是符号链接，未修改：" + qpdf.string(), [&] { EXPECT_TRUE(listing(root / "elsewhere").empty()); }},
      {"a_linked_destination_file_is_not_written_through",
       [&] {
         write_text(root / "elsewhere.txt", "not ours\n");
         fs::create_directories(qpdf);
         fs::create_symlink(root / "elsewhere.txt", qpdf / "README.txt");
       },
       "安装位置是符号链接，未修改：" + (qpdf / "README.txt").string(),
       [&] { EXPECT_EQ(read_text(root / "elsewhere.txt"), "not ours\n"); }},
      // Read, it would block the install for good.
      {"a_fifo_in_the_bundle_is_refused", [&] { ASSERT_EQ(::mkfifo((resources / "qpdf/pipe").c_str(), 0644), 0); },
       "所选路径不是普通文件", [&] { EXPECT_FALSE(fs::exists(qpdf / "pipe")); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    std::error_code ec;
    fs::remove_all(home, ec);
    fs::remove_all(data, ec);
    fs::remove(resources / "qpdf/pipe", ec);
    fs::remove_all(root / "elsewhere", ec);
    fs::create_directories(home);
    c.prepare();
    auto result = install();
    if (c.message.empty()) {
      ASSERT_TRUE(result) << result.error().to_string();
      EXPECT_EQ(read_text(qpdf / "README.md"), "# qpdf\n");
    } else {
      ASSERT_FALSE(result);
      EXPECT_NE(result.error().to_string().find(c.message), std::string::npos) << result.error().to_string();
    }
    c.verify();
    EXPECT_EQ(leftovers(home), std::vector<std::string>{});
  }
}

// The application's own service runs the installed tool: "Reinstall"
// replaces it all the same, and the running process goes on.
TEST_F(Install, ReinstallWhileTheToolRuns) {
  tool_bytes = RunningProgram::executable_bytes();
  write_text(tool, tool_bytes);
  ASSERT_TRUE(install());
  RunningProgram service(installed());
  ASSERT_TRUE(service.started());
  auto again = install();
  ASSERT_TRUE(again) << again.error().to_string();
  EXPECT_TRUE(installation_state("cli", installed()).value().installed);
  EXPECT_EQ(sha256_hex(read_text(installed())), sha256_hex(tool_bytes));
  EXPECT_EQ(mode_of(installed()), 0755u);
  EXPECT_TRUE(service.running());
  EXPECT_EQ(leftovers(home), std::vector<std::string>{});
}

// Kills a start whose upkeep replaces an older tool, at each step of the
// install and at random moments, then starts again: the tool is the old or
// the new one after the kill, and the next start leaves the new one owned,
// with no temporary file anywhere and at most the one backup it keeps.
class InstallKill : public Install {
 protected:
  const std::string old_bytes = "#!/bin/sh\necho older raz\n";
  const std::string edited_bytes = "#!/bin/sh\necho older raz, edited\n";

  // An older build's copy, recorded and marked; `edited`: changed by hand
  // since, which the upkeep replaces keeping a backup.
  void prepare(bool edited) {
    std::error_code ec;
    fs::remove_all(home, ec);
    fs::remove_all(data, ec);
    fs::create_directories(home);
    ASSERT_TRUE(write_installed_file(installed(), old_bytes, false));
    put_receipt(installed(), old_bytes, "1.0.0", std::string("release-old"));
    if (edited) write_text(installed(), edited_bytes);
    fs::create_directories(data);
    write_text(data / "cli-initialized", "1");
    write_text(data / "cli-install-path.json", protocol::write_json(installed().string()).value());
  }
  std::optional<std::string> start() { return startup_upkeep(UpkeepInputs{home, tool, data}); }
  // A start in a child process, killed at `step` (named) or after
  // `delay` (random): whether the kill came before the start ended.
  bool killed_start(const char* step, std::chrono::microseconds delay = {}) {
    pid_t pid = ::fork();
    if (pid == 0) {
      if (step) ::setenv("RAZ_TEST_INSTALL_KILL_AT", step, 1);
      (void)start();
      ::_exit(0);
    }
    if (!step) {
      std::this_thread::sleep_for(delay);
      ::kill(pid, SIGKILL);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
  }
  int backups() {
    int n = 0;
    for (const auto& name : listing(installed().parent_path()))
      if (name.rfind("raz.backup-", 0) == 0) {
        ++n;
        EXPECT_EQ(read_text(installed().parent_path() / name), edited_bytes);
      }
    return n;
  }
  // After the next start: the new tool, owned, and nothing left over.
  void expect_finished(bool edited) {
    EXPECT_EQ(start(), std::nullopt);
    EXPECT_EQ(read_text(installed()), tool_bytes);
    EXPECT_TRUE(installation_state("cli", installed()).value().installed);
    EXPECT_EQ(leftovers(home), std::vector<std::string>{});
    EXPECT_EQ(leftovers(data), std::vector<std::string>{});
    EXPECT_EQ(read_text(data / "cli-install-path.json"), protocol::write_json(installed().string()).value());
    // A companion file is the old one (here: none) or the new one whole; a
    // start after the tool was in place does not copy them again.
    for (const auto& name : listing(home / ".local/bin/qpdf"))
      if (name == "lib/libqpdf.so.29") EXPECT_EQ(read_text(home / ".local/bin/qpdf" / name), "qpdf library\n");
    EXPECT_EQ(backups(), edited ? 1 : 0);
  }
};

TEST_F(InstallKill, AtEachStep) {
  struct Case {
    const char* step;
    bool edited;
  };
  for (const Case& c : std::vector<Case>{{"path-configured", false},
                                         {"target-written", false},
                                         {"receipt-written", false},
                                         {"target-moved", false},
                                         {"receipt-moved", false},
                                         {"companions-copied", false},
                                         {"record-written", false},
                                         {"target-written", true},
                                         {"receipt-written", true},
                                         {"backup-written", true},
                                         {"target-moved", true},
                                         {"receipt-moved", true}}) {
    SCOPED_TRACE(std::string(c.step) + (c.edited ? " (edited copy)" : ""));
    prepare(c.edited);
    ASSERT_TRUE(killed_start(c.step));
    const std::string now = read_text(installed());
    EXPECT_TRUE(now == (c.edited ? edited_bytes : old_bytes) || now == tool_bytes);
    expect_finished(c.edited);
  }
}

TEST_F(InstallKill, AtRandomMoments) {
  std::mt19937 rng{std::random_device{}()};
  // How long a whole start takes here, to spread the kills over it.
  prepare(true);
  const auto began = std::chrono::steady_clock::now();
  ASSERT_EQ(start(), std::nullopt);
  const auto took = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - began);
  int killed = 0, old = 0, fresh = 0, partial = 0, left = 0;
  constexpr int kRounds = 12;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    prepare(true);
    const auto delay = std::chrono::microseconds(std::uniform_int_distribution<long>(0, took.count() + 500)(rng));
    killed += killed_start(nullptr, delay);
    const std::string now = read_text(installed());
    if (now == edited_bytes) ++old;
    else if (now == tool_bytes) ++fresh;
    else ++partial;
    left += static_cast<int>(leftovers(home).size() + leftovers(data).size());
    expect_finished(true);
  }
  EXPECT_EQ(partial, 0);
  std::printf(
      "kill loop: %d rounds, %d killed before the end, %d old, %d new, %d partial, %d temporary files "
      "left by the kills (none after the next start)\n",
      kRounds, killed, old, fresh, partial, left);
}

TEST_F(Install, ReceiptComparisons) {
  const std::string own = std::string(running_build_id());
  struct Case {
    const char* version;
    std::optional<std::string> build_id;
    std::optional<bool> keeps;  // none: "RAZ 版本号无效"
  };
  for (const Case& c : std::vector<Case>{{"1.0.1", own, false},
                                         {"1.0.0", own, false},
                                         {"1.0.0", std::nullopt, false},
                                         {"1.1.0", own, true},
                                         {"1.0.2", std::nullopt, true},
                                         {"1.0.1", std::nullopt, true},
                                         {"1.0.1", std::string("release-0000000000000000"), true},
                                         {"1.0", own, std::nullopt}}) {
    SCOPED_TRACE(std::string(c.version) + " " + c.build_id.value_or("(none)"));
    Receipt r = current_receipt("h");
    r.version = c.version;
    r.build_id = c.build_id;
    auto keeps = receipt_is_newer_or_other_build(r);
    if (c.keeps) {
      ASSERT_TRUE(keeps);
      EXPECT_EQ(*keeps, *c.keeps);
    } else {
      ASSERT_FALSE(keeps);
      EXPECT_EQ(keeps.error().to_string(), "RAZ 版本号无效");
    }
  }
  EXPECT_FALSE(paths_equal(std::nullopt, "/a"));
  EXPECT_TRUE(paths_equal(fs::path("/a/b"), "/a/b"));
  EXPECT_TRUE(paths_equal(fs::path("/a//b"), "/a/b"));
  EXPECT_FALSE(paths_equal(fs::path("/a/b/"), "/a/b"));
  EXPECT_FALSE(paths_equal(fs::path("/a/c"), "/a/b"));
}

}  // namespace
}  // namespace raz::cli
