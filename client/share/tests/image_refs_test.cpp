// Which references a note holds and which files of the share folder they
// name.
#include <gtest/gtest.h>

#include "client/share/image_refs.h"
#include "client/share/tests/fixtures.h"

namespace raz::client::share {
namespace {

namespace fs = std::filesystem;
using testing::png_bytes;
using testing::Scratch;
using testing::write_file;

TEST(ImageReferences, MarkdownAndHtmlInDocumentOrder) {
  // The note mixes the forms on purpose. The link to other.md is no image, the tag with a srcset
  // is left out together with its src, and so is the tag without a src.
  std::string note =
      "# Title\n\n![a](img/a.png) and [link](other.md) ![b][ref]\n\n"
      "<div>\n<img src=\"block.png\">\n</div>\n\n"
      "inline <IMG SRC=\"upper.png\"> <img src=\"set.png\" srcset=\"x.png 2x\"> <img alt=x>\n"
      "<img src=\"a&amp;b.png\">\n\n"
      "[ref]: img/ref.png\n";
  auto refs = collect_image_references(note);
  // img/ref.png stands where the image is used, not where the reference is defined at the end. The
  // entity in the last tag arrives decoded, as a&b.png.
  std::vector<std::string> expected = {"img/a.png", "img/ref.png", "block.png", "upper.png", "a&b.png"};
  EXPECT_EQ(refs, expected);
}

TEST(ImageReferences, NoExtensionsAreParsed) {
  // A table is no table without extensions: its cell stays text, but the
  // image inside is still an image.
  auto refs = collect_image_references("| a |\n|---|\n| ![x](t.png) |\n");
  EXPECT_EQ(refs, std::vector<std::string>{"t.png"});
}

// Each test gets a fresh share folder with real files, so a reference that resolves to nothing was
// refused by a rule and not for want of a file, except where the file is meant to be missing.
class Resolve : public ::testing::Test {
 protected:
  void SetUp() override {
    write_file(share / "img/a.png", png_bytes());
    write_file(share / "img/a b.png", png_bytes());
    write_file(share / "img/A.PNG", png_bytes());
    write_file(share / "img/a.svg", "<svg/>");
    write_file(share / "img/con.png", png_bytes());
    // A folder with an image's name: the extension fits, but it is no file.
    fs::create_directories(share / "img/x.png");
    write_file(share / "notes/n.md", "n");
    write_file(share / "README.md", "r");
    write_file(share / "..dots.png", png_bytes());
    write_file(share / "...png", png_bytes());
    write_file(share / "notes/..n.png", png_bytes());
    write_file(outside.path() / "b.png", png_bytes());
    // Both links lead to images inside the share folder, so refusing them shows that links as such
    // are not followed.
    fs::create_symlink(share / "img/a.png", share / "img/link.png");
    fs::create_directory_symlink(share / "img", share / "linked");
  }
  // The reference is read relative to the note. A dropped reference is an empty optional, while an
  // error fails the test.
  std::optional<fs::path> resolve(std::string_view ref, const std::string& note = "README.md") {
    auto r = resolve_image_reference(ref, share / note, share.path());
    EXPECT_TRUE(r) << r.error().to_string();
    return r ? *r : std::nullopt;
  }
  Scratch share;
  Scratch outside;
};

TEST_F(Resolve, RelativeForms) {
  EXPECT_EQ(resolve("./img/a.png"), share / "img/a.png");
  EXPECT_EQ(resolve("img/a.png"), share / "img/a.png");
  // There is no folder "sub", so the ".." has to be worked out on the text and not on the disk.
  EXPECT_EQ(resolve("sub/../img/a.png"), share / "img/a.png");
  EXPECT_EQ(resolve("../b.png"), std::nullopt);
  // From notes/ one step up is still the share folder; the second step in the next case leaves it.
  EXPECT_EQ(resolve("../img/a.png", "notes/n.md"), share / "img/a.png");
  EXPECT_EQ(resolve("../../a.png", "notes/n.md"), std::nullopt);
}

TEST_F(Resolve, DroppedReferences) {
  // Some of these fail only after decoding: %3A becomes a colon and %FF is not UTF-8. img/a.svg
  // and img/con.png exist, but the first has a type that is not allowed and the second a reserved
  // name.
  for (std::string_view ref :
       {"https://example.com/a.png", "HTTP://x/a.png", "//host/a.png", "#frag", "data:image/png;base64,AAAA",
        "C:\\a.png", "/abs/a.png", "img\\a.png", "img/a%3Ab.png", "", "img/%FF.png", "img/a.svg", "img/a.bmp",
        "img/link.png", "linked/a.png", "img/missing.png", "img/x.png", "img/con.png"})
    EXPECT_EQ(resolve(ref), std::nullopt) << ref;
}

TEST_F(Resolve, DecodingAndCuts) {
  // The query and fragment are cut off and %20 becomes a blank, which leaves "img/a b.png".
  EXPECT_EQ(resolve("img/a%20b.png?v=1#x"), share / "img/a b.png");
  EXPECT_EQ(resolve("img/A.PNG"), share / "img/A.PNG");
}

// Only a whole ".." component climbs. A test for a path that merely starts with two dots would
// wrongly drop these files.
TEST_F(Resolve, NamesThatBeginWithDotsAreFilesOfTheShareFolder) {
  EXPECT_EQ(resolve("..dots.png"), share / "..dots.png");
  EXPECT_EQ(resolve("./..dots.png"), share / "..dots.png");
  EXPECT_EQ(resolve("...png"), share / "...png");
  EXPECT_EQ(resolve("..n.png", "notes/n.md"), share / "notes/..n.png");
  EXPECT_EQ(resolve("../..dots.png", "notes/n.md"), share / "..dots.png");
}

}  // namespace
}  // namespace raz::client::share
