// The interface's commands over quick search, all answered in place on the
// main thread: the preferences, showing and hiding the window, and handing
// a chosen result from the quick-search window to the main window.
#pragma once

#include <functional>

#include "base/error.h"
#include "protocol/codec.h"
#include "shell/shell.h"
#include "src/shell/quick_search/preferences.h"
#include "src/shell/quick_search/quick_search.h"

namespace raz::app {

// Tells the main window that a request waits; it fetches it with
// `take_quick_search_request`.
inline constexpr std::string_view kQuickSearchOpenEvent = "quick-search-open";

using AppRef = std::reference_wrapper<shell::App>;

base::Result<QuickSearchSettings> get_quick_search(AppRef app);
base::Result<void> save_quick_search(AppRef app, Preferences preferences);
base::Result<void> show_quick_search(AppRef app);
base::Result<void> hide_quick_search(AppRef app);
// Keeps the request (replacing one still pending), hides the quick-search
// window without giving the focus back, brings the main window forward and
// tells it. The request stays pending whatever fails.
base::Result<void> open_quick_search_result(AppRef app, OpenRequest request);
// The pending request, taken out (given at most once), or null.
base::Result<protocol::RawJson> take_quick_search_request(AppRef app);
// Announces a pending request again, for a main window that was not yet
// listening; the request stays pending.
base::Result<void> quick_search_main_ready(AppRef app);

}  // namespace raz::app
