// The application's assembly: registrations in their fixed order, the
// context built on a thread of its own, the windows and managed state the
// shell ends up with.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pthread.h>

#include <thread>

#include "src/app_run.h"
#include "src/app_state.h"
#include "src/context/app_context.h"
#include "src/share/shares.h"
#include "src/testing/harness.h"
#include "src/tools/media_preview/media_preview.h"
#include "src/tools/note_import/imports.h"
#include "src/updates/update_session.h"

namespace raz::app {
namespace {

using ::testing::ElementsAre;

TEST(Assembly, RegistersEverythingInTheFixedOrder) {
  shell::Builder builder = assemble_application();
  serve_interface(builder, embedded_interface());
  // ElementsAre compares order and count, so a step added, dropped or moved fails here. The steps
  // are read from the builder itself, and no application is built.
  EXPECT_THAT(builder.steps(),
              ElementsAre("plugin:external-links", "plugin:dialog", "plugin:global-shortcut", "plugin:updater",
                          "state:raz::app::UpdateSession", "state:raz::app::Previews", "scheme:raz-media",
                          "state:raz::app::Imports", "state:raz::app::Shares", "setup", "window-event",
                          "invoke-handler", "scheme:raz"));
}

TEST(Assembly, TheContextThreadHasAnEightMebibyteStack) {
  std::size_t stack = 0;
  std::thread::id id;
  // The lambda writes to locals of this test by reference, and they are read straight after the
  // call, so the call must not return before the thread has finished.
  auto ran = run_on_own_thread(kContextStackSize, [&] {
    pthread_attr_t attr;
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
    id = std::this_thread::get_id();
  });
  ASSERT_TRUE(ran);
  // 8 * 1024 * 1024 = 8388608. This pins the constant, and the next check pins what the thread
  // really got, so a changed constant and an ignored request show up apart.
  EXPECT_EQ(kContextStackSize, 8388608u);
  EXPECT_EQ(stack, kContextStackSize);
  EXPECT_NE(id, std::this_thread::get_id());
}

TEST(Assembly, TheShellStartsWithBothWindowsAndTheStartupState) {
  testing::Harness h;
  auto& app = h.app();
  EXPECT_THAT(app.plugins(), ElementsAre("external-links", "dialog", "global-shortcut", "updater"));
  auto main = app.window_state("main");
  auto quick = app.window_state("quick-search");
  // Stops the test here if either window is missing, since both results are dereferenced below.
  ASSERT_TRUE(main && quick);
  EXPECT_TRUE(main->visible);
  EXPECT_FALSE(quick->visible);
  EXPECT_EQ(main->title, "RAZ Zodu");
  EXPECT_EQ(quick->title, "RAZ Zodu \u2014 Quick Search");
  EXPECT_EQ(main->url, "raz://localhost/index.html");
  // Both windows load the same page; the query alone tells it which one it is in.
  EXPECT_EQ(quick->url, "raz://localhost/index.html?quick-search");
  EXPECT_TRUE(app.state<UpdateSession>());
  EXPECT_TRUE(app.state<Previews>());
  EXPECT_TRUE(app.state<Imports>());
  EXPECT_TRUE(app.state<Shares>());
  // AppState comes with setup, once the data directory is known.
  EXPECT_TRUE(app.state<AppState>());
  EXPECT_EQ(app.context().identity.version, "1.0.1");
}

TEST(Assembly, MediaRequestsAreAnsweredFromTasksOfTheirOwn) {
  testing::Harness h;
  // Both requests are made before either answer is awaited.
  auto a = h.app().fetch("raz-media://localhost/one");
  auto b = h.app().fetch("raz-media://localhost/two");
  auto ra = a.get();
  auto rb = b.get();
  // An unknown path is still an answer: the request itself succeeds and carries status 404.
  EXPECT_FALSE(ra.failed);
  EXPECT_EQ(ra.status, 404);
  EXPECT_EQ(rb.status, 404);
}

TEST(Assembly, AnApplicationThatCannotBeBuiltEndsWith101) {
  ::testing::internal::CaptureStderr();
  // A build step that only fails stands in for the shell, so no loop ever starts and the exit code
  // comes from the error path alone.
  int code = app_run([](shell::Builder, shell::Context) -> base::Result<std::unique_ptr<shell::App>> {
    return base::fail("cannot open a display");
  });
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(code, 101);
  EXPECT_EQ(err, "无法启动 RAZ Zodu: cannot open a display\n");
}

TEST(Assembly, AContextWithoutAUsableIconIsADefectOfTheBuild) {
  AssetTable empty;
  auto context = build_context_on_own_thread(empty);
  ASSERT_FALSE(context);
  EXPECT_EQ(context.error().to_string(), "the embedded page icon has no usable pixels (0x0, 0 bytes)");
}

TEST(Assembly, TheApplicationRunsUntilItsLoopEnds) {
  std::thread::id loop;
  int code = app_run([&](shell::Builder builder, shell::Context context) -> base::Result<std::unique_ptr<shell::App>> {
    auto app = RAZ_TRY(shell::headless::build(std::move(builder), std::move(context)));
    // The lambda holds a reference to the application object, not to the local pointer: the return
    // below moves the pointer away, while the object stays at its address.
    app->post([&app = *app, &loop] {
      loop = std::this_thread::get_id();
      // Ends the loop, and its code becomes the result of app_run: 7 here.
      app.exit(7);
    });
    return std::unique_ptr<shell::App>(std::move(app));
  });
  EXPECT_EQ(code, 7);
  // The posted task ran on the thread that called app_run, so the loop gets no thread of its own.
  EXPECT_EQ(loop, std::this_thread::get_id());
}

}  // namespace
}  // namespace raz::app
