// Quick search: the preferences file and the shortcut at start and on a
// save, the window's focus hand-back, and handing a chosen result to the
// main window.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "src/shell/quick_search/quick_search_window.h"
#include "src/testing/shell_sandbox.h"

namespace raz::app {
namespace {

using shell::headless::EmittedEvent;
using ::testing::ElementsAre;
using testing::make_temp_dir;
using testing::ScopedEnv;
using testing::ShellHarness;
using testing::text_of;

// The three fixtures are empty and share the setup of ShellSandbox; they differ in name alone, so
// that tests are grouped and can be filtered by topic.
struct Preferences : testing::ShellSandbox {};
struct QuickSearchWindow : testing::ShellSandbox {};
struct QuickSearchCommands : testing::ShellSandbox {};

// The whole answer when no file exists. It keeps the spelling CommandOrControl, while the list of
// grabbed shortcuts shows the same keys in parsed form as Control+Shift+Space.
constexpr const char* kDefaults =
    R"({"preferences":{"enabled":true,"shortcut":"CommandOrControl+Shift+Space"},"error":null})";

// A file that cannot be opened reads as an empty string, so comparing the result with non-empty
// text fails instead of throwing.
std::string read_text(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A data directory of its own, with the preferences file given (or none).
struct QuickSearchHarness {
  // The order matters: the folder exists and the environment names it before the file is written,
  // and the shell starts last because it reads the preferences at start.
  explicit QuickSearchHarness(std::optional<std::string> file = std::nullopt)
      : dir(make_temp_dir("quick-search")), env("RAZ_DATA_DIR", dir.string()) {
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the shell can read the file.
    if (file) std::ofstream(dir / "quick-search.json") << *file;
    h.emplace();
  }
  // Members are built in this order and destroyed in reverse: env needs dir, and the shell in h
  // goes away before env restores the variable.
  std::filesystem::path dir;
  ScopedEnv env;
  // Optional so that the start can wait until the constructor body has written the file; a plain
  // member would start before it.
  std::optional<ShellHarness> h;
  ShellHarness& operator*() { return *h; }
  ShellHarness* operator->() { return &*h; }
};

struct StartCase {
  const char* title;
  // No value means no file at all, which differs from an empty string: that writes a file of zero
  // bytes, which counts as damaged.
  std::optional<std::string> file;
  // A beginning of the answer, not always the whole: the error cases stop where the variable part
  // of the message begins.
  std::string answer;
  // The parsed names, for example Alt+KeyK for a stored Alt+K; empty when nothing may be
  // registered.
  std::vector<std::string> grabbed;
};

class QuickSearchStart : public testing::ShellSandbox, public ::testing::WithParamInterface<StartCase> {};

TEST_P(QuickSearchStart, ReadsTheFileAndRegistersTheShortcut) {
  const auto& c = GetParam();
  QuickSearchHarness q(c.file);
  // Answers that carry an error text are compared by their beginning.
  EXPECT_THAT(q->invoke("get_quick_search").json, ::testing::StartsWith(c.answer));
  EXPECT_EQ(q->app().grabbed_shortcuts(), c.grabbed);
  // The file is never written at start, and a damaged one is kept.
  EXPECT_EQ(std::filesystem::exists(q.dir / "quick-search.json"), c.file.has_value());
  if (c.file) EXPECT_EQ(read_text(q.dir / "quick-search.json"), *c.file);
}

// Two kinds of bad input end differently. A well-formed file with an unknown key keeps its values
// and registers nothing; a file that does not parse gives the defaults and registers their
// shortcut. An array is read by position, enabled and then shortcut. The 100000 open brackets
// check that deep nesting ends in an error and does not exhaust the stack.
INSTANTIATE_TEST_SUITE_P(
    Preferences, QuickSearchStart,
    ::testing::Values(
        StartCase{"absent", std::nullopt, kDefaults, {"Control+Shift+Space"}},
        StartCase{"disabled",
                  R"({"enabled":false,"shortcut":"Alt+K"})",
                  R"({"preferences":{"enabled":false,"shortcut":"Alt+K"},"error":null})",
                  {}},
        StartCase{"extra_key_and_array",
                  R"(  [true, "Alt+K"] )",
                  R"({"preferences":{"enabled":true,"shortcut":"Alt+K"},"error":null})",
                  {"Alt+KeyK"}},
        StartCase{"bad_shortcut",
                  R"({"enabled":true,"shortcut":"Ctrl+Nope","x":1})",
                  R"({"preferences":{"enabled":true,"shortcut":"Ctrl+Nope"},"error":"无法注册全局快捷键：)",
                  {}},
        StartCase{
            "empty_file",
            "",
            R"({"preferences":{"enabled":true,"shortcut":"CommandOrControl+Shift+Space"},"error":"快捷搜索设置文件已损坏，已改用默认设置：)",
            {"Control+Shift+Space"}},
        StartCase{
            "text_after_value",
            R"({"enabled":true,"shortcut":"Alt+K"} x)",
            R"({"preferences":{"enabled":true,"shortcut":"CommandOrControl+Shift+Space"},"error":"快捷搜索设置文件已损坏，已改用默认设置：)",
            {"Control+Shift+Space"}},
        StartCase{
            "unclosed_nesting",
            std::string(100000, '['),
            R"({"preferences":{"enabled":true,"shortcut":"CommandOrControl+Shift+Space"},"error":"快捷搜索设置文件已损坏，已改用默认设置：)",
            {"Control+Shift+Space"}}),
    [](const auto& info) { return std::string(info.param.title); });

// What a write killed part-way left beside the file is removed at start;
// the file itself is read as usual.
TEST_F(Preferences, StartRemovesInterruptedWrites) {
  auto dir = make_temp_dir("quick-search-leftovers");
  std::ofstream(dir / "quick-search.json") << R"({"enabled":false,"shortcut":"Alt+K"})";
  // The name is a dot, the target's file name, sixteen hex digits and .tmp. The next file has the
  // same shape for another target and must survive, so the cleanup has to match the target's name
  // as well.
  std::ofstream(dir / ".quick-search.json.0123456789abcdef.tmp") << R"({"enabled":tr)";
  std::ofstream(dir / ".other.json.0123456789abcdef.tmp") << "not ours";
  {
    ScopedEnv env("RAZ_DATA_DIR", dir.string());
    ShellHarness h;
    EXPECT_EQ(h.invoke("get_quick_search").json,
              R"({"preferences":{"enabled":false,"shortcut":"Alt+K"},"error":null})");
  }
  EXPECT_FALSE(std::filesystem::exists(dir / ".quick-search.json.0123456789abcdef.tmp"));
  EXPECT_TRUE(std::filesystem::exists(dir / ".other.json.0123456789abcdef.tmp"));
  std::filesystem::remove_all(dir);
}

TEST_F(Preferences, SavingWritesTheExactFileAndMovesTheShortcut) {
  QuickSearchHarness q;
  // The text is spliced in as raw JSON, so a case controls the exact spelling of the preferences.
  auto save = [&](const std::string& prefs) {
    return q->invoke("save_quick_search", R"({"preferences":)" + prefs + "}");
  };
  auto file = q.dir / "quick-search.json";

  // Saving values equal to the defaults still creates the file, which the start did not do.
  EXPECT_EQ(save(R"({"enabled":true,"shortcut":"CommandOrControl+Shift+Space"})").json, "null");
  EXPECT_EQ(read_text(file), "{\n  \"enabled\": true,\n  \"shortcut\": \"CommandOrControl+Shift+Space\"\n}");

  // The same shortcut in other words: nothing new registered, the text kept.
  EXPECT_EQ(save(R"({"enabled":true,"shortcut":" cmdorctrl + SHIFT + space "})").json, "null");
  EXPECT_EQ(q->app().grabbed_shortcuts(), std::vector<std::string>{"Control+Shift+Space"});
  EXPECT_THAT(read_text(file), ::testing::HasSubstr("\" cmdorctrl + SHIFT + space \""));

  EXPECT_EQ(save(R"({"enabled":true,"shortcut":"Alt+K"})").json, "null");
  // The list holds one entry, so the former shortcut was released and not merely joined by the new
  // one.
  EXPECT_EQ(q->app().grabbed_shortcuts(), std::vector<std::string>{"Alt+KeyK"});

  EXPECT_EQ(save(R"({"enabled":false,"shortcut":"Alt+K"})").json, "null");
  EXPECT_TRUE(q->app().grabbed_shortcuts().empty());
  EXPECT_EQ(save(R"({"enabled":true,"shortcut":"Alt+K"})").json, "null");
  EXPECT_EQ(q->app().grabbed_shortcuts(), std::vector<std::string>{"Alt+KeyK"});

  // Refusals change nothing.
  auto bad = save(R"({"enabled":true,"shortcut":"Alt+Nope"})");
  EXPECT_THAT(text_of(bad.json), ::testing::StartsWith("快捷键格式不正确："));
  q->app().refuse_shortcuts(true);
  auto refused = save(R"({"enabled":true,"shortcut":"Alt+J"})");
  EXPECT_THAT(text_of(refused.json), ::testing::StartsWith("无法注册全局快捷键："));
  // Registration must work again here, or the Alt+J save further down would fail before it reached
  // the file.
  q->app().refuse_shortcuts(false);
  EXPECT_EQ(q->app().grabbed_shortcuts(), std::vector<std::string>{"Alt+KeyK"});
  EXPECT_EQ(read_text(file), "{\n  \"enabled\": true,\n  \"shortcut\": \"Alt+K\"\n}");

  // The file cannot be replaced: the shortcut registered for the save is
  // released again and the old one stays.
  std::filesystem::remove(file);
  // A directory that is not empty now stands at the file's path. A regular file cannot replace it,
  // even for a user whom permission bits would not stop.
  std::filesystem::create_directories(file / "blocker");
  auto unwritable = save(R"({"enabled":true,"shortcut":"Alt+J"})");
  EXPECT_FALSE(unwritable.resolved);
  EXPECT_EQ(q->app().grabbed_shortcuts(), std::vector<std::string>{"Alt+KeyK"});
  // The file is gone by now, so this answer comes from the preferences held in memory, which the
  // failed save left alone.
  EXPECT_EQ(q->invoke("get_quick_search").json, R"({"preferences":{"enabled":true,"shortcut":"Alt+K"},"error":null})");

  auto missing = q->invoke("save_quick_search", R"({"preferences":{"enabled":true}})");
  EXPECT_EQ(text_of(missing.json),
            "invalid args `preferences` for command `save_quick_search`: missing field `shortcut`");
}

// The preferences file is a file of the data folder: private whatever the
// umask lets through, on every save.
TEST_F(Preferences, TheFileIsPrivateUnderAWideUmask) {
  QuickSearchHarness q;
  // With 022 a file created with mode 0666 would come out as 0644, so 0600 below shows that the
  // mode is set on purpose. The umask belongs to the whole process and is restored before any
  // check can leave the test.
  const mode_t old = ::umask(022);
  auto saved = q->invoke("save_quick_search", R"({"preferences":{"enabled":true,"shortcut":"Alt+K"}})");
  ::umask(old);
  EXPECT_EQ(saved.json, "null");
  struct stat st {};
  ASSERT_EQ(::stat((q.dir / "quick-search.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(Preferences, AShortcutInForceThatDoesNotParseBlocksSaving) {
  // The start keeps Ctrl+Nope as the current preference, enabled but not registered.
  QuickSearchHarness q(std::string(R"({"enabled":true,"shortcut":"Ctrl+Nope"})"));
  auto r = q->invoke("save_quick_search", R"({"preferences":{"enabled":true,"shortcut":"Alt+K"}})");
  EXPECT_FALSE(r.resolved);
  // The new shortcut is valid, so the error must not be the one that blames the submitted text.
  EXPECT_THAT(text_of(r.json), ::testing::Not(::testing::StartsWith("快捷键格式不正确")));
}

TEST_F(Preferences, ASuccessfulSaveClearsTheReportedDamage) {
  // Starts on the defaults with an error reported; the save replaces both.
  QuickSearchHarness q(std::string("not json"));
  EXPECT_EQ(q->invoke("save_quick_search", R"({"preferences":{"enabled":true,"shortcut":"Alt+K"}})").json, "null");
  EXPECT_EQ(q->invoke("get_quick_search").json, R"({"preferences":{"enabled":true,"shortcut":"Alt+K"},"error":null})");
}

TEST_F(QuickSearchWindow, PlacedUnderThePointerAndTheFocusHandedBack) {
  QuickSearchHarness q;
  auto& app = q->app();
  auto& desktop = app.headless_desktop();
  // Each monitor has its full area, its work area and its scale. The right one begins at x 1920
  // and its work area at y 50, so a position that ignored either origin would show.
  app.set_monitors({{"left", {{0, 0}, {1920, 1080}}, {{0, 0}, {1920, 1040}}, 1},
                    {"right", {{1920, 0}, {2880, 1800}}, {{1920, 50}, {2880, 1750}}, 2}});
  // Centred across: (2880 - 1800) / 2 = 540. Down, a third of the free height below the work
  // area's top: 50 + (1750 - 1040) / 3 = 50 + 236 = 286, rounded down.
  EXPECT_EQ(quick_search_position({{0, 50}, {2880, 1750}}, {1800, 1040}), (shell::PhysicalPosition{540, 286}));

  // Set before the window is shown, since the application in front at that moment is the one to
  // get the focus back.
  desktop.set_frontmost(4242);
  // x 2500 lies between 1920 and 4800, on the right monitor.
  app.set_cursor(2500, 400);
  app.press_shortcut("CommandOrControl+Shift+Space");
  q->settle();
  auto quick = app.window_state("quick-search");
  EXPECT_TRUE(quick->visible);
  // Computed from the window's actual size, so the check covers the choice of monitor and not a
  // fixed size.
  EXPECT_EQ(quick->position, quick_search_position({{1920, 50}, {2880, 1750}}, quick->size));
  // The same shortcut hides the window when it is visible.
  app.press_shortcut("CommandOrControl+Shift+Space");
  q->settle();
  EXPECT_FALSE(app.window_state("quick-search")->visible);
  EXPECT_EQ(desktop.activations(), std::vector<std::int32_t>{4242});

  // A loss of focus forgets without handing back; a later hide restores
  // nothing.
  EXPECT_EQ(q->invoke("show_quick_search").json, "null");
  app.set_focus("quick-search", false);
  q->settle();
  EXPECT_EQ(q->invoke("hide_quick_search").json, "null");
  // Still the one activation from the first hide.
  EXPECT_EQ(desktop.activations().size(), 1u);

  // An application that has quit is not activated.
  EXPECT_EQ(q->invoke("show_quick_search").json, "null");
  desktop.set_apps_running(false);
  EXPECT_EQ(q->invoke("hide_quick_search").json, "null");
  EXPECT_EQ(desktop.activations().size(), 1u);
}

TEST_F(QuickSearchCommands, AChosenResultIsHandedToTheMainWindowOnce) {
  QuickSearchHarness q;
  auto& app = q->app();
  EXPECT_EQ(q->invoke("take_quick_search_request").json, "null");
  EXPECT_EQ(q->invoke("quick_search_main_ready").json, "null");
  ASSERT_EQ(q->invoke("show_quick_search").json, "null");
  // Drops the events of showing the window, so the lists below hold only what the chosen results
  // cause.
  app.clear_events();

  auto first = q->invoke("open_quick_search_result", R"({"request":{"query":"first"}})", "quick-search");
  EXPECT_EQ(first.json, "null");
  // Sent before the first request is taken, so it replaces it. The unknown key extra is ignored.
  auto second = q->invoke(
      "open_quick_search_result",
      R"({"request":{"query":"q","entry":{"path":"/a","name":"a","directory":false,"symlink":true},"extra":1}})",
      "quick-search");
  EXPECT_EQ(second.json, "null");
  EXPECT_FALSE(app.window_state("quick-search")->visible);
  EXPECT_TRUE(app.window_state("main")->visible);
  EXPECT_TRUE(app.window_state("main")->focused);
  // The payload is null: the event only says that something waits, and the main window fetches it
  // with take_quick_search_request. Each choice sends one, though only the last request remains.
  EXPECT_THAT(app.window_state("main")->received, ElementsAre(EmittedEvent{"main", "quick-search-open", "null"},
                                                              EmittedEvent{"main", "quick-search-open", "null"}));
  auto quick = app.window_state("quick-search");
  for (const auto& e : quick->received) EXPECT_NE(e.event, "quick-search-open");

  app.clear_events();
  // A request is still pending, so reporting ready announces it again; a main window that was not
  // listening earlier still learns of it.
  EXPECT_EQ(q->invoke("quick_search_main_ready").json, "null");
  EXPECT_THAT(app.events(), ElementsAre(EmittedEvent{"main", "quick-search-open", "null"}));
  // The later request won. The missing candidate and deep were filled in as null and false.
  EXPECT_EQ(
      q->invoke("take_quick_search_request").json,
      R"({"query":"q","candidate":null,"entry":{"path":"/a","name":"a","directory":false,"symlink":true},"deep":false})");
  EXPECT_EQ(q->invoke("take_quick_search_request").json, "null");

  // The array form, and refusals that leave nothing pending.
  EXPECT_EQ(q->invoke("open_quick_search_result", R"({"request":["arr",null]})").json, "null");
  EXPECT_EQ(q->invoke("take_quick_search_request").json, R"({"query":"arr","candidate":null,"deep":false})");
  auto no_query = q->invoke("open_quick_search_result", R"({"request":{"deep":true}})");
  EXPECT_EQ(text_of(no_query.json),
            "invalid args `request` for command `open_quick_search_result`: missing field `query`");
  // Four elements fit the request; a fifth is refused, unlike an unknown key in the object form.
  EXPECT_FALSE(q->invoke("open_quick_search_result", R"({"request":["a",null,null,false,1]})").resolved);
  EXPECT_EQ(q->invoke("take_quick_search_request").json, "null");
}

}  // namespace
}  // namespace raz::app
