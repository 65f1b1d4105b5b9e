// Building share packages from notes and folders.
#include <gtest/gtest.h>

#include <zip.h>
#include <algorithm>
#include <cstdlib>
#include <optional>

#include "client/share/names.h"
#include "client/share/package.h"
#include "client/share/tests/fixtures.h"

namespace raz::client::share {
namespace {

// Builds packages from files written to a scratch directory, then decrypts the package.enc that
// results and reads the ZIP back with libzip, so the assertions rest on the sealed output as well
// as on the returned record. The helpers form a chain: zip_of unseals with the record's own key,
// entries_of unpacks the ZIP, and names_of keeps just the names in their packed order. Refusals
// are compared by their exact message. Tests that look for leftovers point TMPDIR at a folder of
// their own for the length of the build and restore it before the first assertion that could end
// the test.
RAZ_PRINT_CASES_BY_TITLE

namespace fs = std::filesystem;
using testing::jpeg_bytes;
using testing::png_bytes;
using testing::read_file;
using testing::Scratch;
using testing::write_file;

// The ZIP inside a prepared package, opened with its key.
std::string zip_of(const PreparedShare& share) {
  // The sealed file lives in the record's own folder, so the record must still be alive here.
  auto sealed = read_file(share.folder.path() / "package.enc");
  auto zip = open_share_package(sealed, EncryptionInfo{"AES-256-GCM", encode_share_key(share.key)});
  // EXPECT rather than ASSERT, because a fatal assertion can't be used in a function that returns
  // a value. The streamed text is evaluated only on failure, so error() is not asked of a good
  // result.
  EXPECT_TRUE(zip) << zip.error().to_string();
  return zip ? *zip : std::string();
}

// What is read back of one entry. The meaning of attributes depends on opsys: for Unix the upper
// 16 bits hold the file mode.
struct ZipEntry {
  std::string name;
  std::string data;
  zip_uint8_t opsys;
  zip_uint32_t attributes;
  zip_uint16_t method;
  time_t mtime;
};

// Reads the entries in index order, which is what lets callers assert the packing order. Names and
// data are copied out, so the result does not depend on the archive or on bytes afterwards.
std::vector<ZipEntry> entries_of(const std::string& bytes) {
  std::vector<ZipEntry> out;
  zip_error_t err;
  zip_error_init(&err);
  // The 0 tells libzip not to free the buffer. It reads straight from bytes, which therefore has
  // to outlive the archive; a temporary passed as the argument lasts long enough.
  zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &err);
  zip_t* za = zip_open_from_source(src, ZIP_RDONLY, &err);
  if (!za) {
    // Opening takes over the source only when it succeeds, so on failure it still has to be freed
    // here.
    zip_source_free(src);
    ADD_FAILURE() << zip_error_strerror(&err);
    return out;
  }
  for (zip_int64_t i = 0; i < zip_get_num_entries(za, 0); ++i) {
    zip_stat_t st;
    zip_stat_index(za, i, 0, &st);
    // The system and attributes start at 0 because zip_stat does not report them; the next call
    // fills them in.
    ZipEntry e{st.name, {}, 0, 0, st.comp_method, st.mtime};
    zip_file_get_external_attributes(za, i, 0, &e.opsys, &e.attributes);
    zip_file_t* f = zip_fopen_index(za, i, 0);
    // st.size is the uncompressed size, so one read of that length yields the whole inflated
    // entry.
    std::string data(st.size, '\0');
    zip_fread(f, data.data(), st.size);
    zip_fclose(f);
    e.data = data;
    out.push_back(e);
  }
  // Discarding closes the archive without writing anything and releases the source with it.
  zip_discard(za);
  return out;
}

std::vector<std::string> names_of(const std::vector<ZipEntry>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e.name);
  return out;
}

// Choosing a single note makes its own folder the root of the share. ./img/a.png lies below that
// root and is packed as img/a.png. ../b.png exists and holds PNG bytes, but it lies above the root
// and is left out, so the image count is 1 and not 2.
TEST(Building, ASingleNoteWithItsImage) {
  Scratch root;
  write_file(root / "share/README.md", "# Readme\n![a](./img/a.png) ![b](../b.png)\n");
  write_file(root / "share/img/a.png", png_bytes());
  write_file(root / "b.png", png_bytes());
  auto share = build_share_package(root / "share/README.md");
  ASSERT_TRUE(share) << share.error().to_string();
  EXPECT_EQ(share->name, "README");
  EXPECT_EQ(share->markdown_count, 1u);
  EXPECT_EQ(share->image_count, 1u);
  EXPECT_EQ(share->id.size(), 36u);
  EXPECT_EQ(share->id[14], '4');
  EXPECT_EQ(share->request_key.size(), 43u);
  EXPECT_EQ(fs::path(share->folder.path()).filename().native().substr(0, 4), ".tmp");
  std::vector<std::string> files;
  for (const auto& e : fs::directory_iterator(share->folder.path())) files.push_back(e.path().filename());
  EXPECT_EQ(files, std::vector<std::string>{"package.enc"});
  auto zip = zip_of(*share);
  // The recorded size is measured on the ZIP inside, not on package.enc.
  EXPECT_EQ(share->size, zip.size());
  auto entries = entries_of(zip);
  EXPECT_EQ(names_of(entries), (std::vector<std::string>{"README.md", "img/a.png"}));
  for (const auto& e : entries) {
    // Images are deflated as well as notes; no entry is merely stored.
    EXPECT_EQ(e.method, ZIP_CM_DEFLATE);
    EXPECT_EQ(e.opsys, ZIP_OPSYS_UNIX);
    // The Unix mode sits in the upper half of the attributes, so the shift by 16 leaves the
    // regular-file type with permissions 0644.
    EXPECT_EQ(e.attributes >> 16, static_cast<zip_uint32_t>(S_IFREG | 0644));
  }
  EXPECT_EQ(entries[1].data, png_bytes());
}

// The record owns its working folder. The path is copied out inside the inner block, because the
// record is destroyed at the end of that block and the folder must then be gone.
TEST(Building, TheFolderGoesWhenTheRecordGoes) {
  Scratch root;
  write_file(root / "n.md", "n");
  fs::path folder;
  {
    auto share = build_share_package(root / "n.md");
    ASSERT_TRUE(share);
    folder = share->folder.path();
    EXPECT_TRUE(fs::exists(folder));
  }
  EXPECT_FALSE(fs::exists(folder));
}

TEST(Building, TheSameFolderTwiceGivesTheSameZip) {
  Scratch root;
  write_file(root / "Trip/day 1.md", "# Day 1\n![](img/a.png)\n");
  write_file(root / "Trip/sub/日记.md", "<img src=\"../img/b.jpg\">\n");
  write_file(root / "Trip/img/a.png", png_bytes());
  write_file(root / "Trip/img/b.jpg", jpeg_bytes());
  auto a = build_share_package(root / "Trip");
  ASSERT_TRUE(a) << a.error().to_string();
  ::sleep(1);
  // Only the modification time changes here, not the bytes, so a file time carried into the ZIP
  // could show up as a difference between the two builds.
  fs::last_write_time(root / "Trip/img/a.png", fs::file_time_type::clock::now());
  auto b = build_share_package(root / "Trip");
  ASSERT_TRUE(b);
  EXPECT_EQ(zip_of(*a), zip_of(*b));
  EXPECT_EQ(a->name, "Trip");
  EXPECT_EQ(names_of(entries_of(zip_of(*a))),
            (std::vector<std::string>{"day 1.md", "img/a.png", "img/b.jpg", "sub/日记.md"}));
  // The id and the key are fresh for each build. Equality is therefore checked on the decrypted
  // ZIPs and not on the sealed files.
  EXPECT_NE(a->id, b->id);
  EXPECT_NE(a->key, b->key);
}

TEST(Building, PathOrderIsByComponent) {
  Scratch root;
  write_file(root / "s/a.md", "x");
  write_file(root / "s/a/x.md", "x");
  write_file(root / "s/B.md", "x");
  auto share = build_share_package(root / "s");
  ASSERT_TRUE(share);
  EXPECT_EQ(names_of(entries_of(zip_of(*share))), (std::vector<std::string>{"B.md", "a/x.md", "a.md"}));
}

// Both references resolve to img/a.png once the dot segments are removed, so the ZIP holds two
// notes and one image, three entries in all.
TEST(Building, OneImageShownTwiceIsPackedOnce) {
  Scratch root;
  write_file(root / "s/a.md", "![](img/a.png)");
  write_file(root / "s/b.md", "![](./img/../img/a.png)");
  write_file(root / "s/img/a.png", png_bytes());
  auto share = build_share_package(root / "s");
  ASSERT_TRUE(share);
  EXPECT_EQ(share->image_count, 1u);
  EXPECT_EQ(entries_of(zip_of(*share)).size(), 3u);
}

// wrong.png has a PNG name but JPEG contents, and gone.png does not exist. Neither one fails the
// build; the note is packed alone with its text still pointing at them.
TEST(Building, BadImagesAreLeftOutQuietly) {
  Scratch root;
  write_file(root / "s/a.md", "![](img/wrong.png) ![](img/gone.png)");
  write_file(root / "s/img/wrong.png", jpeg_bytes());
  auto share = build_share_package(root / "s/a.md");
  ASSERT_TRUE(share);
  EXPECT_EQ(share->image_count, 0u);
  EXPECT_EQ(names_of(entries_of(zip_of(*share))), std::vector<std::string>{"a.md"});
}

TEST(Building, NulCharactersAreRemovedAndCounted) {
  Scratch root;
  // The length is given because a string made from the bare literal would stop at the first NUL.
  // Of the 6 bytes, 3 are NULs, which leaves "abc".
  write_file(root / "s/a.md", std::string("a\0b\0c\0", 6));
  auto share = build_share_package(root / "s/a.md");
  ASSERT_TRUE(share);
  EXPECT_EQ(share->removed_nul_count, 3u);
  EXPECT_EQ(entries_of(zip_of(*share))[0].data, "abc");
}

// The link points to a readable note, so it is the link itself that decides. Found while walking a
// folder it is passed over and only a.md counts; chosen directly it is an error.
TEST(Building, LinksAreSkippedOrRefused) {
  Scratch root;
  write_file(root / "s/a.md", "a");
  write_file(root / "elsewhere.md", "b");
  fs::create_symlink(root / "elsewhere.md", root / "s/link.md");
  auto share = build_share_package(root / "s");
  ASSERT_TRUE(share);
  EXPECT_EQ(share->markdown_count, 1u);
  auto chosen = build_share_package(root / "s/link.md");
  ASSERT_FALSE(chosen);
  EXPECT_EQ(chosen.error().to_string(), "不能分享符号链接");
}

// One refused build: the files to write and the chosen path, both relative to the scratch root,
// and the exact message expected.
struct BuildFault {
  const char* title;
  std::vector<std::pair<std::string, std::string>> files;
  std::string chosen;
  std::string expected;
};
class BuildFaults : public ::testing::TestWithParam<BuildFault> {};
TEST_P(BuildFaults, Refused) {
  Scratch root;
  for (const auto& [name, bytes] : GetParam().files) write_file(root / name, bytes);
  // The package's working folder goes into a temporary directory of this
  // test alone: other tests running beside it write to the shared one.
  fs::path tmp = root / "tmp";
  fs::create_directories(tmp);
  const char* was = std::getenv("TMPDIR");
  // The text is copied because setenv may invalidate the pointer that getenv returned. The
  // optional keeps an unset variable apart from one set to an empty value.
  std::optional<std::string> saved = was ? std::optional<std::string>(was) : std::nullopt;
  ::setenv("TMPDIR", tmp.c_str(), 1);
  auto share = build_share_package(root / GetParam().chosen);
  // Restored before the assertions, since a failing ASSERT leaves the test at once and later tests
  // in the process would keep the private folder.
  if (saved) ::setenv("TMPDIR", saved->c_str(), 1);
  else ::unsetenv("TMPDIR");
  ASSERT_FALSE(share);
  EXPECT_EQ(share.error().to_string(), GetParam().expected);
  EXPECT_TRUE(fs::is_empty(tmp)) << "a working folder was left behind";
}
// The index in a message is a byte offset: in "caf\xE9" the bytes c, a and f take 0 to 2, so the
// fault is at 3. Readme.md and README.md differ only in case yet clash, and the message names the
// one that sorts later. The same portability rule covers the notes' names and the share's own
// name, which comes from the chosen folder, as with con.
INSTANTIATE_TEST_SUITE_P(
    Building, BuildFaults,
    ::testing::Values(
        BuildFault{"no_notes_in_folder", {{"s/a.txt", "x"}}, "s", "没有可分享的 Markdown 文件"},
        BuildFault{"markdown_extension_is_no_note",
                   {{"s/note.markdown", "x"}},
                   "s/note.markdown",
                   "没有可分享的 Markdown 文件"},
        BuildFault{"note_not_utf8",
                   {{"s/a.md", "caf\xE9"}},
                   "s",
                   "Markdown 必须为 UTF-8 编码: invalid utf-8 sequence from index 3"},
        BuildFault{"name_not_utf8", {{"s/caf\xE9.md", "ok"}}, "s", "文件名必须为 Unicode"},
        // Every note is read before any name is checked: a text that does
        // not read is told first, whichever note's name is bad.
        BuildFault{"name_and_text_not_utf8",
                   {{"s/sub/caf\xE9\n.md", "caf\xE9"}},
                   "s",
                   "Markdown 必须为 UTF-8 编码: invalid utf-8 sequence from index 3"},
        BuildFault{"bad_name_then_unreadable_text",
                   {{"s/a:b.md", "ok"}, {"s/z.md", "caf\xE9"}},
                   "s",
                   "Markdown 必须为 UTF-8 编码: invalid utf-8 sequence from index 3"},
        BuildFault{"name_not_utf8_then_unreadable_text",
                   {{"s/a\xFF.md", "ok"}, {"s/b.md", "\xFF"}},
                   "s",
                   "Markdown 必须为 UTF-8 编码: invalid utf-8 sequence from index 0"},
        BuildFault{
            "same_name_key", {{"s/Readme.md", "a"}, {"s/README.md", "b"}}, "s", "分享内容存在重名文件：Readme.md"},
        BuildFault{"not_portable_note", {{"s/a:b.md", "a"}}, "s", "文件或目录名称不兼容，请重命名：a:b.md"},
        BuildFault{"not_portable_share_name", {{"con/a.md", "a"}}, "con", "文件或目录名称不兼容，请重命名：con"},
        BuildFault{"missing_path", {}, "nothing.md", "No such file or directory"}),
    [](const auto& info) { return std::string(info.param.title); });

// The bound covers notes and images together. In the first build n0.md refers to an a.png that
// does not exist yet, so the image is left out and exactly 2000 notes pass. Writing the image
// makes 2001 entries, which is refused. With extra.md there are 2001 notes even before the image
// is counted.
TEST(Building, TheEntryBoundCountsNotesAndImages) {
  Scratch root;
  for (int i = 0; i < 2000; ++i) write_file(root / ("s/n" + std::to_string(i) + ".md"), i == 0 ? "![](a.png)" : "");
  auto ok = build_share_package(root / "s");
  ASSERT_TRUE(ok) << ok.error().to_string();
  EXPECT_EQ(ok->markdown_count, 2000u);
  write_file(root / "s/a.png", png_bytes());
  auto over = build_share_package(root / "s");
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().to_string(), "分享包最多包含 2000 个文件");
  write_file(root / "s/extra.md", "");
  auto notes = build_share_package(root / "s");
  ASSERT_FALSE(notes);
  EXPECT_EQ(notes.error().to_string(), "分享包最多包含 2000 个文件");
}

}  // namespace
}  // namespace raz::client::share

namespace raz::client::share {
namespace {

TEST(Building, AZipOverFiftyMebibytesIsRefusedAndLeavesNothing) {
  testing::Scratch root;
  // The PNG bytes come first so that the content matches the .png name; otherwise the image would
  // be left out quietly and the ZIP would stay small.
  std::string big = testing::png_bytes();
  // 50 MiB is 52,428,800 bytes, so the noise alone is 71,200 bytes past it, and deflate cannot win
  // that back from random data.
  auto noise = random_bytes(52'500'000);  // does not compress
  big.append(noise.begin(), noise.end());
  testing::write_file(root / "s/a.md", "![](big.png)");
  testing::write_file(root / "s/big.png", big);
  // A temporary folder of this test's own: other tests write into the
  // shared one at the same time.
  const fs::path tmp = root / "tmp";
  fs::create_directories(tmp);
  const char* old_tmpdir = std::getenv("TMPDIR");
  // Copied before setenv, which may invalidate the pointer. From here on old_tmpdir only tells
  // whether the variable was set.
  const std::string saved = old_tmpdir ? old_tmpdir : "";
  ::setenv("TMPDIR", tmp.c_str(), 1);
  auto share = build_share_package(root / "s");
  if (old_tmpdir) ::setenv("TMPDIR", saved.c_str(), 1);
  else ::unsetenv("TMPDIR");
  ASSERT_FALSE(share);
  EXPECT_EQ(share.error().to_string(), "压缩文件不能超过 50 MB");
  EXPECT_EQ(std::distance(fs::directory_iterator(tmp), fs::directory_iterator()), 0);
}

// The bound on the ZIP, at a smaller cap: a ZIP of exactly the cap is
// sealed, one byte over it is refused and leaves nothing.
TEST(Building, AZipOfExactlyTheBoundIsKeptAndOneByteMoreIsRefused) {
  testing::Scratch root;
  testing::write_file(root / "s/a.md", "![](a.png)");
  testing::write_file(root / "s/a.png", testing::png_bytes());
  // This build only measures the ZIP. Since the same folder gives the same ZIP each time, its size
  // can serve as an exact cap below. It runs before TMPDIR changes, so its folder is not among
  // those counted at the end.
  auto first = build_share_package(root / "s");
  ASSERT_TRUE(first) << first.error().to_string();
  const std::uint64_t size = first->size;
  const fs::path tmp = root / "tmp";
  fs::create_directories(tmp);
  const char* old_tmpdir = std::getenv("TMPDIR");
  const std::string saved = old_tmpdir ? old_tmpdir : "";
  ::setenv("TMPDIR", tmp.c_str(), 1);
  // The third argument replaces the default cap on the ZIP's size, which lets the edge be tested
  // without large files.
  auto at = build_share_package(root / "s", std::nullopt, size);
  auto past = build_share_package(root / "s", std::nullopt, size - 1);
  if (old_tmpdir) ::setenv("TMPDIR", saved.c_str(), 1);
  else ::unsetenv("TMPDIR");
  ASSERT_TRUE(at) << at.error().to_string();
  EXPECT_EQ(at->size, size);
  ASSERT_FALSE(past);
  // The wording is fixed: it speaks of 50 MB whatever cap was passed.
  EXPECT_EQ(past.error().to_string(), "压缩文件不能超过 50 MB");
  at = base::fail("released");  // its folder goes with it
  // The build that succeeded also had its folder in tmp, so the count proves something about the
  // refused one only after the first has been released.
  EXPECT_EQ(std::distance(fs::directory_iterator(tmp), fs::directory_iterator()), 0);
}

}  // namespace
}  // namespace raz::client::share

namespace raz::client::share {
namespace {

// The builder writes its ZIP a piece at a time; its bytes are the ones the
// library writer of write_share_zip makes of the same entries, so that a
// package built either way opens the same.
struct SameZip {
  const char* title;
  std::vector<std::pair<std::string, std::string>> files;  // below the share folder
  std::vector<std::string> packed;                         // the ZIP's names, in order
};

class BuiltZips : public ::testing::TestWithParam<SameZip> {};

// Random bytes as a string, for contents that deflate cannot shrink.
std::string noise(std::size_t size) {
  auto bytes = random_bytes(size);
  return std::string(bytes.begin(), bytes.end());
}

// The entries read out of the built ZIP are handed to write_share_zip in the same order, so this
// compares how the two writers lay out the same contents. Whether the right files were chosen is
// checked separately, against the packed names.
TEST_P(BuiltZips, AreTheLibraryWritersBytes) {
  testing::Scratch root;
  for (const auto& [name, bytes] : GetParam().files) testing::write_file(root / ("s/" + name), bytes);
  auto share = build_share_package(root / "s");
  ASSERT_TRUE(share) << share.error().to_string();
  std::string zip = zip_of(*share);
  EXPECT_EQ(share->size, zip.size());
  std::vector<std::pair<std::string, std::string>> entries;
  for (const auto& e : entries_of(zip)) entries.emplace_back(e.name, e.data);
  EXPECT_EQ(names_of(entries_of(zip)), GetParam().packed);
  auto expected = write_share_zip(entries);
  ASSERT_TRUE(expected) << expected.error().to_string();
  // Compared as a bool so that a mismatch prints two sizes and not megabytes of binary data.
  EXPECT_TRUE(zip == *expected) << "streamed " << zip.size() << " bytes, library " << expected->size();
  // Nothing but the sealed file is left in the folder.
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(share->folder.path())) left.push_back(e.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{"package.enc"});
}

INSTANTIATE_TEST_SUITE_P(
    Building, BuiltZips,
    ::testing::Values(SameZip{"one_note", {{"a.md", "# a\n"}}, {"a.md"}},
                      SameZip{"empty_note", {{"e.md", ""}}, {"e.md"}},
                      SameZip{"nul_removed", {{"n.md", std::string("a\0b\0\0c", 6)}}, {"n.md"}},
                      SameZip{"names_beyond_ascii",
                              {{"笔记/第一.md", "![](图.png)"}, {"笔记/图.png", testing::png_bytes()}},
                              {"笔记/图.png", "笔记/第一.md"}},
                      SameZip{"text_that_compresses", {{"long.md", std::string(3 << 20, 'z') + "end"}}, {"long.md"}},
                      // Larger than the output buffer and than a reading piece, and
                      // larger once compressed than it was.
                      SameZip{"image_that_does_not_compress",
                              {{"a.md", "![](big.png) ![](small.jpg)"},
                               {"big.png", testing::png_bytes() + noise(3 << 20)},
                               {"small.jpg", testing::jpeg_bytes() + noise(70000)}},
                              {"a.md", "big.png", "small.jpg"}},
                      SameZip{"many_entries",
                              [] {
                                // Spreads 300 notes over d0 to d6. The tails grow by 13 bytes a
                                // note, from none for note 0 to 3887 for note 299, so the entries
                                // differ in length.
                                std::vector<std::pair<std::string, std::string>> files;
                                for (int i = 0; i < 300; ++i)
                                  files.emplace_back("d" + std::to_string(i % 7) + "/n" + std::to_string(i) + ".md",
                                                     "# " + std::to_string(i) + "\n" + std::string(i * 13, 'x'));
                                return files;
                              }(),
                              [] {
                                std::vector<std::string> names;
                                for (int i = 0; i < 300; ++i)
                                  names.push_back("d" + std::to_string(i % 7) + "/n" + std::to_string(i) + ".md");
                                // Sorts as paths, the way the builder orders entries. The numbers
                                // compare as text, so d0/n105.md comes before d0/n14.md.
                                std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
                                  return fs::path(a) < fs::path(b);
                                });
                                return names;
                              }()}),
    [](const auto& info) { return std::string(info.param.title); });

// A note the user chose that is not a regular file is refused before it is
// read: a FIFO would block the build for good.
TEST(Building, AChosenNoteThatIsNoFileIsRefused) {
  testing::Scratch root;
  fs::create_directories(root / "s");
  ASSERT_EQ(::mkfifo((root / "s/pipe.md").c_str(), 0600), 0);
  auto share = build_share_package(root / "s/pipe.md");
  ASSERT_FALSE(share);
  EXPECT_EQ(share.error().to_string(), "所选路径不是普通文件");
}

}  // namespace
}  // namespace raz::client::share

namespace raz::client::share {
namespace {

// A note's text is checked as UTF-8 with the same verdict, and the same
// place of the fault, as the names' own check.
struct NoteText {
  const char* title;
  std::string text;
  std::string answer;  // "" for a note that is packed
};

class NoteTexts : public ::testing::TestWithParam<NoteText> {};

TEST_P(NoteTexts, AreUtf8) {
  testing::Scratch root;
  testing::write_file(root / "s/a.md", GetParam().text);
  auto share = build_share_package(root / "s/a.md");
  // A success is turned into an empty string, so one comparison covers both packed and refused
  // notes.
  EXPECT_EQ(share ? std::string() : share.error().to_string(), GetParam().answer);
}

// Each reported index is the byte where the faulty sequence starts, not where it breaks off: in
// cut_short, 中 fills bytes 0 to 2 and the unfinished character begins at 3. ED A0 80 would encode
// the surrogate U+D800, and F4 90 80 80 would be U+110000, one past the last code point. A NUL is
// valid UTF-8, so that note is packed.
INSTANTIATE_TEST_SUITE_P(
    Building, NoteTexts,
    ::testing::Values(
        NoteText{"ascii", "plain", ""}, NoteText{"four_bytes", "a\xF0\x9F\x98\x80", ""},
        NoteText{"chinese", "中文笔记", ""}, NoteText{"nul", std::string("a\0", 2), ""},
        NoteText{"overlong", "ab\xC0\x80", "Markdown 必须为 UTF-8 编码: invalid utf-8 sequence from index 2"},
        NoteText{"surrogate", "\xED\xA0\x80", "Markdown 必须为 UTF-8 编码: invalid utf-8 sequence from index 0"},
        NoteText{"past_the_last", "x\xF4\x90\x80\x80",
                 "Markdown 必须为 UTF-8 编码: invalid utf-8 sequence from index 1"},
        NoteText{"cut_short", "中\xE4\xB8", "Markdown 必须为 UTF-8 编码: invalid utf-8 sequence from index 3"},
        NoteText{"lone_tail", std::string(100, 'a') + "\x80",
                 "Markdown 必须为 UTF-8 编码: invalid utf-8 sequence from index 100"}),
    [](const auto& info) { return std::string(info.param.title); });

}  // namespace
}  // namespace raz::client::share
