// The GTK 3 + WebKitGTK backend of the window shell. This header is
// toolkit-free: the application builds its App here and sees only the
// interface of shell/shell.h.
//
// What it does on this platform:
// - one WebKit web context for the application; each window owns one
//   user content manager, so the command channel knows the calling window;
// - private schemes answered through WebKit's URI scheme requests, marked
//   secure and CORS-enabled;
// - events reach a page through a function call into the page's bridge,
//   never through script text built from the payload;
// - tray icons through Ayatana AppIndicator when a session bus exists (with
//   no bus the tray stays disconnected and the application goes on);
// - global shortcuts through keybinder on X11 (press events only);
// - native GTK file choosers and message dialogs;
// - a second launch activates the running instance (a Reopen run event),
//   through the application's identifier on the session bus;
// - SIGINT, SIGTERM and SIGHUP arrive as an exit request without a code.
//
// Started by WebKitWebDriver with "--automation", it allows automation,
// reports itself to the session under `automation_browser_name` (default:
// the executable's name), answers the session's first "create-web-view"
// with the "main" window's view and later ones with new windows, and
// creates every view under automation control.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "shell/shell.h"

namespace raz::shell::gtk {

struct Options {
  // The program's arguments (argv[0] first): "--automation" is looked for
  // here, and a restart starts the program again with them.
  std::vector<std::string> argv;
  // Keep no cookies, storage or cache on disk (tests).
  bool ephemeral = false;
  // Do not take the application's name on the session bus (tests, or
  // several instances side by side). Automation implies it.
  bool non_unique = false;
  std::string automation_browser_name;
  // After SIGINT, SIGTERM or SIGHUP the run-event callback may hold the exit
  // back (the interface finishes its work and then quits); the loop ends by
  // itself once this much time has passed without that.
  std::chrono::milliseconds signal_exit_grace{10000};
};

// Opens the display and prepares the web context. Fails when no display can
// be opened. Call it on the thread that will call `run`.
Result<std::unique_ptr<App>> build(Builder builder, Context context, Options options);

}  // namespace raz::shell::gtk
