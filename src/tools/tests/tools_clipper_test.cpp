// The web clipper through the dispatcher: the packages of the build's
// resource folder, exporting one through the save dialog, and choosing the
// clippings folder against the stand-in's roots.
#include <gtest/gtest.h>

#include <fstream>

#include "src/testing/service_suite.h"
#include "src/tools/web_clipper/web_clipper.h"

namespace raz::app {
namespace {

namespace fs = std::filesystem;
using shell::headless::DialogAnswer;
using testing::text_of;

// Drives the web clipper commands through the harness that the whole suite shares, with the answer
// to a dialog queued before the command that opens it. The suite's set-up registers "clips" as a
// root and leaves "clips2" outside, and the folder test depends on exactly that difference.
// Results are compared as JSON text, and the folder test also checks which operations the command
// sent.
class WebClipper : public testing::ServiceSuite {
 public:
  static void SetUpTestSuite() {
    start();
    // Only dir() is made canonical, since "clips" does not exist yet and fs::canonical fails on a
    // missing path. The resolved form matters because tests compare path text.
    root() = fs::canonical(dir()) / "clips";
    fs::create_directories(root() / "inner");
    fs::create_directories(dir() / "clips2");
    harness()->invoke("add_root", R"({"path":")" + root().string() + R"("})");
  }
  // Returns a reference so that the set-up can assign the path that the tests later read.
  static fs::path& root() {
    static fs::path r;
    return r;
  }
  static void answer(std::vector<fs::path> paths) { harness()->app().answer_next_dialog(DialogAnswer{false, paths}); }
};

TEST_F(WebClipper, CarriesTheChromePackageOnly) {
  EXPECT_EQ(harness()->invoke("get_web_clipper", "{}").json, R"({"packages":["chrome"]})");
  // "safari" is a known browser without a package, while "Chrome" is refused as unknown: names are
  // matched by case, and the two failures have different texts.
  EXPECT_EQ(text_of(harness()->invoke("export_web_clipper", R"({"browser":"safari"})").json),
            "当前版本未附带此浏览器的扩展安装包");
  EXPECT_EQ(text_of(harness()->invoke("export_web_clipper", R"({"browser":"Chrome"})").json), "不支持的浏览器");
}

TEST_F(WebClipper, ExportsThroughTheSaveDialog) {
  auto target = dir() / "exported.zip";
  // The target already exists with three bytes, so the size check below passes only if the export
  // replaced the old content.
  std::ofstream(target) << "old";
  answer({target});
  auto r = harness()->invoke("export_web_clipper", R"({"browser":"chrome"})");
  EXPECT_EQ(r.json, "\"" + target.string() + "\"");
  auto package = harness()->app().resource_dir().value() / "clipper/raz-web-clipper-chrome.zip";
  EXPECT_EQ(fs::file_size(target), fs::file_size(package));
  auto dialogs = harness()->app().dialogs();
  ASSERT_FALSE(dialogs.empty());
  EXPECT_EQ(dialogs.back().file.file_name, "raz-web-clipper-chrome.zip");
  // An empty answer is a cancelled dialog, which yields null and not an error.
  answer({});
  EXPECT_EQ(harness()->invoke("export_web_clipper", R"({"browser":"chrome"})").json, "null");
}

TEST_F(WebClipper, AddsAChosenFolderOnlyWhenNoRootHoldsIt) {
  answer({root() / "inner"});
  auto inside = invoke("add_web_clipper_folder", "{}");
  EXPECT_EQ(inside.result.json, "\"" + (root() / "inner").string() + "\"");
  // "clips/inner" lies under a registered root, so the roots are listed and nothing is added.
  EXPECT_EQ(inside.operations, (std::vector<std::string>{R"({"operation":"list_roots"})"}));

  // The dialog answers with the link, but both the result and the added root must be the folder it
  // points to.
  auto link = dir() / "link-to-clips2";
  fs::create_directory_symlink(dir() / "clips2", link);
  auto resolved = fs::canonical(dir() / "clips2");
  answer({link});
  auto outside = invoke("add_web_clipper_folder", "{}");
  EXPECT_EQ(outside.result.json, "\"" + resolved.string() + "\"");
  ASSERT_EQ(outside.operations.size(), 2u);
  EXPECT_EQ(outside.operations[1], R"({"operation":"add_root","args":{"path":")" + resolved.string() + R"("}})");

  answer({});
  auto cancelled = invoke("add_web_clipper_folder", "{}");
  EXPECT_EQ(cancelled.result.json, "null");
  // Not even list_roots was sent, so the dialog comes before any look at the roots.
  EXPECT_TRUE(cancelled.operations.empty());
}

}  // namespace
}  // namespace raz::app
