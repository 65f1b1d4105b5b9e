// Portable names, package names, extensions, the content check, the
// sniffer's order and the name key.
#include <gtest/gtest.h>

#include "client/share/names.h"
#include "client/share/tests/fixtures.h"

namespace raz::client::share {
namespace {

// Has to stand in the namespace of the case structs, where gtest looks for PrintTo by the type of
// the argument. Without it gtest would print the raw bytes of a case.
RAZ_PRINT_CASES_BY_TITLE

using testing::gif_bytes;
using testing::jpeg_bytes;
using testing::png_bytes;

// The title also becomes the last part of the test's name, so within a suite it must be unique and
// hold only letters, digits and underscores.
struct NameCase {
  const char* title;
  std::string name;
  bool portable;
};
class PortableNames : public ::testing::TestWithParam<NameCase> {};
TEST_P(PortableNames, Checked) {
  const auto& c = GetParam();
  auto r = check_portable_name(c.name);
  EXPECT_EQ(r.has_value(), c.portable);
  if (!r) {
    // The message shows the whole path, even when only one component is at fault, as in a/NUL.md.
    EXPECT_EQ(r.error().to_string(), "文件或目录名称不兼容，请重命名：" + c.name);
  }
}
INSTANTIATE_TEST_SUITE_P(
    Names, PortableNames,
    ::testing::Values(NameCase{"reserved_con_txt", "con.txt", false}, NameCase{"reserved_aux", "Aux", false},
                      NameCase{"reserved_lpt_superscript", "LPT¹.png", false},
                      NameCase{"reserved_nul_in_folder", "a/NUL.md", false}, NameCase{"com0_allowed", "COM0.md", true},
                      NameCase{"com10_allowed", "COM10.md", true}, NameCase{"com_alone_allowed", "COM", true},
                      NameCase{"dot_con_allowed", ".con", true}, NameCase{"console_allowed", "CONSOLE.md", true},
                      NameCase{"double_slash", "a//b.md", false}, NameCase{"leading_slash", "/a.md", false},
                      NameCase{"trailing_slash", "a/", false}, NameCase{"dot_component", "./a.md", false},
                      NameCase{"dot_dot_component", "a/../b.md", false}, NameCase{"ends_in_dot", "a.", false},
                      NameCase{"ends_in_blank", "a ", false}, NameCase{"colon", "a:b.md", false},
                      NameCase{"backslash", "a\\b.md", false}, NameCase{"tab", "a\tb.md", false},
                      NameCase{"delete_char", "a\x7F.md", false}, NameCase{"next_line_char", "a\u0085.md", false},
                      NameCase{"accented_latin", "café.md", true}, NameCase{"chinese", "笔记/水果.md", true},
                      NameCase{"empty", "", false}),
    [](const auto& info) { return std::string(info.param.title); });

// One field holds either outcome, and ok tells which is meant, so that a name cannot pass for an
// error text.
struct RelativeCase {
  const char* title;
  std::string path;
  std::string expected;  // the name, or the error
  bool ok;
};
class RelativeNames : public ::testing::TestWithParam<RelativeCase> {};
TEST_P(RelativeNames, Built) {
  const auto& c = GetParam();
  auto r = relative_share_name(c.path);
  ASSERT_EQ(r.has_value(), c.ok) << (r ? *r : r.error().to_string());
  EXPECT_EQ(r ? *r : r.error().to_string(), c.expected);
}
// Unlike the plain check, this one tidies: "sub//a.md" and "sub/./a.md" both become "sub/a.md". A
// "." at the start is still refused, and so is a ".." even where it would stay inside, as in
// "a/../b.md". The portable-name rule applies to the result, with its own message.
INSTANTIATE_TEST_SUITE_P(Names, RelativeNames,
                         ::testing::Values(RelativeCase{"nested", "sub/img/a.png", "sub/img/a.png", true},
                                           RelativeCase{"repeated_separators_collapse", "sub//a.md", "sub/a.md", true},
                                           RelativeCase{"inner_dot_dropped", "sub/./a.md", "sub/a.md", true},
                                           RelativeCase{"leading_dot", "./a.md", "文件路径超出分享目录", false},
                                           RelativeCase{"parent", "a/../b.md", "文件路径超出分享目录", false},
                                           RelativeCase{"root", "/a.md", "文件路径超出分享目录", false},
                                           RelativeCase{"not_utf8", "a\xFF.md", "文件名必须为 Unicode", false},
                                           RelativeCase{"not_portable", "sub/con.md",
                                                        "文件或目录名称不兼容，请重命名：sub/con.md", false}),
                         [](const auto& info) { return std::string(info.param.title); });

// A name from elsewhere gets the portable-name message; the name stands
// as it came unless showing it could hide or reorder the message.
struct ReceivedCase {
  const char* title;
  std::string name;
  std::optional<std::string> shown;  // the name in the message; none: accepted
};
class ReceivedNames : public ::testing::TestWithParam<ReceivedCase> {};
TEST_P(ReceivedNames, AreRefusedWithTheirNameShownSafely) {
  const auto& c = GetParam();
  auto r = check_received_name(c.name);
  // No shown name means that the name should be accepted, hence the negation.
  ASSERT_EQ(r.has_value(), !c.shown) << (r ? "accepted" : r.error().to_string());
  if (!r) {
    EXPECT_EQ(r.error().to_string(), "文件或目录名称不兼容，请重命名：" + *c.shown);
  }
}
INSTANTIATE_TEST_SUITE_P(Names, ReceivedNames,
                         ::testing::Values(ReceivedCase{"fine", "笔记/café.md", std::nullopt},
                                           ReceivedCase{"fine_right_to_left_letters", "ملاحظة.md", std::nullopt},
                                           ReceivedCase{"reserved", "con.md", "con.md"},
                                           ReceivedCase{"parent", "../evil.md", "../evil.md"},
                                           ReceivedCase{"colon_in_chinese", "笔记:水果.md", "笔记:水果.md"},
                                           ReceivedCase{"newline", "new\nline.md", "new\\x0Aline.md"},
                                           ReceivedCase{"escape_sequence", "a\x1B[2J.md", "a\\x1B[2J.md"},
                                           ReceivedCase{"delete_char", "a\x7F.md", "a\\x7F.md"},
                                           ReceivedCase{"c1_control", "a\u0085.md", "a\\u0085.md"},
                                           ReceivedCase{"not_utf8", "caf\xE9:x.md", "caf\\xE9:x.md"},
                                           ReceivedCase{"right_to_left_override", "a:\u202Egpj.md", "a:\\u202Egpj.md"},
                                           ReceivedCase{"isolate", "con\u2067.md/..", "con\\u2067.md/.."}),
                         [](const auto& info) { return std::string(info.param.title); });

TEST(Names, LowercaseExtension) {
  EXPECT_EQ(lowercase_extension("A.MD"), "md");
  // A dot at the start begins the name, not an extension.
  EXPECT_EQ(lowercase_extension(".md"), "");
  EXPECT_EQ(lowercase_extension("name."), "");
  EXPECT_EQ(lowercase_extension("archive.tar.GZ"), "gz");
  // The dot belongs to the folder, so the file has no extension.
  EXPECT_EQ(lowercase_extension("dir.d/file"), "");
  // An extension that is not UTF-8 counts as none.
  EXPECT_EQ(lowercase_extension("a.\xFF"), "");
  // Only ASCII letters are lowered: B becomes b, but Ä stays.
  EXPECT_EQ(lowercase_extension("a.ÄB"), "Äb");
}

// The bytes may hold NULs, so such cases give std::string an explicit length; a plain literal
// would end at the first one.
struct ContentCase {
  const char* title;
  std::string name;
  std::string bytes;
  std::string expected;  // "" for accepted
};
class Content : public ::testing::TestWithParam<ContentCase> {};
TEST_P(Content, Checked) {
  const auto& c = GetParam();
  auto r = check_package_content(c.name, c.bytes);
  // Success is turned into "", so one comparison covers both outcomes and a failure prints the
  // message that came instead.
  EXPECT_EQ(r ? std::string() : r.error().to_string(), c.expected);
}
INSTANTIATE_TEST_SUITE_P(
    Names, Content,
    ::testing::Values(ContentCase{"jpg_holding_png", "photo.JPG", png_bytes(), "图片内容与格式不符：photo.JPG"},
                      ContentCase{"jpg_holding_jpeg", "photo.JPG", jpeg_bytes(), ""},
                      ContentCase{"png", "a.png", png_bytes(), ""}, ContentCase{"gif", "a.gif", gif_bytes(), ""},
                      ContentCase{"webp", "a.webp", std::string("RIFF\x10\0\0\0WEBPVP8 ", 16), ""},
                      ContentCase{"avif", "a.avif",
                                  std::string("\0\0\0\x1C"
                                              "ftypavif\0\0\0\0avifmif1miaf",
                                              28),
                                  ""},
                      ContentCase{"heic_is_not_avif", "a.avif",
                                  std::string("\0\0\0\x18"
                                              "ftypheic\0\0\0\0mif1heic",
                                              24),
                                  "图片内容与格式不符：a.avif"},
                      ContentCase{"unknown_bytes", "a.png", "plain text", "图片内容与格式不符：a.png"},
                      ContentCase{"executable_named_png", "a.png", "MZ\x90\0 and a png later \x89PNG",
                                  "图片内容与格式不符：a.png"},
                      ContentCase{"svg_not_allowed", "a.svg", "<svg/>", "分享包只允许 Markdown 和图片"},
                      ContentCase{"two_letter_extension", "a.mp", "x", "分享包只允许 Markdown 和图片"},
                      ContentCase{"no_extension", "README", "x", "分享包只允许 Markdown 和图片"},
                      ContentCase{"markdown_extension_refused", "a.markdown", "# x", "分享包只允许 Markdown 和图片"},
                      ContentCase{"note_with_nul", "a.md", std::string("a\0b", 3), "Markdown 包含无效字符：a.md"},
                      ContentCase{"note_with_bom", "a.md", "\xEF\xBB\xBF# Title", ""},
                      ContentCase{"note_not_utf8", "a.md", "caf\xE9",
                                  "Markdown 必须为 UTF-8 编码: invalid utf-8 sequence from index 3"}),
    [](const auto& info) { return std::string(info.param.title); });

TEST(Names, SniffedTypes) {
  EXPECT_EQ(sniff_mime(jpeg_bytes()), "image/jpeg");
  EXPECT_EQ(sniff_mime(png_bytes()), "image/png");
  // These bytes also begin with the TIFF signature "II*\0", so the sniffer has to try CR2 before
  // TIFF or it would answer image/tiff here.
  EXPECT_EQ(sniff_mime(std::string("II*\0\x10\0\0\0CR\x02\0", 12)), "image/x-canon-cr2");
  EXPECT_EQ(sniff_mime(std::string("II*\0\x08\0\0\0", 8)), "image/tiff");
  // Unknown bytes give no type at all, not a general fallback.
  EXPECT_EQ(sniff_mime("just words"), std::nullopt);
}

TEST(Names, NameKeysOfTheSameName) {
  // One is a single composed character, the other a letter with a combining mark. They look the
  // same and must share a key.
  EXPECT_EQ(name_key("\u00C4.md"), name_key("A\u0308.md"));
  EXPECT_EQ(name_key("Readme.md"), name_key("README.MD"));
  EXPECT_EQ(name_key("Notes/A.md"), name_key("notes/a.md"));
  // A capital sigma at the end of a word becomes the final form U+03C2, not U+03C3, so lowering
  // has to look at the neighbouring letters and not at one character at a time.
  EXPECT_EQ(name_key("\u039F\u0394\u039F\u03A3"), "\u03BF\u03B4\u03BF\u03C2");  // final sigma
  // Guards against a key that is the same for everything, which would satisfy the equalities on
  // names above.
  EXPECT_NE(name_key("a.md"), name_key("b.md"));
}

}  // namespace
}  // namespace raz::client::share
