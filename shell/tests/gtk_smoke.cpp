// The GTK backend end to end, on a real (virtual) display: a window whose
// page comes from the private application scheme with a Content-Security-
// Policy header invokes commands and gets their answers, receives an event
// emitted by native code, cannot run its inline script or eval, and has its
// navigation to a foreign site denied; a window showing a page of another
// origin, and a frame of another origin inside the application's page,
// cannot reach the command channel. Monitors, the pointer and the clipboard
// are used from another thread. With xdotool on the path the global shortcut
// is pressed as well.
//
// Run it through tests/run_gtk_smoke.sh (own session bus, Xvfb). Options:
//   --linger SECONDS  keep the windows open after the checks (screenshots)
//   --verbose         print every step
#include <fmt/format.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "protocol/json/document.h"
#include "shell/gtk/gtk_shell.h"
#include "shell/shell.h"

namespace shell = raz::shell;
namespace json = raz::protocol::json;

namespace {

// Inline script and eval are blocked because script-src lists neither 'unsafe-inline' nor
// 'unsafe-eval'. Styles do allow inline text, which the page's style element needs. frame-src has
// to name other:, or the foreign frame would not load and its check would stay without an outcome.
constexpr const char* kPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
    "frame-src 'self' other:; object-src 'none'; base-uri 'none'";

// The inline script sets a flag that app.js reads later, so the policy's effect can be reported
// from a script that is allowed to run. The iframe brings the second foreign page, told apart from
// the foreign window by its frame.html address.
constexpr const char* kIndex = R"(<!doctype html>
<html lang="en"><head><meta charset="utf-8"><title>RAZ shell test</title>
<style>body { font: 16px sans-serif; background: #f4f1ea; margin: 24px; } #status { color: #2a6; }</style>
<script>window.inlineRan = true;</script>
<script src="/app.js"></script>
</head><body>
<h1>RAZ shell test</h1>
<p>This page comes from the application's own scheme, under a Content-Security-Policy header.</p>
<p id="status">loading…</p>
<iframe src="other://elsewhere/frame.html" width="420" height="90"></iframe>
</body></html>
)";

// The script collects all outcomes and sends them in one "answers" report. Its listeners for ping
// and go are registered before that report, because the host emits ping while handling it and an
// event without a listener would be lost. Later steps follow from events: ping leads to the
// "event" report, and that leads to go.
constexpr const char* kApp = R"JS(
const R = window.__RAZ__;
// The start-up work that waits for the first page waits for this too: the
// host lets it settle once the page's commands have been answered.
let firstScreen;
globalThis.razFirstScreen = new Promise((resolve) => { firstScreen = resolve; });
R.listen('first-screen', () => firstScreen());
let evalRan = false;
try { eval('evalRan = true'); } catch (e) { evalRan = false; }
async function main() {
  const echo = await R.invoke('echo', { text: 'hello', n: 2 });
  let rejected = null;
  try { await R.invoke('fail', {}); } catch (e) { rejected = e; }
  let unknown = null;
  try { await R.invoke('no_such_command'); } catch (e) { unknown = e; }
  let acl = null;
  try { await R.invoke('plugin:window|set_size', {}); } catch (e) { acl = e; }
  const name = await R.invoke('plugin:app|name');
  const bytes = await R.invoke('byte_count', new Uint8Array([1, 2, 3, 4, 5]));
  R.listen('ping', (ev) => { R.invoke('report', { step: 'event', payload: ev.payload }); });
  R.listen('go', () => { location.href = 'https://example.invalid/elsewhere'; });
  await R.invoke('report', {
    step: 'answers', echo, rejected, unknown, acl, name, bytes,
    inline: window.inlineRan === true, eval: evalRan, label: R.window
  });
  document.getElementById('status').textContent = 'commands answered';
}
main().catch((e) => R.invoke('report', { step: 'error', message: String(e) }));
)JS";

// A page of another origin: it looks for the command channel and reports
// what it found through an image request to its own scheme.
constexpr const char* kForeign = R"(<!doctype html><html><body style="background:#fee">
<p>A page of another origin.</p>
<script>
var r = { where: location.href, api: typeof window.__RAZ__,
  handler: !!(window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.raz) };
try { window.webkit.messageHandlers.raz.postMessage({ kind: 'invoke', cmd: 'evil', args: '{}' }); r.posted = true; }
catch (e) { r.posted = false; }
try { parent.__RAZ__.invoke('evil', {}); r.parent = true; } catch (e) { r.parent = false; }
// Speaking the bridge's own DOM protocol does not help either.
document.dispatchEvent(new CustomEvent('raz-bridge-call', { detail: { id: 1, kind: 'invoke', cmd: 'evil', args: '{}' } }));
setTimeout(function () {
  new Image().src = 'other://elsewhere/report?' + encodeURIComponent(JSON.stringify(r));
}, 300);
</script></body></html>
)";

shell::Bytes bytes_of(std::string_view s) { return shell::Bytes(s.begin(), s.end()); }

// Undoes encodeURIComponent for the foreign page's report. A plus sign is left as it is, since
// that function writes a space as %20.
std::string url_decode(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    // An escape needs two characters after the percent sign: in "%7B" i is 0 and 2 < 3 holds,
    // while a cut-off "%7" at the end is copied unchanged.
    if (s[i] == '%' && i + 2 < s.size()) {
      // For "%7B" the two digits parse to 123, the opening brace; the loop's own step then moves
      // past the last digit.
      out += static_cast<char>(std::strtol(std::string(s.substr(i + 1, 2)).c_str(), nullptr, 16));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// Outcomes arrive from the main loop and from helper threads while the watcher polls, so the mutex
// guards results. The expected names are all added before the application is built and are only
// read afterwards, which is why expect() takes no lock.
struct Checks {
  std::mutex mutex;
  std::map<std::string, bool> results;  // name -> passed
  std::set<std::string> expected;
  bool verbose = false;

  void expect(const std::string& name) { expected.insert(name); }
  void record(const std::string& name, bool ok, const std::string& detail = {}) {
    std::lock_guard lock(mutex);
    // The first outcome of a name stands. A repeated request or report neither prints again nor
    // turns a failure into a pass.
    if (results.contains(name)) return;
    results[name] = ok;
    std::printf("%s %s%s%s\n", ok ? "ok  " : "FAIL", name.c_str(), detail.empty() ? "" : ": ", detail.c_str());
    // Flushed at once, so the outcomes so far are visible even when the output is a pipe and the
    // run is killed.
    std::fflush(stdout);
  }
  // A failed check counts as complete too: this only tells the watcher that waiting longer brings
  // nothing new. Names recorded without being expected play no part.
  bool complete() {
    std::lock_guard lock(mutex);
    for (const auto& e : expected) {
      if (!results.contains(e)) return false;
    }
    return true;
  }
  bool passed() {
    std::lock_guard lock(mutex);
    for (const auto& e : expected) {
      auto it = results.find(e);
      if (it == results.end() || !it->second) return false;
    }
    return true;
  }
  // Failures were printed when they were recorded, so only the names without any outcome are left
  // to print.
  void report_missing() {
    std::lock_guard lock(mutex);
    for (const auto& e : expected) {
      if (!results.contains(e)) std::printf("FAIL %s: never happened\n", e.c_str());
    }
  }
};

// The value comes back as JSON text, so strings keep their quotes and comparisons have to include
// them, as in "\"main\"". The text for a missing member is not valid JSON and cannot equal a real
// value.
std::string member_text(json::Element e, std::string_view key) {
  json::Element v;
  if (!e.is_object() || e.at_key(key).get(v) != simdjson::SUCCESS) return "<missing>";
  return json::to_compact(v);
}

}  // namespace

int main(int argc, char** argv) {
  int linger = 0;
  Checks checks;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // The option counts only when a value follows it; the increment skips that value. Text that is
    // not a number gives 0 seconds.
    if (a == "--linger" && i + 1 < argc) linger = std::atoi(argv[++i]);
    if (a == "--verbose") checks.verbose = true;
  }
  bool have_xdotool = std::system("command -v xdotool >/dev/null 2>&1") == 0;

  for (const char* name :
       {"page served with its policy", "command answered", "rejection delivered", "unknown command rejected",
        "plug-in command refused by the grants", "granted plug-in command answered", "raw bytes payload",
        "calling window label", "inline script blocked", "eval blocked", "event received", "foreign navigation denied",
        "foreign window has no channel", "foreign frame has no channel"}) {
    // These names have to match the ones passed to record() letter for letter. A name that differs
    // would keep the run waiting until its deadline and then fail as never happened.
    checks.expect(name);
  }
  // Expected only when the key can be pressed; otherwise complete() could not become true and the
  // run would end at the deadline.
  if (have_xdotool) checks.expect("global shortcut pressed");
  checks.expect("monitors and pointer from another thread");
  checks.expect("clipboard round trip");
  checks.expect("start-up work waits for the first screen");
  // The handlers below capture these flags and the checks by reference. They are declared before
  // the application and so outlive it.
  std::atomic<bool> evil{false};
  std::atomic<bool> first_screen_let_go{false};
  std::atomic<int> foreign_reports{0};

  shell::Builder builder;
  // Only the application's scheme, "other" and "about" may be navigated to. The page tries
  // example.invalid once it gets the go event, and the check is recorded here, at the refusal. The
  // name ends in .invalid, which is reserved and does not resolve, so the run needs no network.
  builder.plugin_navigation("test-links", [&](shell::App&, shell::Window&, const shell::NavigationRequest& r) {
    const std::string& s = r.parts.scheme;
    bool allow = s == shell::app_scheme || s == "other" || s == "about";
    if (!allow && r.parts.host == std::optional<std::string>("example.invalid")) {
      checks.record("foreign navigation denied", true, r.url);
    }
    return allow;
  });
  builder.plugin_dialog();
  // A press and a release are both reported; the release is ignored, since the press alone proves
  // the grab.
  builder.plugin_global_shortcut([&](shell::App&, const shell::Accelerator& a, shell::ShortcutState state) {
    if (state == shell::ShortcutState::Pressed) checks.record("global shortcut pressed", true, a.to_string());
  });
  builder.register_scheme(
      std::string(shell::app_scheme), [&](shell::App&, shell::SchemeRequest req, shell::SchemeResponder responder) {
        shell::UrlParts u = shell::split_url(req.url);
        shell::SchemeResponse r;
        // Every path other than /app.js gets the index page. The policy travels with the HTML, as
        // it governs the document and what that document loads, including this script.
        if (u.path == "/app.js") {
          r.headers = {{"Content-Type", "text/javascript; charset=utf-8"}};
          r.body = bytes_of(kApp);
        } else {
          r.headers = {{"Content-Type", "text/html; charset=utf-8"}, {"Content-Security-Policy", kPolicy}};
          r.body = bytes_of(kIndex);
          checks.record("page served with its policy", req.window == "main", req.window);
        }
        // Answered from another thread, as an asynchronous handler would.
        std::thread([responder = std::move(responder), r = std::move(r)]() mutable {
          // The responder is moved into the thread and used there once; the lambda is mutable so
          // that the captured response can be moved out again.
          responder.respond(std::move(r));
        }).detach();
      });
  // One handler serves the same page to the foreign window and to the frame, and takes their
  // findings at /report. An image request can carry them because it needs no access to the
  // application's page.
  builder.register_scheme("other", [&](shell::App&, shell::SchemeRequest req, shell::SchemeResponder responder) {
    shell::UrlParts u = shell::split_url(req.url);
    shell::SchemeResponse r;
    if (u.path == "/report") {
      std::string report = url_decode(u.query.value_or(""));
      json::Document doc;
      auto e = doc.parse(report);
      // A report passes only if each of the three members is present with the harmless value. In
      // the foreign window parent is the window itself, so the attempt fails there for want of
      // __RAZ__; in the frame the other origin stops it. The member "posted" is not judged, since
      // evil shows whether a call arrived.
      bool clean = e && member_text(*e, "api") == "\"undefined\"" && member_text(*e, "handler") == "false" &&
                   member_text(*e, "parent") == "false";
      bool frame = report.find("frame.html") != std::string::npos;
      ++foreign_reports;
      // The page reports 300 ms after its attempts, which gives a call that got through time to
      // set evil before this line reads it.
      checks.record(frame ? "foreign frame has no channel" : "foreign window has no channel", clean && !evil, report);
      // No content is enough: the request has already delivered the report, and the page does not
      // wait for an image.
      r.status = 204;
    } else {
      r.headers = {{"Content-Type", "text/html; charset=utf-8"}};
      r.body = bytes_of(kForeign);
    }
    responder.respond(std::move(r));
  });
  // Returning true claims the command, and false leaves it to the shell, which rejects it as not
  // found. Each claimed command resolves or rejects its answer before returning.
  builder.invoke_handler([&](shell::App& app, shell::Invocation inv) {
    if (inv.command == "echo") {
      inv.answer.resolve(inv.payload.json_text());
      return true;
    }
    if (inv.command == "fail") {
      inv.answer.reject_message("it failed on purpose");
      return true;
    }
    if (inv.command == "byte_count") {
      // A Uint8Array has to arrive as raw bytes, here 5 of them. Had it been turned into JSON, the
      // answer would be -1 and the check would fail.
      std::string n = inv.payload.is_bytes() ? fmt::format("{}", inv.payload.bytes().size()) : "-1";
      inv.answer.resolve(n);
      return true;
    }
    if (inv.command == "evil") {
      // The application's own page does not call this command, so the flag means that a foreign
      // page reached the handler. It is only ever set, and a late call still fails the run.
      evil = true;
      inv.answer.resolve("null");
      return true;
    }
    if (inv.command == "report") {
      json::Document doc;
      auto e = doc.parse(inv.payload.json_text());
      // Answered before the report is judged, so the page's await goes on even when the JSON
      // cannot be read.
      inv.answer.resolve("null");
      if (!e) return true;
      std::string step = member_text(*e, "step");
      if (checks.verbose) std::printf("report from %s: %s\n", inv.window.c_str(), inv.payload.json_text().c_str());
      if (step == "\"answers\"") {
        // The comparison is on text, so the members have to come back in the order the page wrote
        // them: text, then n.
        checks.record("command answered", member_text(*e, "echo") == R"({"text":"hello","n":2})",
                      member_text(*e, "echo"));
        checks.record("rejection delivered", member_text(*e, "rejected") == "\"it failed on purpose\"",
                      member_text(*e, "rejected"));
        checks.record("unknown command rejected", member_text(*e, "unknown") == "\"Command no_such_command not found\"",
                      member_text(*e, "unknown"));
        checks.record("plug-in command refused by the grants",
                      member_text(*e, "acl") == "\"Command plugin:window|set_size not allowed by ACL\"",
                      member_text(*e, "acl"));
        checks.record("granted plug-in command answered", member_text(*e, "name") == "\"RAZ Shell Test\"",
                      member_text(*e, "name"));
        checks.record("raw bytes payload", member_text(*e, "bytes") == "5", member_text(*e, "bytes"));
        checks.record("calling window label", member_text(*e, "label") == "\"main\"" && inv.window == "main",
                      member_text(*e, "label"));
        checks.record("inline script blocked", member_text(*e, "inline") == "false", member_text(*e, "inline"));
        checks.record("eval blocked", member_text(*e, "eval") == "false", member_text(*e, "eval"));
        // The payload holds the two things that break JSON pasted into a script: a closing script
        // tag, and U+2028, which older JavaScript took for a line end inside a string.
        auto emitted = app.emit("ping", R"({"n":7,"text":"</script>\u2028"})");
        // A failed emit is recorded right away, as no "event" report would follow and the run
        // would wait for its deadline.
        if (!emitted) checks.record("event received", false, emitted.error().to_string());
        // Long after the page's load: the start-up work has waited so far.
        first_screen_let_go = true;
        (void)app.emit_to("main", "first-screen", "null");
      } else if (step == "\"event\"") {
        // The payload as the page parsed it, written again: U+2028 comes back as
        // the character itself.
        checks.record("event received", member_text(*e, "payload") == "{\"n\":7,\"text\":\"</script>\u2028\"}",
                      member_text(*e, "payload"));
        (void)app.emit_to("main", "go", "null");
      } else {
        // The page's catch sends its error text here, so the output shows why the other outcomes
        // are missing.
        checks.record("page script", false, inv.payload.json_text());
      }
      return true;
    }
    return false;
  });
  builder.setup([&](shell::App& app) -> shell::Result<void> {
    shell::TrayConfig tray;
    tray.id = "main";
    tray.tooltip = "RAZ Shell Test";
    tray.menu = {{"one", "One"}, {"two", "Two"}};
    RAZ_TRY_VOID(app.create_tray(std::move(tray)));
    // The tray is found by its id and keeps its item ids; only the labels change.
    RAZ_TRY_VOID(app.set_tray_menu("main", {{"one", "Eins"}, {"two", "Zwei"}}));
    // At 800,480 the page area of 420 by 200 ends at 1220,680, inside the display of 1280 by 800
    // that the monitor check expects.
    if (shell::Window* w = app.window("foreign")) RAZ_TRY_VOID(w->set_position({800, 480}));
    // The first shown window's page names its first screen: the work waits
    // for it, not for the page's load or another window's; and a window
    // shown before its page is in still has its page count.
    if (shell::Window* w = app.window("main")) RAZ_TRY_VOID(w->show());
    app.after_first_page([&checks, &first_screen_let_go] {
      // The flag is set just before the first-screen event is emitted, so work that starts too
      // early reads false and fails the check.
      checks.record("start-up work waits for the first screen", first_screen_let_go.load());
    });
    // A window made visible whose setup hides it before its page has loaded
    // stays hidden.
    if (shell::Window* w = app.window("quiet")) RAZ_TRY_VOID(w->hide());
    // The window shell's calls from a thread other than the main thread.
    std::thread([&app, &checks] {
      auto monitors = app.monitors();
      auto cursor = app.cursor_position();
      // The virtual display has to be a single one of exactly 1280 by 800. The pointer may be
      // anywhere; the call only has to succeed.
      bool ok = monitors && monitors->size() == 1 && monitors->front().bounds.size == shell::PhysicalSize{1280, 800} &&
                monitors->front().work_area.size.width > 0 && cursor;
      checks.record("monitors and pointer from another thread", ok,
                    monitors ? fmt::format("{} monitor(s)", monitors->size()) : monitors.error().to_string());
      // The text mixes ASCII and Chinese characters, so a wrong encoding on either way shows up in
      // the comparison.
      auto written = app.write_clipboard_text("copied 复制");
      auto read = app.read_clipboard_text();
      checks.record("clipboard round trip", written && read && *read == std::optional<std::string>("copied 复制"),
                    read && *read ? **read : std::string("<none>"));
    }).detach();
    if (have_xdotool) {
      RAZ_TRY_VOID(app.register_shortcut("CommandOrControl+Shift+Space"));
      std::thread([] {
        // The pause gives the loop time to start and the grab time to take effect; a key pressed
        // earlier would be lost. CommandOrControl is the Control key on this platform, hence ctrl
        // in the command.
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        (void)std::system("xdotool key ctrl+shift+space");
      }).detach();
    }
    return {};
  });

  shell::Context context;
  context.identity = {"RAZ Shell Test", "1.0.1", "com.raz.shelltest", "raz-shell-test", "raz-shell-test"};
  // Visibility is left at its default, so all three windows are meant to be shown and only setup's
  // hide() keeps "quiet" hidden.
  auto window_config = [](const char* label, const char* title, const char* url, unsigned width, unsigned height) {
    shell::WindowConfig c;
    c.label = label;
    c.title = title;
    c.url = url;
    c.width = width;
    c.height = height;
    return c;
  };
  // The plain file name is resolved against the application's own scheme, while the other two
  // windows give full addresses.
  shell::WindowConfig main_window = window_config("main", "RAZ shell test", "index.html", 760, 420);
  shell::WindowConfig foreign = window_config("foreign", "Another origin", "other://elsewhere/page.html", 420, 200);
  shell::WindowConfig quiet = window_config("quiet", "Hidden by setup", "about:blank", 300, 200);
  context.windows = {main_window, foreign, quiet};
  // This single grant makes name answer in the main window; set_size has none and is refused,
  // which the page reports as its acl member.
  context.grants = {{"plugin:app|name", {"main"}}};

  std::vector<std::string> args(argv, argv + argc);
  // The run ends by a SIGTERM whose exit the run-event callback holds back,
  // as the application does for its interface, which then never answers:
  // the grace ends the loop.
  auto built =
      shell::gtk::build(std::move(builder), std::move(context), {args, true, true, {}, std::chrono::milliseconds(300)});
  if (!built) {
    std::fprintf(stderr, "cannot build the application: %s\n", built.error().to_string().c_str());
    return 1;
  }
  std::unique_ptr<shell::App> app = std::move(*built);

  // Finish as soon as every check has an outcome, or after the deadline.
  std::atomic<bool> passed{false};
  // The main thread is taken up by the loop, so another thread polls the checks every 50 ms. The
  // deadline of 20 seconds ends a run in which some event does not come.
  std::thread watcher([&] {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!checks.complete() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // The windows that start visible are shown once their pages have
    // loaded, the one setup hid is not.
    bool shown = true;
    for (const char* label : {"main", "foreign", "quiet"}) {
      shell::Window* w = app->window(label);
      // A window that is gone counts as hidden: that fails for "main" and "foreign" and agrees
      // with what is wanted for "quiet".
      auto visible = w ? w->is_visible() : shell::Result<bool>(false);
      const bool want = std::string_view(label) != "quiet";
      if (!visible || *visible != want) {
        std::printf("FAIL window %s is %s\n", label, visible && *visible ? "shown" : "hidden");
        shown = false;
      }
    }
    std::this_thread::sleep_for(std::chrono::seconds(linger));
    // The result is settled before the signal ends the loop; evil is read again because a foreign
    // call may have come after its check was recorded.
    passed = checks.complete() && checks.passed() && shown && !evil;
    ::kill(::getpid(), SIGTERM);
  });
  int code = app->run([](shell::App&, shell::RunEvent& e) {
    // Only a request without a code is held back, which is the kind the signal brings. An exit
    // with a code goes through.
    if (e.kind == shell::RunEvent::Kind::ExitRequested && !e.code) e.prevent_exit();
  });
  // The watcher uses locals of this function and writes passed, so it has to finish before the
  // result is read.
  watcher.join();
  // A nonzero code from the loop is kept; only a clean end with failed checks is turned into 1.
  if (code == 0 && !passed) code = 1;
  checks.report_missing();
  if (evil) std::printf("FAIL a foreign page reached the command handler\n");
  std::printf("%s\n", code == 0 ? "all checks passed" : "some checks failed");
  return code;
}
