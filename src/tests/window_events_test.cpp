// Window, run and shortcut events: closing hides, a quit through the system
// is held back and handed to the interface, quit_application ends with 0,
// a second launch shows the main window, the quick-search window shows
// under the pointer and hides on a close or a loss of focus.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "src/shell/quick_search/quick_search_window.h"
#include "src/testing/harness.h"

namespace raz::app {
namespace {

using shell::headless::EmittedEvent;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr const char* kShortcut = "CommandOrControl+Shift+Space";

TEST(WindowEvents, ClosingTheMainWindowHidesIt) {
  testing::Harness h;
  h.app().request_close("main");
  auto main = h.app().window_state("main");
  EXPECT_FALSE(main->visible);
  EXPECT_FALSE(main->destroyed);
  EXPECT_THAT(h.app().events(), IsEmpty());
  h.app().reopen();
  h.settle();
  main = h.app().window_state("main");
  EXPECT_TRUE(main->visible);
  EXPECT_TRUE(main->focused);
}

TEST(WindowEvents, RevealMainWindowShowsRestoresAndFocuses) {
  testing::Harness h;
  ASSERT_TRUE(h.app().window("main")->minimize());
  h.app().request_close("main");
  EXPECT_EQ(h.invoke("reveal_main_window").json, "null");
  auto main = h.app().window_state("main");
  EXPECT_TRUE(main->visible);
  EXPECT_FALSE(main->minimized);
  EXPECT_TRUE(main->focused);
}

TEST(RunEvents, ASystemQuitIsHeldBackAndHandedToTheInterface) {
  testing::Harness h;
  h.app().request_exit();
  h.app().request_exit();
  h.settle();
  EXPECT_FALSE(h.app().exit_code());
  EXPECT_THAT(h.app().events(),
              ElementsAre(EmittedEvent{"", "quit-requested", "null"}, EmittedEvent{"", "quit-requested", "null"}));
  // Both windows hear it.
  EXPECT_EQ(h.app().window_state("quick-search")->received.size(), 2u);
}

TEST(RunEvents, QuitApplicationEndsWithZero) {
  testing::Harness h;
  auto r = h.invoke("quit_application");
  EXPECT_TRUE(r.resolved);
  EXPECT_EQ(h.app().wait(), 0);
  EXPECT_THAT(h.app().events(), IsEmpty());
}

TEST(RunEvents, ARestartGoesAhead) {
  testing::Harness h;
  h.app().restart();
  EXPECT_EQ(h.app().wait(), shell::restart_exit_code);
  EXPECT_TRUE(h.app().restart_requested());
}

TEST(QuickSearch, TheShortcutShowsItUnderThePointerAndHidesItAgain) {
  testing::Harness h;
  auto& app = h.app();
  app.set_monitors({{"left", {{0, 0}, {1920, 1080}}, {{0, 0}, {1920, 1040}}, 1},
                    {"right", {{1920, 0}, {2880, 1800}}, {{1920, 50}, {2880, 1750}}, 2}});
  app.set_cursor(2500, 400);
  // Setup has registered the default shortcut.
  app.press_shortcut(kShortcut);
  h.settle();
  auto quick = app.window_state("quick-search");
  EXPECT_TRUE(quick->visible);
  EXPECT_TRUE(quick->focused);
  EXPECT_EQ(quick->position, quick_search_position({{1920, 50}, {2880, 1750}}, quick->size));
  EXPECT_THAT(app.events(), ElementsAre(EmittedEvent{"", "quick-search-shown", "null"}));

  // A release does nothing; the next press hides it.
  app.release_shortcut_key(kShortcut);
  h.settle();
  EXPECT_TRUE(app.window_state("quick-search")->visible);
  app.clear_events();
  app.press_shortcut(kShortcut);
  h.settle();
  EXPECT_FALSE(app.window_state("quick-search")->visible);
  EXPECT_THAT(app.events(), ElementsAre(EmittedEvent{"quick-search", "quick-search-hidden", "null"}));
  EXPECT_THAT(app.window_state("main")->received, IsEmpty());
}

TEST(QuickSearch, ItHidesOnACloseAndOnALossOfFocusOnly) {
  testing::Harness h;
  auto& app = h.app();
  ASSERT_TRUE(toggle_quick_search(app));
  app.clear_events();
  app.set_focus("quick-search", true);
  EXPECT_TRUE(app.window_state("quick-search")->visible);
  EXPECT_THAT(app.events(), IsEmpty());

  app.set_focus("quick-search", false);
  h.settle();
  EXPECT_FALSE(app.window_state("quick-search")->visible);
  EXPECT_THAT(app.events(), ElementsAre(EmittedEvent{"quick-search", "quick-search-hidden", "null"}));

  ASSERT_TRUE(toggle_quick_search(app));
  app.clear_events();
  app.request_close("quick-search");
  h.settle();
  auto quick = app.window_state("quick-search");
  EXPECT_FALSE(quick->visible);
  EXPECT_FALSE(quick->destroyed);
  EXPECT_THAT(app.events(), ElementsAre(EmittedEvent{"quick-search", "quick-search-hidden", "null"}));
}

TEST(QuickSearch, AShownButUnfocusedWindowIsShownAgain) {
  testing::Harness h;
  auto& app = h.app();
  ASSERT_TRUE(app.window("quick-search")->show());
  ASSERT_TRUE(toggle_quick_search(app));
  EXPECT_TRUE(app.window_state("quick-search")->visible);
  EXPECT_THAT(app.events(), ElementsAre(EmittedEvent{"", "quick-search-shown", "null"}));
}

struct Placement {
  shell::Rect work_area;
  shell::PhysicalSize window;
  shell::PhysicalPosition expected;
};

class QuickSearchPlacement : public ::testing::TestWithParam<Placement> {};

TEST_P(QuickSearchPlacement, CentresAcrossAndAThirdDown) {
  const auto& p = GetParam();
  EXPECT_EQ(quick_search_position(p.work_area, p.window), p.expected);
}

INSTANTIATE_TEST_SUITE_P(QuickSearch, QuickSearchPlacement,
                         ::testing::Values(
                             // 2880 x 1750 at (0, 50), window 1800 x 1040: x 540, y 50 + 236.
                             Placement{{{0, 50}, {2880, 1750}}, {1800, 1040}, {540, 286}},
                             // Taller than the work area: its top on the work area's top edge.
                             Placement{{{0, 25}, {1440, 875}}, {900, 1000}, {270, 25}},
                             // Wider: it overhangs both sides by the same amount.
                             Placement{{{100, 0}, {800, 600}}, {900, 520}, {50, 26}},
                             // A monitor left of the primary one.
                             Placement{{{-1920, 0}, {1920, 1080}}, {900, 520}, {-1410, 186}}));

}  // namespace
}  // namespace raz::app
