/*
 * Runs whole applications without a display and checks what they record. A test adds its handlers
 * to the Harness builder, and start() turns builder and context into a HeadlessApp whose loop runs
 * on a thread of its own. The test thread then sends invocations, events, clicks and keys, and
 * reads back answers, window states and lists of calls. Handlers have to be added before start(),
 * which moves the builder away. Since handlers run on the loop's thread, tests wait through
 * futures, drain() or wait() before they read what asynchronous work wrote.
 */
#include "shell/headless/headless.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <unistd.h>

namespace raz::shell {
namespace {

using headless::DialogAnswer;
using headless::EmittedEvent;
using headless::HeadlessApp;
using headless::InvokeResult;
using testing::ElementsAre;

// Three windows cover the cases the tests need: a visible page of the application, a hidden and
// centred one, and a page of another origin.
Context test_context() {
  Context c;
  c.identity = {"RAZ Test", "1.0.1", "com.raz.test", "raz-test", "raz-test"};
  WindowConfig main;
  main.label = "main";
  main.title = "RAZ Test";
  main.url = "index.html";
  main.width = 1280;
  main.height = 850;
  WindowConfig quick;
  quick.label = "quick-search";
  quick.title = "Quick";
  quick.url = "index.html?quick-search";
  quick.width = 900;
  quick.height = 520;
  quick.visible = false;
  quick.center = true;
  WindowConfig foreign;
  foreign.label = "foreign";
  foreign.url = "https://example.com/page";
  c.windows = {main, quick, foreign};
  // The grants differ by window on purpose: version belongs to "main" alone, so "quick-search" is
  // refused. The command that does not exist is granted to every window, because without a grant
  // the refusal would hide the "not found" answer.
  c.grants = {{"plugin:window|is_visible", {"main", "quick-search"}},
              {"plugin:app|version", {"main"}},
              {"plugin:window|no_such_thing", {"*"}},
              {"plugin:event|emit", {"main"}},
              {"plugin:dialog|open", {"main"}}};
  return c;
}

// Builds and runs a headless application; ends it when the test ends.
struct Harness {
  Builder builder;
  Context context = test_context();
  std::unique_ptr<HeadlessApp> app;
  // The run-event callback appends on the loop's thread while tests read from theirs, so
  // run_events is used only under this lock.
  std::mutex mutex;
  std::vector<std::string> run_events;

  // Can be called once for each harness, as the builder and the context are moved from. Setup has
  // ended by the time it returns, and several tests read its effects without waiting.
  HeadlessApp& start() {
    auto built = headless::build(std::move(builder), std::move(context));
    app = std::move(*built);
    app->start([this](App&, RunEvent& e) {
      std::lock_guard lock(mutex);
      // The names are picked by the numeric value of the kind, so their order has to follow the
      // enumeration.
      static const char* names[] = {"ready", "exit-requested", "reopen", "exit"};
      std::string s = names[static_cast<int>(e.kind)];
      // A code is added to the name: an exit with 0 reads "exit:0", and a request without a code
      // stays "exit-requested".
      if (e.code) s += ":" + std::to_string(*e.code);
      run_events.push_back(s);
      // An exit that carries a code is let through even while hold_exit is set, so a test can
      // still end its loop with exit(0).
      if (e.kind == RunEvent::Kind::ExitRequested && !e.code && hold_exit) e.prevent_exit();
    });
    return *app;
  }
  std::vector<std::string> events() {
    std::lock_guard lock(mutex);
    return run_events;
  }
  // The callback uses the mutex, run_events and hold_exit, and the members declared after app are
  // destroyed before it. Waiting here makes sure the loop has ended by then. A test that has
  // already ended its loop comes through here as well.
  ~Harness() {
    if (app) {
      hold_exit = false;
      app->exit(0);
      app->wait();
    }
  }
  std::atomic<bool> hold_exit{false};
};

// --- managed state and assembly ---------------------------------------------------

struct Counter {
  int value = 7;
};
struct Later {
  std::string text;
};
// Left unregistered in the lookup test, where it has to give null, and registered twice in the
// death test.
struct Dup {};

TEST(ManagedState, LooksObjectsUpByType) {
  Harness h;
  h.builder.manage_new<Counter>();
  h.builder.setup([](App& app) -> Result<void> {
    // Setup can add state through the running application, not only through the builder, and both
    // are found the same way.
    app.manage_new<Later>(Later{"from setup"});
    return {};
  });
  HeadlessApp& app = h.start();
  app.drain();
  ASSERT_NE(app.state<Counter>(), nullptr);
  EXPECT_EQ(app.state<Counter>()->value, 7);
  ASSERT_NE(app.state<Later>(), nullptr);
  EXPECT_EQ(app.state<Later>()->text, "from setup");
  EXPECT_EQ(app.state<Dup>(), nullptr);
}

// The statement runs in a child process, so ending it does not end the test. The message is
// matched as a pattern against standard error, hence the escaped brackets around the anonymous
// namespace.
TEST(ManagedStateDeathTest, SecondRegistrationOfATypeStopsTheProgram) {
  EXPECT_EXIT(
      {
        Builder b;
        b.manage_new<Dup>();
        b.manage_new<Dup>();
      },
      testing::ExitedWithCode(101),
      "state for type 'raz::shell::\\(anonymous namespace\\)::Dup' is already being managed");
}

TEST(Assembly, RecordsEveryRegistrationInOrder) {
  Builder b;
  b.plugin_navigation("external-links", [](App&, Window&, const NavigationRequest&) { return true; })
      .plugin_dialog()
      .plugin_global_shortcut([](App&, const Accelerator&, ShortcutState) {})
      .plugin_updater()
      .manage_new<Counter>()
      .register_scheme("raz-media", [](App&, SchemeRequest, SchemeResponder) {})
      .manage_new<Later>()
      .setup([](App&) -> Result<void> { return {}; })
      .on_window_event([](Window&, WindowEvent&) {})
      .invoke_handler([](App&, Invocation) { return false; });
  // The list keeps the order of the calls across all kinds of step. State is listed under its full
  // type name, and plug-ins under the name they were given.
  EXPECT_THAT(b.steps(),
              ElementsAre("plugin:external-links", "plugin:dialog", "plugin:global-shortcut", "plugin:updater",
                          "state:raz::shell::(anonymous namespace)::Counter", "scheme:raz-media",
                          "state:raz::shell::(anonymous namespace)::Later", "setup", "window-event", "invoke-handler"));
  // The steps are read first, because the builder is moved away here.
  auto app = std::move(*headless::build(std::move(b), test_context()));
  EXPECT_THAT(app->plugins(), ElementsAre("external-links", "dialog", "global-shortcut", "updater"));
}

// --- invocations ---------------------------------------------------------------------

struct InvokeCase {
  std::string window;
  std::string command;
  Payload payload;
  // A rejection is JSON as well, so the expected message carries its own quotes, as in "\"nope\"".
  InvokeResult expected;
};

TEST(Invocation, IsAnsweredOnceWhateverTheCommandDoes) {
  Harness h;
  // The handler adds threads on the loop's thread; the test joins them only after all answers have
  // arrived, when nothing adds to the list any more.
  std::vector<std::thread> helpers;
  h.builder.invoke_handler([&](App&, Invocation inv) {
    if (inv.command == "echo") {
      inv.answer.resolve(inv.payload.json_text());
    } else if (inv.command == "fail") {
      inv.answer.reject_message("nope");
    } else if (inv.command == "drop") {
      // handled, but the answer is lost
    } else if (inv.command == "later") {
      // The answer can be moved out of the invocation and resolved from any thread after the
      // handler has returned.
      helpers.emplace_back([answer = std::move(inv.answer)]() mutable { answer.resolve("42"); });
    } else if (inv.command == "bytes") {
      inv.answer.resolve(inv.payload.is_bytes() ? std::to_string(inv.payload.bytes().size()) : "null");
    } else if (inv.command == "who") {
      inv.answer.resolve(json_string(inv.window));
    } else {
      // Declining is what brings the "not found" rejection; the handler itself gives no answer.
      return false;
    }
    return true;
  });
  HeadlessApp& app = h.start();
  // The rows show which refusal wins. An unknown window or a foreign page is turned away before
  // "echo" reaches the handler, and a missing grant is reported before anything about the command.
  // is_visible asks about the calling window unless a label is given: "quick-search" is hidden and
  // gets false for itself, but true for "main".
  const std::vector<InvokeCase> cases = {
      {"main", "echo", Payload::json(R"({"a":1})"), {true, R"({"a":1})"}},
      {"main", "fail", Payload::json("{}"), {false, "\"nope\""}},
      {"main", "List_Roots", Payload::json("{}"), {false, "\"Command List_Roots not found\""}},
      {"main", "drop", Payload::json("{}"), {false, "\"command drop ended without an answer\""}},
      {"main", "later", Payload::json("{}"), {true, "42"}},
      {"main", "bytes", Payload::bytes({1, 2, 3}), {true, "3"}},
      {"quick-search", "who", Payload::json("{}"), {true, "\"quick-search\""}},
      {"main", "plugin:window|is_visible", Payload::json("{}"), {true, "true"}},
      {"quick-search", "plugin:window|is_visible", Payload::json("{}"), {true, "false"}},
      {"quick-search", "plugin:window|is_visible", Payload::json(R"({"label":"main"})"), {true, "true"}},
      {"main", "plugin:app|version", Payload::json("{}"), {true, "\"1.0.1\""}},
      {"quick-search",
       "plugin:app|version",
       Payload::json("{}"),
       {false, "\"Command plugin:app|version not allowed by ACL\""}},
      {"main",
       "plugin:window|set_size",
       Payload::json("{}"),
       {false, "\"Command plugin:window|set_size not allowed by ACL\""}},
      {"main",
       "plugin:window|no_such_thing",
       Payload::json("{}"),
       {false, "\"Command plugin:window|no_such_thing not found\""}},
      {"foreign", "echo", Payload::json("{}"), {false, "\"the page in window foreign cannot invoke commands\""}},
      {"nowhere", "echo", Payload::json("{}"), {false, "\"no window nowhere\""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.window + " " + c.command);
    EXPECT_EQ(app.invoke_and_wait(c.window, c.command, c.payload), c.expected);
  }
  // A thread that is still joinable when its object is destroyed ends the program.
  for (auto& t : helpers) t.join();
}

TEST(Invocation, AnswersMayComeInAnotherOrder) {
  Harness h;
  std::vector<Answer> held;
  h.builder.invoke_handler([&](App&, Invocation inv) {
    held.push_back(std::move(inv.answer));
    // The first call stays open until the second arrives, and then the second is answered first.
    // Each caller still has to get its own value.
    if (held.size() == 2) {
      held[1].resolve("2");
      held[0].resolve("1");
    }
    return true;
  });
  HeadlessApp& app = h.start();
  // Sent without waiting: the handler answers nothing until both calls are in, so waiting for the
  // first here would block for good.
  auto first = app.invoke("main", "slow");
  auto second = app.invoke("main", "fast");
  EXPECT_EQ(second.get().json, "2");
  EXPECT_EQ(first.get().json, "1");
}

// --- events --------------------------------------------------------------------------

TEST(Events, ReachEveryWindowOrJustOne) {
  Harness h;
  HeadlessApp& app = h.start();
  ASSERT_TRUE(app.emit("data-changed", "null"));
  ASSERT_TRUE(app.emit_to("quick-search", "quick-search-hidden", "null"));
  ASSERT_TRUE(app.window("main")->emit("app-error", "\"boom\""));
  // A page may emit to all windows when granted.
  EXPECT_EQ(app.invoke_and_wait("main", "plugin:event|emit", Payload::json(R"({"event":"x","payload":{"a":1}})")),
            (InvokeResult{true, "null"}));
  // An emission is listed once, with an empty target when it goes to all windows. What each window
  // got is kept apart, in its own received list.
  EXPECT_THAT(
      app.events(),
      ElementsAre(EmittedEvent{"", "data-changed", "null"}, EmittedEvent{"quick-search", "quick-search-hidden", "null"},
                  EmittedEvent{"main", "app-error", "\"boom\""}, EmittedEvent{"", "x", R"({"a":1})"}));
  // The event sent to "quick-search" alone is absent here, and the order is that of the emissions.
  EXPECT_THAT(app.window_state("main")->received,
              ElementsAre(EmittedEvent{"", "data-changed", "null"}, EmittedEvent{"main", "app-error", "\"boom\""},
                          EmittedEvent{"", "x", R"({"a":1})"}));
  EXPECT_THAT(
      app.window_state("quick-search")->received,
      ElementsAre(EmittedEvent{"", "data-changed", "null"}, EmittedEvent{"quick-search", "quick-search-hidden", "null"},
                  EmittedEvent{"", "x", R"({"a":1})"}));
  // A page of another origin receives nothing.
  EXPECT_TRUE(app.window_state("foreign")->received.empty());
}

// --- schemes -------------------------------------------------------------------------

class Chunks final : public BodyStream {
 public:
  explicit Chunks(size_t total) : left_(total) {}
  // Gives at most 1000 bytes a call, so a reader has to call again until it gets 0. A body of 2500
  // comes as 1000, 1000, 500 and then 0.
  Result<std::size_t> read(std::span<std::uint8_t> buffer) override {
    size_t n = std::min({left_, buffer.size(), size_t(1000)});
    // The letter depends on the position in the whole body, so the pattern runs on across calls:
    // the second piece starts at 1000 % 26 = 12, the letter m.
    for (size_t i = 0; i < n; ++i) buffer[i] = static_cast<std::uint8_t>('a' + (sent_ + i) % 26);
    left_ -= n;
    sent_ += n;
    return n;
  }

 private:
  size_t left_;
  size_t sent_ = 0;
};

TEST(Schemes, HandlersAnswerByUrlNowOrLater) {
  Harness h;
  std::vector<std::thread> helpers;
  // Written on the loop's thread and read only after the future has delivered the page, so the two
  // do not overlap.
  SchemeRequest seen;
  h.builder.register_scheme("raz", [&](App&, SchemeRequest req, SchemeResponder r) {
    seen = req;
    SchemeResponse res;
    res.headers = {{"Content-Type", "text/html"}, {"Content-Security-Policy", "default-src 'self'"}};
    res.body = Bytes{'<', 'p', '>'};
    r.respond(std::move(res));
  });
  h.builder.register_scheme("raz-media", [&](App&, SchemeRequest req, SchemeResponder r) {
    // The handler returns before there is an answer. The request is copied and the responder
    // moved, because the thread outlives the handler's arguments.
    helpers.emplace_back([req, r = std::move(r)]() mutable {
      SchemeResponse res;
      // Header names are compared without regard to case: the request says "Range". Only the
      // status depends on it; the body is the full 2500 bytes either way.
      res.status = find_header(req.headers, "range") ? 206 : 200;
      res.body = std::make_unique<Chunks>(2500);
      res.stream_length = 2500;
      r.respond(std::move(res));
    });
  });
  // The responder is destroyed unused when this handler returns, which has to fail the request
  // instead of leaving the caller waiting.
  h.builder.register_scheme("lost", [](App&, SchemeRequest, SchemeResponder) {});
  HeadlessApp& app = h.start();

  auto page = app.fetch("raz://localhost/index.html", "GET", {{"Accept", "text/html"}}, "main").get();
  EXPECT_FALSE(page.failed);
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.body_text(), "<p>");
  EXPECT_EQ(find_header(page.headers, "content-security-policy"), "default-src 'self'");
  EXPECT_EQ(seen.method, "GET");
  EXPECT_EQ(seen.url, "raz://localhost/index.html");
  EXPECT_EQ(seen.window, "main");
  EXPECT_EQ(find_header(seen.headers, "ACCEPT"), "text/html");

  auto media = app.fetch("raz-media://localhost/1", "GET", {{"Range", "bytes=0-"}}).get();
  EXPECT_EQ(media.status, 206);
  ASSERT_EQ(media.body.size(), 2500u);
  EXPECT_EQ(media.body_text().substr(0, 3), "abc");

  auto lost = app.fetch("lost://x/y").get();
  EXPECT_TRUE(lost.failed);
  EXPECT_EQ(lost.error, "the scheme handler dropped the request");
  // A scheme without a handler fails as well, but with a message of its own, so the two causes can
  // be told apart.
  auto none = app.fetch("nope://x/").get();
  EXPECT_TRUE(none.failed);
  EXPECT_EQ(none.error, "no handler for the scheme nope");
  for (auto& t : helpers) t.join();
}

// --- navigation ----------------------------------------------------------------------

TEST(Navigation, EveryFilterMustAllow) {
  Harness h;
  std::vector<std::string> asked;
  // This filter notes every address it is asked about, which shows that the first page of each
  // window passes through the filters too.
  h.builder.plugin_navigation("links", [&](App&, Window& w, const NavigationRequest& r) {
    asked.push_back(w.label() + " " + r.url);
    return r.parts.scheme == "raz" || (r.parts.scheme == "about" && r.parts.path == "blank");
  });
  h.builder.plugin_navigation("no-quick-search-pages", [](App&, Window&, const NavigationRequest& r) {
    return r.parts.path != "/forbidden.html";
  });
  HeadlessApp& app = h.start();
  // The first pages were asked for; the foreign one was refused.
  EXPECT_THAT(asked,
              ElementsAre("main raz://localhost/index.html", "quick-search raz://localhost/index.html?quick-search",
                          "foreign https://example.com/page"));
  // The refused first page leaves the window in place with an empty document; the window itself is
  // not removed.
  EXPECT_EQ(app.window_state("foreign")->url, "about:blank");
  EXPECT_FALSE(app.navigate("main", "https://elsewhere.example/"));
  EXPECT_EQ(app.window_state("main")->url, "raz://localhost/index.html");
  // The first filter allows this address and the second refuses it, so one refusal is enough. The
  // window keeps the page it had.
  EXPECT_FALSE(app.navigate("main", "raz://localhost/forbidden.html"));
  EXPECT_TRUE(app.navigate("main", "raz://localhost/other.html"));
  EXPECT_EQ(app.window_state("main")->url, "raz://localhost/other.html");
  // With false as the third argument the filters are still asked and their answer returned, but
  // the window's own address does not change.
  EXPECT_TRUE(app.navigate("main", "about:blank", false));
  EXPECT_EQ(app.window_state("main")->url, "raz://localhost/other.html");
}

// --- tray ----------------------------------------------------------------------------

TEST(Tray, MenuClicksReachTheHandler) {
  Harness h;
  std::vector<std::string> clicked;
  h.builder.setup([&](App& app) -> Result<void> {
    TrayConfig t;
    t.id = "main";
    t.tooltip = "RAZ Zodu";
    t.menu = {{"raz-quick-search", "快捷搜索"}, {"raz-open", "打开 RAZ Zodu"}, {"raz-quit", "退出"}};
    t.on_menu = [&](App& a, const std::string& id) {
      EXPECT_TRUE(a.on_main_thread());
      clicked.push_back(id);
    };
    return app.create_tray(std::move(t));
  });
  HeadlessApp& app = h.start();
  app.click_tray_item("main", "raz-open");
  // An unknown item and an unknown tray are both ignored: neither reaches the handler nor fails.
  app.click_tray_item("main", "no-such-item");
  app.click_tray_item("other", "raz-open");
  // Only the menu is replaced. The handler given when the tray was made still gets the next click,
  // as "raz-quit" shows.
  ASSERT_TRUE(app.set_tray_menu(
      "main", {{"raz-quick-search", "Quick Search"}, {"raz-open", "Open RAZ Zodu"}, {"raz-quit", "Quit RAZ Zodu"}}));
  app.click_tray_item("main", "raz-quit");
  EXPECT_THAT(clicked, ElementsAre("raz-open", "raz-quit"));
  auto tray = app.tray("main");
  ASSERT_TRUE(tray);
  // Stops the test here if the size is wrong, since the next line reads the second entry.
  ASSERT_EQ(tray->menu.size(), 3u);
  EXPECT_EQ(tray->menu[1].label, "Open RAZ Zodu");
  EXPECT_TRUE(app.has_tray("main"));
  TrayConfig again;
  again.id = "main";
  // Ids are unique: a second tray with the same id is refused and does not replace the first.
  EXPECT_EQ(app.create_tray(std::move(again)).error().to_string(), "a tray icon with the id main exists already");
  EXPECT_EQ(app.set_tray_menu("none", {}).error().to_string(), "no tray icon with the id none");
}

// --- shortcuts -----------------------------------------------------------------------

TEST(Shortcuts, RegisterPressAndUnregister) {
  Harness h;
  std::vector<std::string> presses;
  h.builder.plugin_global_shortcut([&](App& app, const Accelerator& a, ShortcutState s) {
    EXPECT_TRUE(app.on_main_thread());
    presses.push_back((s == ShortcutState::Pressed ? "down " : "up ") + a.to_string());
  });
  HeadlessApp& app = h.start();
  ASSERT_TRUE(app.register_shortcut("CommandOrControl+Shift+Space"));
  // CommandOrControl stands for Control here, and the grab is listed in that resolved form.
  EXPECT_THAT(app.grabbed_shortcuts(), ElementsAre("Control+Shift+Space"));
  EXPECT_TRUE(app.is_shortcut_registered("ctrl+shift+space"));
  // Duplicates are found by the parsed keys, not by the spelling. The message repeats the text as
  // given, while the system's refusal further down names the parsed form, Alt+KeyK.
  EXPECT_EQ(app.register_shortcut("cmdorctrl+shift+space").error().to_string(),
            "the shortcut cmdorctrl+shift+space is already registered");
  EXPECT_EQ(app.register_shortcut("Ctrl+Nope").error().to_string(),
            "unknown key \"Nope\" in the shortcut \"Ctrl+Nope\"");

  // Press and release are separate calls, and each reaches the handler once with its own state.
  app.press_shortcut("CommandOrControl+Shift+Space");
  app.release_shortcut_key("CommandOrControl+Shift+Space");
  app.press_shortcut("Alt+F4");  // not registered: nothing
  EXPECT_THAT(presses, ElementsAre("down Control+Shift+Space", "up Control+Shift+Space"));

  ASSERT_TRUE(app.unregister_shortcut("Control+Shift+Space"));
  EXPECT_TRUE(app.grabbed_shortcuts().empty());
  EXPECT_EQ(app.unregister_shortcut("Control+Shift+Space").error().to_string(),
            "the shortcut Control+Shift+Space is not registered");

  app.refuse_shortcuts(true);
  EXPECT_EQ(app.register_shortcut("Alt+K").error().to_string(), "the system refused the shortcut Alt+KeyK");
  // A grab the system refused must leave no entry behind, or a later attempt would be taken for a
  // duplicate.
  EXPECT_FALSE(app.is_shortcut_registered("Alt+K"));
}

TEST(Shortcuts, NeedThePlugin) {
  Harness h;
  HeadlessApp& app = h.start();
  // The harness adds no plug-ins by itself, so registering fails before the system is asked.
  EXPECT_EQ(app.register_shortcut("Alt+K").error().to_string(), "the global-shortcut plug-in is not registered");
}

// --- dialogs -------------------------------------------------------------------------

TEST(Dialogs, AreAnsweredByTheTest) {
  Harness h;
  HeadlessApp& app = h.start();

  // Blocking calls from a worker thread, answered in order.
  app.answer_next_dialog(DialogAnswer{true, {}});
  // The three calls block, so they run on a worker while the test thread stays free to supply the
  // answers.
  std::thread worker([&] {
    MessageDialog m;
    m.title = "应用数据目录不可用";
    m.kind = MessageKind::Warning;
    m.ok_label = "选择数据目录";
    m.cancel_label = "退出";
    auto accepted = app.message_blocking(m);
    ASSERT_TRUE(accepted);
    EXPECT_TRUE(*accepted);
    FileDialog choose;
    choose.title = "选择数据目录";
    auto folder = app.pick_folder_blocking(choose);
    ASSERT_TRUE(folder);
    EXPECT_EQ(*folder, std::optional<std::filesystem::path>("/data/raz"));
    FileDialog save;
    save.file_name = "raz.razconfig";
    auto saved = app.save_file_blocking(save);
    ASSERT_TRUE(saved);
    // A dialog closed without a choice is a success without a path, and not an error.
    EXPECT_FALSE(saved->has_value());
  });
  while (app.dialogs().size() < 2) std::this_thread::yield();
  // The folder dialog is open by now, so the answer goes to it. Only the first path is used,
  // because this dialog gives a single folder.
  app.answer_next_dialog(DialogAnswer{false, {"/data/raz", "/ignored"}});
  while (app.dialogs().size() < 3) std::this_thread::yield();
  // An answer without acceptance or paths stands for closing the dialog.
  app.answer_next_dialog(DialogAnswer{});
  worker.join();

  auto shown = app.dialogs();
  ASSERT_EQ(shown.size(), 3u);
  EXPECT_EQ(shown[0].kind, headless::DialogRecord::Kind::Message);
  EXPECT_EQ(shown[0].message.ok_label, "选择数据目录");
  EXPECT_EQ(shown[1].kind, headless::DialogRecord::Kind::Folder);
  EXPECT_EQ(shown[1].file.title, "选择数据目录");
  EXPECT_EQ(shown[2].kind, headless::DialogRecord::Kind::SaveFile);
  EXPECT_EQ(shown[2].file.file_name, "raz.razconfig");

  // The asynchronous form answers on a thread other than the main thread.
  std::promise<bool> off_main;
  // The call returns at once and the dialog is answered on the next line; the promise holds the
  // test until the callback has run.
  app.show_message(MessageDialog(), [&](bool) { off_main.set_value(!app.on_main_thread()); });
  app.answer_next_dialog(DialogAnswer{false, {}});
  EXPECT_TRUE(off_main.get_future().get());

  // Waiting for a dialog on the main thread would stall the loop.
  auto refused = app.call_on_main([&] { return app.message_blocking(MessageDialog{}); });
  EXPECT_EQ(refused.error().to_string(), "a dialog cannot be awaited on the main thread");
}

#ifdef RAZ_TEST_SEAMS
// End-to-end tests answer the page's chooser from a file: the page gets
// what the system's chooser would give, and what it asked for is left
// beside the file.
TEST(Dialogs, TestBuildsAnswerThePagesChooserFromAFile) {
  namespace fs = std::filesystem;
  // The name carries the process id, so test processes running side by side do not read each
  // other's answers.
  fs::path folder = fs::temp_directory_path() / ("raz-chooser-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  fs::path answers = folder / "chosen";
  ::setenv("RAZ_TEST_OPEN_DIALOG_ANSWER", answers.c_str(), 1);
  Harness h;
  h.builder.plugin_dialog();
  HeadlessApp& app = h.start();
  // The first text is the answer file, one path to a line; options is what the page asks for, and
  // expected is the JSON it gets back.
  struct Case {
    std::string chosen, options, expected;
  };
  // "multiple" decides the form of the answer: true gives an array even for one path, false gives
  // a single string and drops further lines. An empty file gives null.
  const Case cases[] = {
      {"/a/one\n", R"({"directory":true,"multiple":false})", R"("/a/one")"},
      {"/a/one\n/b/two\n", R"({"multiple":true,"filters":[{"name":"Images","extensions":["png"]}]})",
       R"(["/a/one","/b/two"])"},
      {"/a/one\n/b/two\n", R"({"multiple":false})", R"("/a/one")"},
      {"/a/one\n", R"({"multiple":true})", R"(["/a/one"])"},
      {"", R"({"directory":true})", "null"},  // the chooser was closed
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.chosen + c.options);
    // The stream is a temporary and closes at the end of the statement, so the text is on disk
    // before the command reads it.
    std::ofstream(answers, std::ios::trunc) << c.chosen;
    EXPECT_EQ(app.invoke_and_wait("main", "plugin:dialog|open", Payload::json(R"({"options":)" + c.options + "}")),
              (InvokeResult{true, c.expected}));
    // The options have to be left word for word as the page sent them, so the comparison is on the
    // raw text.
    std::ifstream asked(folder / "chosen.asked");
    std::stringstream text;
    text << asked.rdbuf();
    EXPECT_EQ(text.str(), c.options);
  }
  // The system's chooser was never shown.
  EXPECT_TRUE(app.dialogs().empty());
  ::unsetenv("RAZ_TEST_OPEN_DIALOG_ANSWER");
  fs::remove_all(folder);
}
#endif

// --- the main thread -----------------------------------------------------------------

TEST(MainThread, WorkIsCarriedToTheLoop) {
  Harness h;
  HeadlessApp& app = h.start();
  EXPECT_FALSE(app.on_main_thread());
  // Runs the function on the loop's thread, waits for it and hands back its result.
  auto r = app.call_on_main([&]() -> Result<bool> { return app.on_main_thread(); });
  ASSERT_TRUE(r);
  EXPECT_TRUE(*r);

  // post() only says whether the work was accepted, so the outcome has to come back through a
  // promise.
  std::promise<bool> ran;
  ASSERT_TRUE(app.post([&] { ran.set_value(app.on_main_thread()); }));
  EXPECT_TRUE(ran.get_future().get());

  // From another thread as well, waiting for the result.
  std::thread([&] {
    // Window calls may come from any thread; this one needs the loop and waits for its answer.
    auto size = app.window("main")->outer_size();
    ASSERT_TRUE(size);
    EXPECT_EQ(*size, (PhysicalSize{1280, 850}));
  }).join();

  app.exit(5);
  EXPECT_EQ(app.wait(), 5);
  // Once the loop has ended, work is turned down and not queued: post() gives false, and calls
  // that return a result give an error. The window can still be looked up, but it no longer acts.
  EXPECT_FALSE(app.post([] {}));
  EXPECT_EQ(app.call_on_main([]() -> Result<int> { return 1; }).error().to_string(), "the event loop has ended");
  EXPECT_EQ(app.window("main")->show().error().to_string(), "the event loop has ended");
}

// --- run events ----------------------------------------------------------------------

TEST(RunEvents, ExitRequestsCanBeHeldBack) {
  Harness h;
  // Set before the loop starts, so that even an early request would be held back.
  h.hold_exit = true;
  HeadlessApp& app = h.start();
  app.request_exit();  // held back by the handler
  app.reopen();
  // Both calls above have to be handled before the exit code is looked at, or its absence would
  // prove nothing.
  app.drain();
  EXPECT_FALSE(app.exit_code());
  app.exit(0);
  EXPECT_EQ(app.wait(), 0);
  // exit(0) raises an exit request as well, but one with a code, which the harness lets through.
  EXPECT_THAT(h.events(), ElementsAre("ready", "exit-requested", "reopen", "exit-requested:0", "exit:0"));
}

TEST(RunEvents, RestartEndsWithTheRestartCode) {
  Harness h;
  HeadlessApp& app = h.start();
  app.restart();
  EXPECT_EQ(app.wait(), restart_exit_code);
  EXPECT_TRUE(app.restart_requested());
}

TEST(RunEvents, AFailedSetupEndsTheLoop) {
  Harness h;
  h.builder.setup([](App&) -> Result<void> { return base::fail("无法启动"); });
  // Capturing begins before start(), because setup runs and fails inside it.
  testing::internal::CaptureStderr();
  HeadlessApp& app = h.start();
  EXPECT_EQ(app.wait(), 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Failed to setup app: 无法启动\n");
  // Neither "ready" nor an exit request is seen: a failed setup goes straight to the end with code
  // 1.
  EXPECT_THAT(h.events(), ElementsAre("exit:1"));
}

TEST(RunEvents, WorkAfterTheFirstPageWaitsForItThenRunsAtOnce) {
  // Work asked for during setup waits until the first page is there (here:
  // once setup has ended); asked for later, it runs at once.
  Harness h;
  std::vector<std::string> order;
  h.builder.setup([&](App& app) -> Result<void> {
    app.after_first_page([&] { order.push_back("after first page"); });
    order.push_back("setup ends");
    return {};
  });
  HeadlessApp& app = h.start();
  EXPECT_THAT(order, ElementsAre("setup ends", "after first page"));
  app.after_first_page([&] { order.push_back("asked later"); });
  // Read without waiting: the call on the line above has run the work before it returned.
  EXPECT_THAT(order, ElementsAre("setup ends", "after first page", "asked later"));
  app.exit(0);
  EXPECT_EQ(app.wait(), 0);
}

// --- windows -------------------------------------------------------------------------

TEST(Windows, ClosingCanBeTurnedIntoHiding) {
  Harness h;
  std::vector<std::string> seen;
  h.builder.on_window_event([&](Window& w, WindowEvent& e) {
    // The names follow the order of the enumeration, as the kind's number is used as the index.
    static const char* names[] = {"close", "focus", "blur", "move", "resize", "destroyed"};
    seen.push_back(w.label() + " " + names[static_cast<int>(e.kind)]);
    // Preventing the close keeps the window alive, and hide() can be called from within its own
    // handler. "quick-search" is not held back, so its close goes on to "destroyed".
    if (e.kind == WindowEvent::Kind::CloseRequested && w.label() == "main") {
      e.prevent_close();
      EXPECT_TRUE(w.hide());
    }
  });
  HeadlessApp& app = h.start();
  // The main window starts with the focus, which is why hiding it brings the "main blur" in the
  // list below.
  EXPECT_TRUE(app.window_state("main")->focused);

  app.request_close("main");
  ASSERT_NE(app.window("main"), nullptr);
  EXPECT_FALSE(app.window_state("main")->visible);

  // Showing a hidden window raises no event in the list; only focus() adds one.
  ASSERT_TRUE(app.window("quick-search")->show());
  ASSERT_TRUE(app.window("quick-search")->focus());
  app.set_focus("quick-search", false);
  app.request_close("quick-search");
  // A destroyed window is no longer found by its label, but the record of its state stays
  // readable.
  EXPECT_EQ(app.window("quick-search"), nullptr);
  EXPECT_TRUE(app.window_state("quick-search")->destroyed);
  EXPECT_THAT(seen, ElementsAre("main close", "main blur", "quick-search focus", "quick-search blur",
                                "quick-search close", "quick-search destroyed"));
}

TEST(Windows, PlacementUsesPhysicalPixelsAndWorkAreas) {
  Harness h;
  HeadlessApp& app = h.start();
  // The expected position follows from the size of 900 by 520 on an area of 1920 by 1080: (1920 -
  // 900) / 2 = 510 and (1080 - 520) / 2 = 280.
  Window* quick = app.window("quick-search");
  ASSERT_NE(quick, nullptr);
  // Centred on the work area of the first monitor when created.
  EXPECT_EQ(*quick->outer_position(), (PhysicalPosition{510, 280}));

  // The two monitors lie side by side: the left one covers x from 0 up to 1920, where the right
  // one begins. Each work area leaves out a strip at the top, 1080 - 32 = 1048 and 1800 - 50 =
  // 1750.
  Monitor left{"left", {{0, 0}, {1920, 1080}}, {{0, 32}, {1920, 1048}}, 1};
  Monitor right{"right", {{1920, 0}, {2880, 1800}}, {{1920, 50}, {2880, 1750}}, 2};
  app.set_monitors({left, right});
  // At x 2500.5 the pointer lies between 1920 and 4800, so the right monitor has to be found.
  app.set_cursor(2500.5, 100);
  auto cursor = quick->cursor_position();
  ASSERT_TRUE(cursor);
  auto monitor = quick->monitor_from_point(cursor->x, cursor->y);
  ASSERT_TRUE(monitor && monitor->has_value());
  EXPECT_EQ((*monitor)->name, "right");
  EXPECT_EQ((*monitor)->work_area, (Rect{{1920, 50}, {2880, 1750}}));
  // A point outside every monitor is a success without a value, not an error.
  EXPECT_FALSE(quick->monitor_from_point(-5, -5)->has_value());

  // The position is taken in physical pixels and comes back unchanged, although the monitor there
  // has a scale of 2.
  ASSERT_TRUE(quick->set_position({2460, 286}));
  EXPECT_EQ(*quick->outer_position(), (PhysicalPosition{2460, 286}));
  EXPECT_EQ(*quick->title(), "Quick");
}

}  // namespace
}  // namespace raz::shell
