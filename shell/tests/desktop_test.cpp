// The desktop's programs for opening and revealing, as the headless desktop
// records them and as the recorder of test builds writes them down.
#include "shell/desktop_programs.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "shell/headless/headless.h"

namespace raz::shell {
namespace {

namespace fs = std::filesystem;
using Words = std::vector<std::string>;
using ::testing::ElementsAre;

// A failed build is recorded by EXPECT_TRUE, which does not stop the test, and the caller then
// gets null in place of an application.
std::unique_ptr<headless::HeadlessApp> make_app() {
  auto built = headless::build(Builder(), Context());
  EXPECT_TRUE(built);
  return built ? std::move(*built) : nullptr;
}

// Every test gets a folder named after the process id, so test processes running side by side keep
// apart. The space in "a b.md" shows whether a path reaches a program as one argument.
class TheDesktop : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("raz-desktop-" + std::to_string(::getpid()));
    fs::create_directories(dir / "folder");
    std::ofstream(dir / "a b.md") << "a\n";
    app = make_app();
  }
  void TearDown() override { fs::remove_all(dir); }
  std::string at(const std::string& name) const { return (dir / name).string(); }
  headless::HeadlessDesktop& desktop() { return app->headless_desktop(); }

  fs::path dir;
  std::unique_ptr<headless::HeadlessApp> app;
};

TEST_F(TheDesktop, OpensAndRevealsThroughThePlatformsPrograms) {
  // Calls go in through desktop(), the interface of the application; the fixture's desktop()
  // reaches the recorder that scripts and lists them.
  auto& d = app->desktop();
  EXPECT_EQ(d.open_url("https://example.com/"), true);
  EXPECT_EQ(d.open_path(at("a b.md")), true);
  // A folder is opened itself, while a file is shown inside its folder, which takes the file
  // manager's D-Bus call.
  EXPECT_EQ(d.reveal_path(at("folder")), true);
  EXPECT_EQ(d.reveal_path(at("a b.md")), true);
  EXPECT_THAT(
      desktop().take_programs(),
      ElementsAre(Words{"xdg-open", "https://example.com/"}, Words{"xdg-open", at("a b.md")},
                  Words{"xdg-open", at("folder")},
                  Words{"gdbus", "call", "--session", "--timeout", "10", "--dest", "org.freedesktop.FileManager1",
                        "--object-path", "/org/freedesktop/FileManager1", "--method",
                        "org.freedesktop.FileManager1.ShowItems", "['" + file_uri(at("a b.md")) + "']", ""}));
}

TEST_F(TheDesktop, FailuresAndRefusals) {
  auto& d = app->desktop();
  // Text that could read as an option never reaches a program.
  for (const char* target : {"", "-h", "--help"}) {
    EXPECT_EQ(d.open_url(target), false) << target;
    EXPECT_EQ(d.reveal_path(target), false) << target;
  }
  // The empty list proves the refusal comes before any program is started, not from an exit code.
  EXPECT_TRUE(desktop().take_programs().empty());

  // Without a file manager the folder of the file opens.
  desktop().set_exit_code("gdbus", 1);
  // Two programs run here: gdbus exits with 1, then xdg-open gets the parent folder, and the call
  // as a whole still succeeds.
  EXPECT_EQ(d.reveal_path(at("a b.md")), true);
  auto ran = desktop().take_programs();
  ASSERT_EQ(ran.size(), 2u);
  EXPECT_EQ(ran[1], (Words{"xdg-open", dir.string()}));

  // A program that ran and exited with 3 gives the value false; one that could not be started
  // gives an error with the system's text.
  desktop().set_exit_code("xdg-open", 3);
  EXPECT_EQ(d.open_path(at("a b.md")), false);
  desktop().refuse_programs("No such file or directory");
  EXPECT_EQ(d.open_path(at("a b.md")).error().to_string(), "No such file or directory");
}

TEST_F(TheDesktop, TheApplicationInFrontIsScripted) {
  auto& d = app->desktop();
  EXPECT_EQ(d.frontmost_app(), std::nullopt);
  desktop().set_frontmost(77);
  EXPECT_EQ(d.frontmost_app(), 77);
  EXPECT_TRUE(d.app_running(77));
  EXPECT_TRUE(d.activate_app(77));
  // A refused activation is still listed, so both 77 and 78 appear below.
  desktop().grant_activation(false);
  EXPECT_FALSE(d.activate_app(78));
  EXPECT_THAT(desktop().activations(), ElementsAre(77, 78));
  desktop().set_apps_running(false);
  EXPECT_FALSE(d.app_running(77));
}

TEST(DesktopResult, ARefusalTakesTheApplicationsMessage) {
  // An error from the call itself keeps its own message; the fallback text "failed" is used only
  // for a plain false.
  EXPECT_TRUE(desktop_done(true, "failed"));
  EXPECT_EQ(desktop_done(false, "failed").error().to_string(), "failed");
  EXPECT_EQ(desktop_done(base::fail("cannot start"), "failed").error().to_string(), "cannot start");
}

#ifdef RAZ_TEST_SEAMS
TEST(DesktopPrograms, TheRecorderWritesWhatWouldRun) {
  auto log = fs::temp_directory_path() / ("raz-opener-" + std::to_string(::getpid()) + ".log");
  // Both calls add a line to one log, so lines left from an earlier run would be read first.
  fs::remove(log);
  ::setenv("RAZ_OPENER_LOG", log.c_str(), 1);
  DesktopPrograms programs(run_desktop_program);
  // The path does not exist: the recorder only writes the words down, one JSON array to a line,
  // and reports success.
  EXPECT_EQ(programs.open("/nowhere/a b.md"), true);
  EXPECT_EQ(programs.open("mailto:a@b.c"), true);
  ::unsetenv("RAZ_OPENER_LOG");
  std::ifstream in(log);
  std::string first, second;
  std::getline(in, first);
  std::getline(in, second);
  EXPECT_EQ(first, R"(["xdg-open","/nowhere/a b.md"])");
  EXPECT_EQ(second, R"(["xdg-open","mailto:a@b.c"])");
  fs::remove(log);
}
#endif

}  // namespace
}  // namespace raz::shell
