// Receiving packages: a good one lands in a new folder named after the
// share; a hostile one (escaping names, links, bombs, lying sizes, bad
// CRCs, clashing names) leaves nothing behind.
#include <gtest/gtest.h>

#include "client/share/package.h"
#include "client/share/tests/fixtures.h"

namespace raz::client::share {
namespace {

// Hands archives to read_share_package and checks the returned path and counts, or the exact
// error, and then what is on disk. Ordinary packages come from write_share_zip through zip_of, and
// sealed encrypts them where a key is involved. Odd ones come from raw_zip, which is given names,
// attributes and declared sizes one by one, or from with_declared, which edits a finished ZIP.
// Each test receives into its own Scratch folder, so whatever it finds there came from that test.
RAZ_PRINT_CASES_BY_TITLE

namespace fs = std::filesystem;
using testing::png_bytes;
using testing::raw_zip;
using testing::RawEntry;
using testing::read_file;
using testing::Scratch;
using testing::write_file;

std::string zip_of(const std::vector<std::pair<std::string, std::string>>& entries) {
  auto z = write_share_zip(entries);
  EXPECT_TRUE(z) << z.error().to_string();
  return z ? *z : std::string();
}

// The key must have 32 bytes, as the sealing result is used without a check.
std::string sealed(const std::string& zip, const Bytes& key) {
  auto s = seal_share_package(zip, key);
  return std::string(s->begin(), s->end());
}

// The names in a folder, recursively, relative to it.
std::vector<std::string> listing(const fs::path& folder) {
  std::vector<std::string> out;
  for (auto& e : fs::recursive_directory_iterator(folder)) out.push_back(e.path().lexically_relative(folder));
  std::sort(out.begin(), out.end());
  return out;
}

// Patches the declared uncompressed size of the single entry of a ZIP.
std::string with_declared(std::string zip, std::uint32_t size) {
  auto put = [&](std::size_t at) {
    for (int i = 0; i < 4; ++i) zip[at + i] = static_cast<char>((size >> (8 * i)) & 0xFF);
  };
  // The local header starts at byte 0 and holds the uncompressed size at offset 22; the central
  // directory header, found by its signature, holds it at offset 24.
  put(22);
  put(zip.find("PK\x01\x02") + 24);
  return zip;
}

TEST(Extraction, ASealedPackageLandsInAFolderNamedAfterTheShare) {
  Scratch dest;
  Bytes key(32, 3);
  auto zip = zip_of({{"README.MD", "# hi"}, {"img/a.png", png_bytes()}, {"sub/deep/n.md", "n"}});
  auto r = read_share_package(sealed(zip, key), dest / "inbox", "Trip",
                              EncryptionInfo{"AES-256-GCM", encode_share_key(key)});
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(r->path, (dest / "inbox/Trip").string());
  // README.MD counts as Markdown, so the extension is matched without regard to case.
  EXPECT_EQ(r->markdown_count, 2u);
  EXPECT_EQ(r->image_count, 1u);
  EXPECT_EQ(listing(dest / "inbox"), (std::vector<std::string>{"Trip", "Trip/README.MD", "Trip/img", "Trip/img/a.png",
                                                               "Trip/sub", "Trip/sub/deep", "Trip/sub/deep/n.md"}));
  EXPECT_EQ(read_file(dest / "inbox/Trip/img/a.png"), png_bytes());
}

// Numbering starts at 2 and takes the first free name. An existing folder is not filled, not even
// the empty Trip (2), so the second receive moves on to Trip (4).
TEST(Extraction, ATakenNameGetsTheNextNumber) {
  Scratch dest;
  fs::create_directories(dest / "Trip");
  fs::create_directories(dest / "Trip (2)");
  write_file(dest / "Trip/old.md", "keep");
  auto zip = zip_of({{"a.md", "a"}});
  auto r = read_share_package(zip, dest.path(), "Trip", std::nullopt);
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(r->path, (dest / "Trip (3)").string());
  auto again = read_share_package(zip, dest.path(), "Trip", std::nullopt);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->path, (dest / "Trip (4)").string());
  EXPECT_EQ(read_file(dest / "Trip/old.md"), "keep");
  EXPECT_TRUE(fs::is_empty(dest / "Trip (2)"));
}

// The upper 16 bits of the external attributes hold a Unix mode, here a folder's. With made_by 0,
// the DOS host, 0x01 is the read-only flag; such an entry carries no Unix file type, and that must
// not make it a special file.
TEST(Extraction, FolderEntriesAndDosReadOnlyEntriesPass) {
  Scratch dest;
  auto zip = raw_zip({{.name = "empty/", .data = "", .external = static_cast<std::uint32_t>(S_IFDIR | 0755) << 16},
                      {.name = "a.md", .data = "a", .made_by = 0, .external = 0x01}});
  auto r = read_share_package(zip, dest.path(), "S", std::nullopt);
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(listing(dest.path()), (std::vector<std::string>{"S", "S/a.md", "S/empty"}));
}

struct Hostile {
  const char* title;
  std::string zip;
  std::string expected;
};
class HostileZips : public ::testing::TestWithParam<Hostile> {};

TEST_P(HostileZips, LeaveNothingBehind) {
  Scratch dest;
  auto r = read_share_package(GetParam().zip, dest / "in", "S", std::nullopt);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), GetParam().expected);
  // Only the destination itself remains: no hidden folder, no share folder.
  EXPECT_TRUE(!fs::exists(dest / "in") || fs::is_empty(dest / "in"));
  // From dest/in, ../evil.md would land here. From a share folder one level further down it would
  // land in dest/in, which the check above expects empty.
  EXPECT_FALSE(fs::exists(dest / "evil.md"));
}

std::vector<RawEntry> many(std::size_t n) {
  std::vector<RawEntry> out;
  for (std::size_t i = 0; i < n; ++i) out.push_back({.name = "n" + std::to_string(i) + ".md", .data = "x"});
  return out;
}

// A real first note, then `n` one-byte notes that each declare `declared`
// bytes (and `last` more on the final one). The first note is written only
// when the declared sizes pass their bounds; a lying size is found later.
std::string declaring(std::size_t n, std::int64_t declared, std::int64_t last = 0) {
  std::vector<RawEntry> out{{.name = "first.md", .data = "first"}};
  for (std::size_t i = 0; i < n; ++i)
    out.push_back(
        {.name = "big" + std::to_string(i) + ".md", .data = "x", .declared = declared + (i + 1 == n ? last : 0)});
  return raw_zip(out);
}
// Signed, so that declaring can take a negative last. The bound on the total is four times this:
// four entries with last = -5, plus the 5 bytes of first.md, declare exactly that much and get
// past the bound, while -4 declares one byte more and is refused for it.
constexpr auto kEntryBound = static_cast<std::int64_t>(kMaxEntryUnpacked);

// The message shows which check refuses. Declared sizes past a bound give 分享包解压后内容过大; sizes within
// the bounds that do not match the data give 分享包解压大小异常, as with 20 MiB of letters declared as 1000
// bytes. Notes/A.md and notes/a.md clash because paths are compared without case, and x/ clashes
// with x because the final slash does not set a folder apart. The note with a NUL passes its
// length, 3, or the string would end after the a.
INSTANTIATE_TEST_SUITE_P(
    Extraction, HostileZips,
    ::testing::Values(
        Hostile{"parent_escape", raw_zip({{.name = "../evil.md", .data = "x"}}),
                "文件或目录名称不兼容，请重命名：../evil.md"},
        Hostile{"absolute", raw_zip({{.name = "/etc/x.md", .data = "x"}}), "文件或目录名称不兼容，请重命名：/etc/x.md"},
        Hostile{"backslash", raw_zip({{.name = "a\\b.md", .data = "x"}}), "文件或目录名称不兼容，请重命名：a\\b.md"},
        Hostile{"empty_component", raw_zip({{.name = "a//b.md", .data = "x"}}),
                "文件或目录名称不兼容，请重命名：a//b.md"},
        Hostile{"newline_in_name", raw_zip({{.name = "new\nline.md", .data = "x"}}),
                "文件或目录名称不兼容，请重命名：new\\x0Aline.md"},
        Hostile{"reserved", raw_zip({{.name = "con.md", .data = "x"}}), "文件或目录名称不兼容，请重命名：con.md"},
        Hostile{"unix_symlink",
                raw_zip({{.name = "a.md", .data = "x"},
                         {.name = "l.md",
                          .data = "/etc/passwd",
                          .external = static_cast<std::uint32_t>(S_IFLNK | 0777) << 16}}),
                "分享包包含符号链接或特殊文件"},
        Hostile{"fifo",
                raw_zip({{.name = "p.md", .data = "", .external = static_cast<std::uint32_t>(S_IFIFO | 0644) << 16}}),
                "分享包包含符号链接或特殊文件"},
        Hostile{"same_key", raw_zip({{.name = "Notes/A.md", .data = "x"}, {.name = "notes/a.md", .data = "y"}}),
                "分享包存在重名路径"},
        Hostile{"folder_and_file", raw_zip({{.name = "x/", .data = ""}, {.name = "x", .data = "y"}}),
                "分享包存在重名路径"},
        Hostile{"too_many", raw_zip(many(2001)), "分享包文件数量超限"},
        Hostile{"no_entries", raw_zip({}), "没有可接收的 Markdown 文件"},
        Hostile{"images_only", raw_zip({{.name = "d/", .data = ""}, {.name = "a.png", .data = png_bytes()}}),
                "没有可接收的 Markdown 文件"},
        Hostile{"declared_smaller", raw_zip({{.name = "a.md", .data = "0123456789", .declared = 3}}),
                "分享包解压大小异常"},
        Hostile{"deflate_bomb_declared_small",
                with_declared(*write_share_zip({{"a.md", std::string(20 << 20, 'a')}}), 1000), "分享包解压大小异常"},
        Hostile{"huge_declared_size", with_declared(*write_share_zip({{"a.md", "abc"}}), 0xFFFFFFF0u),
                "分享包解压后内容过大"},
        Hostile{"entry_at_its_bound", declaring(1, kEntryBound), "分享包解压大小异常"},
        Hostile{"entry_one_past_its_bound", declaring(1, kEntryBound + 1), "分享包解压后内容过大"},
        Hostile{"total_at_its_bound", declaring(4, kEntryBound, -5), "分享包解压大小异常"},
        Hostile{"total_one_past_its_bound", declaring(4, kEntryBound, -4), "分享包解压后内容过大"},
        Hostile{"five_entries_at_the_entry_bound", declaring(5, kEntryBound), "分享包解压后内容过大"},
        Hostile{"bad_crc", raw_zip({{.name = "a.md", .data = "abc", .bad_crc = true}}), "CRC error"},
        Hostile{"unknown_method", raw_zip({{.name = "a.md", .data = "abc", .method = 99}}), "Zip archive inconsistent"},
        Hostile{"not_a_zip", "this is not a zip archive at all", "Not a zip archive"},
        Hostile{"note_with_nul", raw_zip({{.name = "a.md", .data = std::string("a\0b", 3)}}),
                "Markdown 包含无效字符：a.md"},
        Hostile{"script_entry", raw_zip({{.name = "a.md", .data = "a"}, {.name = "run.sh", .data = "rm -rf"}}),
                "分享包只允许 Markdown 和图片"},
        Hostile{"sealed_without_info", std::string("RAZENC01") + std::string(64, 'z'), "分享缺少解密信息"}),
    [](const auto& info) { return std::string(info.param.title); });

// The limit is inclusive: 2000 entries pass here, and the too_many case has 2001 refused.
TEST(Extraction, ExactlyTwoThousandEntriesAreRead) {
  Scratch dest;
  auto r = read_share_package(raw_zip(many(2000)), dest.path(), "S", std::nullopt);
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(r->markdown_count, 2000u);
}

// Three bytes are declared as ten: data that ends before its declared size is refused just like
// data that runs beyond it.
TEST(Extraction, ADeclaredSizeLargerThanTheContentFails) {
  Scratch dest;
  auto zip = raw_zip({{.name = "a.md", .data = "abc", .declared = 10}});
  auto r = read_share_package(zip, dest / "in", "S", std::nullopt);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "分享包解压大小异常");
}

TEST(Extraction, NothingIsWrittenWhenTheContainerFails) {
  Scratch dest;
  Bytes key(32, 5);
  std::string s = sealed(zip_of({{"a.md", "a"}}), key);
  // The ciphertext starts at 8 + 12 = 20, so byte 30 lies within it: the magic still matches and
  // the tag is what fails.
  s[30] = static_cast<char>(s[30] ^ 1);
  auto r = read_share_package(s, dest / "never", "S", EncryptionInfo{"AES-256-GCM", encode_share_key(key)});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "分享文件解密校验失败");
  // Decryption comes before any folder is made, so even the destination must be absent here, while
  // a hostile ZIP may leave it empty.
  EXPECT_FALSE(fs::exists(dest / "never"));
}

}  // namespace
}  // namespace raz::client::share
