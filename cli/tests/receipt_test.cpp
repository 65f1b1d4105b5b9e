// Install receipts: their path and form, the ownership check, the verified
// replacement with its roll-back, removal and the installation state, over
// prepared folders.
#include <gtest/gtest.h>

#include <tuple>

#include "cli/receipt.h"
#include "cli/tests/sandbox.h"

namespace raz::cli {
namespace {

using namespace testing;

// Exercises receipt code against real files in a throwaway home. The path rule and JSON form are
// checked on plain values. The Receipts fixture installs one target through write_installed_file,
// then tests tamper with the file, its receipt or their modes and check both the returned error
// and what is left on disk. FileBytes feeds generated bytes to the readers and hashes. Error texts
// are compared literally, so rewording one in the implementation means changing it here too.
struct ReceiptPathCase {
  // Becomes the suffix of the test's name, so it may hold only letters, digits and underscores and
  // must be unique in the table.
  const char* title;
  const char* file;
  const char* receipt;
};

class ReceiptPath : public ::testing::TestWithParam<ReceiptPathCase> {};

TEST_P(ReceiptPath, ReplacesTheExtension) {
  EXPECT_EQ(install_receipt_path(GetParam().file), fs::path(GetParam().receipt));
}

// Only the part after the last dot is dropped before the suffix goes on: "a.tar.gz" becomes
// "a.tar" plus ".raz-install.json". A name whose single dot comes first counts as having no
// extension and is kept whole.
INSTANTIATE_TEST_SUITE_P(
    Names, ReceiptPath,
    ::testing::Values(
        ReceiptPathCase{"tool_without_extension", "/h/.local/bin/raz", "/h/.local/bin/raz.raz-install.json"},
        ReceiptPathCase{"skill_entry", "/s/raz/SKILL.md", "/s/raz/SKILL.raz-install.json"},
        ReceiptPathCase{"reference", "/s/raz/references/setup.md", "/s/raz/references/setup.raz-install.json"},
        ReceiptPathCase{"leading_dot_is_no_extension", "/h/.profile", "/h/.profile.raz-install.json"},
        ReceiptPathCase{"last_dot_counts", "/h/a.tar.gz", "/h/a.tar.raz-install.json"}),
    [](const auto& info) { return std::string(info.param.title); });

TEST(ReceiptForm, WritesFiveKeysCompactAndReadsThemBack) {
  // Filled by position, so the order of Receipt's fields matters: owner, hash, version, build_id,
  // channel. The empty build_id has to appear as an explicit null and is not left out.
  Receipt r{"com.raz.desktop.cli", std::string(64, 'a'), "1.0.1", std::nullopt, "release"};
  EXPECT_EQ(write_install_receipt(r), R"({"owner":"com.raz.desktop.cli","hash":")" + std::string(64, 'a') +
                                          R"(","version":"1.0.1","build_id":null,"channel":"release"})");
  // Equality here also needs the null to come back as an empty optional, not as an empty string.
  EXPECT_EQ(parse_install_receipt(write_install_receipt(r)).value(), r);
  // The published SHA-256 test value for "abc"; it pins both the digest and its lower-case hex
  // form independently of this code.
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(ReceiptForm, ThisBuildsIdentity) {
  auto r = current_receipt("h");
  EXPECT_EQ(r.owner, "com.raz.desktop.cli");
  // A literal version, so raising the version means changing it here and in the Removal test.
  EXPECT_EQ(r.version, "1.0.1");
  EXPECT_EQ(r.build_id, std::string(running_build_id()));
  // rfind with position 0 can only match at the start, which makes it a "starts with" test.
  EXPECT_EQ(r.build_id->rfind("release-", 0), 0u);
  EXPECT_EQ(r.channel, "release");
}

TEST(ReceiptForm, OptionalKeysMayBeMissingButHashMayNot) {
  // The unknown key "extra" must be ignored, while the absent build_id and channel are read as
  // empty.
  auto lean = parse_install_receipt(R"({"owner":"o","hash":"h","version":"1.0.0","extra":1})");
  ASSERT_TRUE(lean) << lean.error().to_string();
  EXPECT_FALSE(lean->build_id);
  EXPECT_FALSE(lean->channel);

  auto no_hash = parse_install_receipt(R"({"owner":"o","version":"1.0.0"})");
  ASSERT_FALSE(no_hash);
  EXPECT_EQ(no_hash.error().message(), "安装记录损坏");
  ASSERT_EQ(no_hash.error().causes().size(), 1u);
  // Errors come in two layers: a fixed outer message, and the parser's detail as its cause. Only a
  // fragment of the detail is pinned.
  EXPECT_NE(no_hash.error().causes()[0].find("missing field `hash`"), std::string::npos) << no_hash.error().to_string();

  EXPECT_EQ(parse_install_receipt("not json").error().message(), "安装记录损坏");
  // Deep nesting is refused, not followed down the stack.
  EXPECT_EQ(parse_install_receipt(std::string(4000, '[')).error().message(), "安装记录损坏");
}

class Receipts : public Sandbox {
 protected:
  // The folder "dir" does not exist yet, so the first install also has to create the parent.
  fs::path target = home / "dir" / "raz";
  // A test may change this before it calls install(), which writes whatever it holds at that
  // moment.
  std::string content = "tool v1\n";

  // ASSERT_TRUE returns from this helper only; after a failed install the calling test still goes
  // on. The last argument is owner_only.
  void install() { ASSERT_TRUE(write_installed_file(target, content, false)); }
};

TEST_F(Receipts, FirstInstallLeavesExactlyTheFileAndItsReceipt) {
  install();
  // An exact listing, so a temporary file left behind by the write would fail it.
  EXPECT_EQ(listing(target.parent_path()), (std::vector<std::string>{"raz", "raz.raz-install.json"}));
  EXPECT_EQ(read_text(target), content);
  EXPECT_EQ(mode_of(target), 0755u);
  EXPECT_EQ(mode_of(install_receipt_path(target)), 0600u);
  // Two layers: value() unwraps the outcome of the read, and the receipt inside can itself be
  // empty when there is none.
  auto receipt = read_install_receipt(target).value();
  ASSERT_TRUE(receipt);
  EXPECT_EQ(receipt->hash, sha256_hex(content));

  ASSERT_TRUE(write_installed_file(home / "dir" / "notes.md", "x", false));
  EXPECT_EQ(mode_of(home / "dir" / "notes.md"), 0600u);
}

TEST_F(Receipts, OwnershipRefusals) {
  // No receipt.
  write_text(target, content);
  EXPECT_EQ(check_owned_file(target, false).error().to_string(), "发现同名文件，缺少 RAZ 安装记录，未修改");
  EXPECT_EQ(write_installed_file(target, "new", false).error().to_string(), "发现同名文件，缺少 RAZ 安装记录，未修改");
  EXPECT_EQ(read_text(target), content);

  // A foreign owner.
  Receipt foreign = current_receipt(sha256_hex(content));
  // The hash still matches the file, so the owner alone causes the refusal, and it does so even
  // with owner_only set.
  foreign.owner = "org.example.other";
  write_text(install_receipt_path(target), write_install_receipt(foreign));
  EXPECT_EQ(check_owned_file(target, true).error().to_string(),
            "文件来源不同或已经修改，未覆盖或删除：" + target.string());

  // Ours, then changed by one byte: refused without owner_only, passed with it.
  fs::remove(target);
  // Both must go before install(), since a file without our receipt is refused as shown above.
  fs::remove(install_receipt_path(target));
  install();
  // The new text has the same length as the old one, so the size gives nothing away and only the
  // hash can tell.
  write_text(target, "tool v2\n");
  EXPECT_EQ(check_owned_file(target, false).error().to_string(),
            "文件来源不同或已经修改，未覆盖或删除：" + target.string());
  EXPECT_TRUE(check_owned_file(target, true));
  auto state = installation_state("cli", target).value();
  // The file and our receipt are both there, yet a hash that does not match counts as not
  // installed and no version is reported.
  EXPECT_FALSE(state.installed);
  EXPECT_FALSE(state.version);
}

TEST_F(Receipts, ALinkToAnOwnedFileIsRefused) {
  install();
  fs::path link = home / "dir" / "link";
  fs::create_symlink(target, link);
  // With a copied receipt the owner and the hash both fit when read through the link, so only the
  // link itself can be the reason for the refusal.
  fs::copy_file(install_receipt_path(target), install_receipt_path(link));
  EXPECT_EQ(check_owned_file(link, false).error().to_string(), "安装位置是符号链接，未修改：" + link.string());
  EXPECT_FALSE(write_installed_file(link, "x", false));
  EXPECT_EQ(read_text(target), content);
}

TEST_F(Receipts, ReadOnlyTargetOrReceiptIsNeverOverwritten) {
  install();
  ::chmod(target.c_str(), 0444);
  EXPECT_EQ(write_installed_file(target, "new", false).error().to_string(), "安装文件只读，未修改：" + target.string());
  EXPECT_EQ(read_text(target), content);
  ::chmod(target.c_str(), 0755);
  ::chmod(install_receipt_path(target).c_str(), 0444);
  EXPECT_EQ(write_installed_file(target, "new", false).error().to_string(),
            "安装文件只读，未修改：" + install_receipt_path(target).string());
  EXPECT_EQ(read_text(target), content);
  // Neither refusal may leave a temporary file or a backup next to the pair.
  EXPECT_EQ(listing(target.parent_path()).size(), 2u);
}

// A file that a process runs cannot be opened for writing on Linux; it is
// replaced by a rename, with and without owner_only, and the process goes
// on with the file it started from.
TEST_F(Receipts, AFileThatAProcessRunsIsReplaced) {
  // Must be set before install(), because the file has to be a real executable for the process to
  // start from it.
  content = RunningProgram::executable_bytes();
  install();
  // The constructor waits until /proc shows the target as the process's executable, so the
  // replacement below meets a file in use.
  RunningProgram running(target);
  ASSERT_TRUE(running.started());
  for (bool owner_only : {false, true}) {
    SCOPED_TRACE(owner_only);
    const std::string next = owner_only ? "tool v3\n" : "tool v2\n";
    auto replaced = write_installed_file(target, next, owner_only);
    ASSERT_TRUE(replaced) << replaced.error().to_string();
    EXPECT_EQ(read_text(target), next);
    EXPECT_TRUE(installation_state("cli", target).value().installed);
  }
  EXPECT_TRUE(running.running());
  EXPECT_EQ(listing(target.parent_path()).size(), 3u);  // the tool, its receipt, one backup
}

TEST_F(Receipts, ReplacingKeepsABackupOnlyWhenOwnerOnly) {
  install();
  ASSERT_TRUE(write_installed_file(target, "tool v2\n", false));
  EXPECT_EQ(listing(target.parent_path()).size(), 2u);
  EXPECT_EQ(read_install_receipt(target).value()->hash, sha256_hex("tool v2\n"));

  write_text(target, "changed by hand\n");
  ASSERT_TRUE(write_installed_file(target, "tool v3\n", true));
  auto names = listing(target.parent_path());
  ASSERT_EQ(names.size(), 3u);
  // The listing is sorted and 'b' comes before 'r', so the backup falls between "raz" and
  // "raz.raz-install.json".
  EXPECT_EQ(names[1].rfind("raz.backup-", 0), 0u) << names[1];
  EXPECT_EQ(names[1].size(), std::string("raz.backup-").size() + 6);
  // The backup holds the hand-edited text that owner_only let be replaced, not the last version
  // installed.
  EXPECT_EQ(read_text(target.parent_path() / names[1]), "changed by hand\n");
  EXPECT_EQ(read_text(target), "tool v3\n");
}

TEST_F(Receipts, AReceiptThatCannotBePutInPlaceIsRolledBack) {
  // The receipt's place is taken by a folder: the move fails.
  fs::create_directories(install_receipt_path(target) / "inside");
  auto failed = write_installed_file(target, content, false);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "安装记录写入失败，已恢复原安装");
  EXPECT_EQ(failed.error().causes().size(), 1u);
  // There was no target before, so the state to go back to is no file at all.
  EXPECT_FALSE(fs::exists(target));
  EXPECT_EQ(listing(target.parent_path()),
            (std::vector<std::string>{"raz.raz-install.json", "raz.raz-install.json/inside"}));
}

TEST_F(Receipts, Removal) {
  EXPECT_TRUE(remove_installed_file(target));  // missing: nothing to do

  write_text(target, content);
  EXPECT_EQ(remove_installed_file(target).error().to_string(), "发现同名文件，缺少 RAZ 安装记录，未修改");
  EXPECT_TRUE(fs::exists(target));

  fs::remove(target);
  install();
  auto state = installation_state("cli", target).value();
  EXPECT_TRUE(state.installed);
  EXPECT_EQ(state.version, "1.0.1");
  EXPECT_EQ(state.path, target.string());
  ASSERT_TRUE(remove_installed_file(target));
  // Holds whether the emptied folder is kept or removed, since listing() returns nothing in both
  // cases.
  EXPECT_TRUE(listing(target.parent_path()).empty());
}

// The file readers the upkeep uses at every start (the tool is megabytes):
// sizes on either side of the reading chunk, a file that is a prefix of the
// other, a difference in the last byte, a file whose size the system does
// not tell (/proc), and a file that is missing.
class FileBytes : public Sandbox {
 protected:
  fs::path file(const std::string& name, const std::string& bytes) {
    fs::path p = home / name;
    write_text(p, bytes);
    return p;
  }
  static std::string pattern(std::size_t n) {
    std::string s(n, '\0');
    // The i / 7 term keeps the bytes from repeating every 256. One chunk of 65536 bytes further
    // on, the value is off by 146 or 147, so a chunk read twice or out of order changes the
    // content. For example, i = 7 gives 917 + 1 = 918, which is 150 after the mask.
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + i / 7) & 0xff);
    return s;
  }
};

TEST_F(FileBytes, WholeFileAndItsHashAtEverySize) {
  // 200003 is three full chunks of 65536 bytes and a rest of 3395, so the loop must handle several
  // full reads and a short last one.
  for (std::size_t n : {0u, 1u, 65535u, 65536u, 65537u, 131072u, 200003u}) {
    const std::string bytes = pattern(n);
    const fs::path p = file("f" + std::to_string(n), bytes);
    EXPECT_EQ(read_whole_file(p).value(), bytes) << n;
    EXPECT_EQ(sha256_file_hex(p).value(), sha256_hex(bytes)) << n;
  }
  // A file whose size reads as 0 is read to its end all the same.
  EXPECT_NE(read_whole_file("/proc/self/status").value().find("Name:"), std::string::npos);
}

TEST_F(FileBytes, SameBytesSideBySide) {
  const std::string big = pattern(200003);
  std::string last_differs = big;
  last_differs.back() ^= 1;
  std::string chunk_edge_differs = big;
  // Index 65536 is the first byte after one full chunk. Flipping the lowest bit guarantees a
  // different byte.
  chunk_edge_differs[65536] ^= 1;
  struct Case {
    const char* title;
    std::string a, b;
    bool same;
  } cases[] = {
      {"both_empty", "", "", true},
      {"equal", big, big, true},
      {"last_byte", big, last_differs, false},
      {"first_byte_of_second_chunk", big, chunk_edge_differs, false},
      {"prefix_first", big.substr(0, 65536), big, false},
      {"prefix_second", big, big.substr(0, 70000), false},
      {"empty_and_not", "", "x", false},
  };
  for (const auto& c : cases) {
    const fs::path a = file(std::string(c.title) + ".a", c.a), b = file(std::string(c.title) + ".b", c.b);
    EXPECT_EQ(same_file_bytes(a, b).value(), c.same) << c.title;
    EXPECT_EQ(same_file_bytes(b, a).value(), c.same) << c.title;
    // The hash and the comparison from one reading of each.
    for (auto [x, y, bytes] : {std::tuple{a, b, &c.a}, std::tuple{b, a, &c.b}}) {
      // Starts as a failure, so value() below succeeds only if the call has stored a result.
      base::Result<bool> same = base::fail("not compared");
      // The hash belongs to the first path, so the expected bytes change along with the order of
      // the arguments.
      EXPECT_EQ(sha256_file_hex(x, y, same).value(), sha256_hex(*bytes)) << c.title;
      EXPECT_EQ(same.value(), c.same) << c.title;
    }
  }
}

TEST_F(FileBytes, AMissingFileIsAnErrorNamingIt) {
  const fs::path there = file("there", "x"), missing = home / "missing";
  for (auto r : {same_file_bytes(there, missing), same_file_bytes(missing, there)})
    EXPECT_EQ(r.error().to_string(), missing.string() + ": No such file or directory");
  EXPECT_EQ(sha256_file_hex(missing).error().to_string(), missing.string() + ": No such file or directory");
  // In the combined pass a missing other file is the comparison's error,
  // and the hash stands.
  base::Result<bool> same = true;
  // The flag was preset to true, so the error read next proves that the call replaced it.
  EXPECT_EQ(sha256_file_hex(there, missing, same).value(), sha256_hex("x"));
  EXPECT_EQ(same.error().to_string(), missing.string() + ": No such file or directory");
  // A missing first file leaves nothing to hash, so here the call itself fails.
  EXPECT_EQ(sha256_file_hex(missing, there, same).error().to_string(),
            missing.string() + ": No such file or directory");
  int err = 0;
  EXPECT_FALSE(read_whole_file(missing, &err));
  // The system's error number comes back through the pointer, which lets a caller tell "missing"
  // from other failures.
  EXPECT_EQ(err, ENOENT);
}

TEST_F(Receipts, StateWritesItsFourKeys) {
  InstallationState s{"cli", "/h/.local/bin/raz", false, std::nullopt};
  EXPECT_EQ(protocol::write_json(s).value(),
            R"({"name":"cli","path":"/h/.local/bin/raz","installed":false,"version":null})");
}

}  // namespace
}  // namespace raz::cli
