// The application: the GTK main loop under a GtkApplication, the web
// context with the private schemes, the windows, events, monitors, the
// pointer, and the WebDriver automation hooks.
#include <fmt/format.h>
#include <glib-unix.h>
#include <libsoup/soup.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "shell/gtk/gtk_internal.h"
#include "shell/gtk/media_bridge.h"
#include "shell/system_proxy.h"

namespace raz::shell::gtk {
namespace {

constexpr std::string_view kAutomationFlag = "--automation";

// How long after the first page the start's work is taken to have settled.
constexpr guint kStartSettledMs = 2000;

// The start decodes every page asset, parses the first answers and reads
// the tool's files: short-lived buffers that leave free pages inside the
// allocator's heaps, which it keeps for later allocations. Once the first
// screen has settled they are handed back to the system, so the idle
// window does not hold the memory of its own start.
gboolean release_start_memory(gpointer) {
  malloc_trim(0);
  return G_SOURCE_REMOVE;
}

void parse_version(const std::string& text, guint64 out[3]) {
  out[0] = out[1] = out[2] = 0;
  std::istringstream in(text);
  for (int i = 0; i < 3; ++i) {
    std::string part;
    if (!std::getline(in, part, '.')) break;
    out[i] = std::strtoull(part.c_str(), nullptr, 10);
  }
}

}  // namespace

GtkShellApp::GtkShellApp(Context context, Builder::Parts parts, Options options)
    : App(std::move(context), std::move(parts)), options_(std::move(options)) {
  main_id_ = std::this_thread::get_id();
  for (const auto& a : options_.argv) automation_ = automation_ || a == kAutomationFlag;
}

GtkShellApp::~GtkShellApp() {
  forget_first_page_view();
  if (deferred_pages_timer_) g_source_remove(deferred_pages_timer_);
  if (first_screen_timer_) g_source_remove(first_screen_timer_);
  if (first_screen_wait_) {
    g_cancellable_cancel(first_screen_wait_);
    g_object_unref(first_screen_wait_);
  }
  windows_.clear();
  trays_.clear();
  if (context_) g_object_unref(context_);
  if (gapp_) g_object_unref(gapp_);
}

Result<void> GtkShellApp::init() {
  // X11 first (through XWayland on a Wayland session): global shortcuts and
  // window placement need it.
  gdk_set_allowed_backends("x11,*");
  if (!options_.argv.empty()) {
    std::string name = std::filesystem::path(options_.argv.front()).filename().string();
    if (!name.empty()) g_set_prgname(name.c_str());
  }
  if (!gtk_init_check(nullptr, nullptr)) return base::fail("cannot open a display");

  WebKitWebsiteDataManager* data = nullptr;
  if (options_.ephemeral || automation_) {
    data = webkit_website_data_manager_new_ephemeral();
  } else {
    std::string folder =
        context().identity.package_name.empty() ? std::string("raz-shell") : context().identity.package_name;
    std::string base = (std::filesystem::path(g_get_user_data_dir()) / folder / "webview").string();
    std::string cache = (std::filesystem::path(g_get_user_cache_dir()) / folder / "webview").string();
    data = webkit_website_data_manager_new("base-data-directory", base.c_str(), "base-cache-directory", cache.c_str(),
                                           nullptr);
  }
  context_ = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);

  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
  for (const auto& scheme : core().parts().schemes) {
    auto entry = std::make_unique<SchemeEntry>(SchemeEntry{this, &scheme});
    webkit_web_context_register_uri_scheme(context_, scheme.name.c_str(), on_scheme_request, entry.get(), nullptr);
    if (scheme.options.secure) webkit_security_manager_register_uri_scheme_as_secure(security, scheme.name.c_str());
    if (scheme.options.cors_enabled) {
      webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.name.c_str());
    }
    scheme_entries_.push_back(std::move(entry));
    if (scheme.options.media_elements) {
      // Before the first view: the web process reads the bridge from its
      // environment.
      auto bridge = MediaBridge::start(*this, scheme);
      if (!bridge) return base::fail(bridge.error());
      media_bridges_.push_back(std::move(*bridge));
    }
  }

  if (automation_) {
    webkit_web_context_set_automation_allowed(context_, TRUE);
    g_signal_connect(context_, "automation-started", G_CALLBACK(on_automation_started), this);
  }
  if (context().default_window_icon) {
    const Image& icon = *context().default_window_icon;
    if (icon.width > 0 && icon.rgba.size() == size_t(icon.width) * icon.height * 4) {
      GdkPixbuf* pixbuf =
          gdk_pixbuf_new_from_data(icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
                                   static_cast<int>(icon.height), static_cast<int>(icon.width * 4), nullptr, nullptr);
      GdkPixbuf* copy = gdk_pixbuf_copy(pixbuf);
      gtk_window_set_default_icon(copy);
      g_object_unref(copy);
      g_object_unref(pixbuf);
    }
  }
  return {};
}

// --- the loop ------------------------------------------------------------------

int GtkShellApp::run(RunEventHandler on_event) {
  on_event_ = std::move(on_event);
  const std::string& id = context().identity.identifier;
  GApplicationFlags flags = G_APPLICATION_FLAGS_NONE;
  if (options_.non_unique || automation_) flags = static_cast<GApplicationFlags>(flags | G_APPLICATION_NON_UNIQUE);
  gapp_ = gtk_application_new(g_application_id_is_valid(id.c_str()) ? id.c_str() : nullptr, flags);
  g_signal_connect(gapp_, "activate", G_CALLBACK(on_activate), this);
  guint signals[3] = {g_unix_signal_add(SIGINT, on_unix_signal, this), g_unix_signal_add(SIGTERM, on_unix_signal, this),
                      g_unix_signal_add(SIGHUP, on_unix_signal, this)};

  // The windows and their pages are made before the name on the session
  // bus is claimed: claiming it waits for the bus, and meanwhile the web
  // processes start and the first page is asked for. A window is shown only
  // once the name is ours (on_activate); a second start that finds the
  // first one hands over to it and ends with its windows never shown.
  make_windows();
  g_application_run(G_APPLICATION(gapp_), 0, nullptr);

  for (guint s : signals) g_source_remove(s);
  if (signal_exit_timer_) {
    g_source_remove(signal_exit_timer_);
    signal_exit_timer_ = 0;
  }
  RunEvent exit_event{RunEvent::Kind::Exit, code_};
  run_event(exit_event);

  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(mutex_);
    ended_ = true;
    dropped.swap(queue_);
  }
  dropped.clear();  // callers still waiting on these are told the loop has ended

  std::vector<std::unique_ptr<GWindow>> windows;
  {
    std::lock_guard lock(mutex_);
    windows.swap(windows_);
  }
  windows.clear();
  trays_.clear();
  if (!tray_icon_dir_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(tray_icon_dir_, ec);
  }
  if (restart_) exec_again();
  return code_;
}

void GtkShellApp::on_activate(GApplication*, gpointer self) {
  auto* app = static_cast<GtkShellApp*>(self);
  if (!app->started_) {
    app->started_ = true;
    g_application_hold(G_APPLICATION(app->gapp_));
    app->start();
    return;
  }
  RunEvent e{RunEvent::Kind::Reopen, std::nullopt};
  app->run_event(e);
}

namespace {

// A hidden window's page loads at the latest this long after start-up, even
// when the first shown page never finishes.
constexpr guint kDeferredPagesLimitMs = 3000;
// The first page counts at the latest this long after start-up when it
// never finishes loading, and this long after its load when it names a
// first screen that never comes.
constexpr guint kFirstScreenLimitMs = 3000;

}  // namespace

void GtkShellApp::make_windows() {
  if (windows_made_) return;
  windows_made_ = true;
  // The pages of the windows that start hidden load once the first shown
  // window's page has loaded (or when they are shown, if that is sooner):
  // until then they would compete with it for this thread, which serves
  // every page's files, and for a web process of their own. Under a
  // WebDriver session every page loads at once: the session lists the
  // windows as soon as the first page has loaded, and must not meet one
  // between two pages.
  const auto& configs = context().windows;
  bool any_shown = std::any_of(configs.begin(), configs.end(), [](const WindowConfig& c) { return c.visible; });
  bool any_deferred = false;
  for (const auto& config : configs) {
    bool defer = any_shown && !config.visible && !automation_;
    create_window(config, defer, /*show_later=*/true);
    if (config.visible && !first_page_view_) {
      if (auto* w = static_cast<GWindow*>(window(config.label))) watch_first_page(w->view());
    }
    any_deferred = any_deferred || defer;
  }
  if (any_deferred) {
    core().after_first_page([this] { load_deferred_pages(); });
    deferred_pages_timer_ = g_timeout_add(kDeferredPagesLimitMs, on_deferred_pages_due, this);
  }
}

void GtkShellApp::start() {
  make_windows();
  for (const auto& config : context().windows) {
    if (!config.visible) continue;
    if (auto* w = static_cast<GWindow*>(window(config.label))) w->show_when_page_loaded(kDeferredPagesLimitMs);
  }
  core().after_first_page(
      [] { g_timeout_add_full(G_PRIORITY_LOW, kStartSettledMs, release_start_memory, nullptr, nullptr); });
  auto setup = core().run_setup(*this);
  if (!setup) {
    std::fprintf(stderr, "Failed to setup app: %s\n", setup.error().to_string().c_str());
    quit_with(1);
    return;
  }
  // The windows that start visible, unless setup hid them, are shown now
  // (a page that has loaded by now has shown its window already).
  for (const auto& config : context().windows) {
    if (!config.visible) continue;
    if (auto* w = static_cast<GWindow*>(window(config.label))) w->show_pending_now();
  }
  // With no window to show, no first page is waited for.
  const auto& configs = context().windows;
  if (std::none_of(configs.begin(), configs.end(), [](const WindowConfig& c) { return c.visible; }))
    core().first_page_shown();
  RunEvent ready{RunEvent::Kind::Ready, std::nullopt};
  run_event(ready);
}

GWindow* GtkShellApp::create_window(const WindowConfig& config, bool defer_page, bool show_later) {
  // The application's own pages share one web process (the quick-search
  // window's page beside the main window's): a second one would hold its
  // own copy of the engine, the libraries' relocated data and the fonts for
  // a page that is mostly hidden. Pages of other sites keep a process of
  // their own.
  WebKitWebView* related = nullptr;
  if (is_own_page(config.url)) {
    std::lock_guard lock(mutex_);
    for (auto& w : windows_) {
      if (w->own_pages() && !w->destroyed()) {
        related = w->view();
        break;
      }
    }
  }
  auto window = std::make_unique<GWindow>(*this, config, automation_, related);
  GWindow* w = window.get();
  {
    std::lock_guard lock(mutex_);
    windows_.push_back(std::move(window));
  }
  if (defer_page) {
    w->defer_load(core().window_url(config));
  } else {
    w->load(core().window_url(config));
  }
  if (config.visible && !show_later) w->show_when_page_loaded(kDeferredPagesLimitMs);
  return w;
}

void GtkShellApp::load_deferred_pages() {
  if (deferred_pages_timer_) {
    g_source_remove(deferred_pages_timer_);
    deferred_pages_timer_ = 0;
  }
  std::vector<GWindow*> windows;
  {
    std::lock_guard lock(mutex_);
    for (auto& w : windows_) windows.push_back(w.get());
  }
  for (GWindow* w : windows) w->load_deferred();
}

void GtkShellApp::watch_first_page(WebKitWebView* view) {
  // Watched apart from the window's show: a window that setup hides, or
  // that is shown or focused before its page is in, still has its page
  // report the first one. A view torn down before its load leaves the
  // time limit to count it.
  first_page_view_ = view;
  g_object_add_weak_pointer(G_OBJECT(first_page_view_), reinterpret_cast<gpointer*>(&first_page_view_));
  first_page_handler_ = g_signal_connect(first_page_view_, "load-changed", G_CALLBACK(on_first_page_load), this);
  first_screen_timer_ = g_timeout_add(kFirstScreenLimitMs, on_first_screen_due, this);
}

void GtkShellApp::forget_first_page_view() {
  if (!first_page_view_) return;
  g_signal_handler_disconnect(first_page_view_, first_page_handler_);
  g_object_remove_weak_pointer(G_OBJECT(first_page_view_), reinterpret_cast<gpointer*>(&first_page_view_));
  first_page_view_ = nullptr;
  first_page_handler_ = 0;
}

void GtkShellApp::on_first_page_load(WebKitWebView* view, WebKitLoadEvent event, gpointer self) {
  // Finished also follows a failed load.
  if (event == WEBKIT_LOAD_FINISHED) static_cast<GtkShellApp*>(self)->first_page_loaded(view);
}

void GtkShellApp::first_page_loaded(WebKitWebView* view) {
  forget_first_page_view();
  if (first_screen_wait_) return;
  // The page's load ends before a view that a module mounts after a
  // top-level await is there, so such a page names the moment its first
  // screen is drawn in `razFirstScreen`, a promise of its own world. Until
  // then, the start-up work that the first picture does not need (the
  // hidden windows' pages, the tool's upkeep, the service's start) would
  // share the processors with it. A page that names none, or whose answer
  // fails, counts at once; one that never settles, once its time is up.
  static constexpr const char* kBody = "return globalThis.razFirstScreen ?? null;";
  first_screen_wait_ = g_cancellable_new();
  if (first_screen_timer_) g_source_remove(first_screen_timer_);
  first_screen_timer_ = g_timeout_add(kFirstScreenLimitMs, on_first_screen_due, this);
  webkit_web_view_call_async_javascript_function(view, kBody, -1, nullptr, nullptr, nullptr, first_screen_wait_,
                                                 on_first_screen, this);
}

void GtkShellApp::on_first_screen(GObject* view, GAsyncResult* result, gpointer self) {
  GError* error = nullptr;
  JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (v) g_object_unref(v);
  // Cancelled only with the application, which is gone then.
  bool cancelled = error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
  if (error) g_error_free(error);
  if (!cancelled) static_cast<GtkShellApp*>(self)->first_screen_drawn();
}

gboolean GtkShellApp::on_first_screen_due(gpointer self) {
  auto* app = static_cast<GtkShellApp*>(self);
  app->first_screen_timer_ = 0;  // this source ends with the return below
  app->first_screen_drawn();
  return G_SOURCE_REMOVE;
}

void GtkShellApp::first_screen_drawn() {
  forget_first_page_view();
  if (first_screen_timer_) {
    g_source_remove(first_screen_timer_);
    first_screen_timer_ = 0;
  }
  core().first_page_shown();
}

gboolean GtkShellApp::on_deferred_pages_due(gpointer self) {
  auto* app = static_cast<GtkShellApp*>(self);
  app->deferred_pages_timer_ = 0;  // this source ends with the return below
  app->load_deferred_pages();
  return G_SOURCE_REMOVE;
}

void GtkShellApp::run_event(RunEvent& event) {
  if (on_event_) on_event_(*this, event);
}

gboolean GtkShellApp::on_unix_signal(gpointer self) {
  auto* app = static_cast<GtkShellApp*>(self);
  RunEvent e{RunEvent::Kind::ExitRequested, std::nullopt};
  app->run_event(e);
  if (!e.exit_prevented) {
    app->quit_with(0);
  } else if (!app->signal_exit_timer_) {
    // The system is ending the process (a logout signals every process of
    // the session at once, the web processes among them): the interface may
    // finish its work first, but a page that can no longer answer must not
    // keep the process alive.
    const auto grace = std::max<std::chrono::milliseconds::rep>(app->options_.signal_exit_grace.count(), 0);
    app->signal_exit_timer_ = g_timeout_add(static_cast<guint>(grace), on_signal_exit_grace_over, app);
  }
  return G_SOURCE_CONTINUE;
}

gboolean GtkShellApp::on_signal_exit_grace_over(gpointer self) {
  auto* app = static_cast<GtkShellApp*>(self);
  app->signal_exit_timer_ = 0;  // this source ends with the return below
  app->quit_with(0);
  return G_SOURCE_REMOVE;
}

void GtkShellApp::quit_with(int code) {
  code_ = code;
  if (gapp_) g_application_quit(G_APPLICATION(gapp_));
}

void GtkShellApp::exit(int code) {
  on_main_soon([this, code] {
    RunEvent e{RunEvent::Kind::ExitRequested, code};
    run_event(e);
    if (!e.exit_prevented) quit_with(code);
  });
}

void GtkShellApp::restart() {
  on_main_soon([this] {
    RunEvent e{RunEvent::Kind::ExitRequested, restart_exit_code};
    run_event(e);
    if (e.exit_prevented) return;
    restart_ = true;
    quit_with(restart_exit_code);
  });
}

void GtkShellApp::exec_again() {
  // Give up the application's name on the bus first, so that the new
  // process becomes the primary instance instead of activating this one.
  if (GDBusConnection* bus = g_application_get_dbus_connection(G_APPLICATION(gapp_))) {
    const char* id = g_application_get_application_id(G_APPLICATION(gapp_));
    if (id) {
      GVariant* r = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "ReleaseName", g_variant_new("(s)", id),
                                                nullptr, G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
      if (r) g_variant_unref(r);
    }
    g_dbus_connection_flush_sync(bus, nullptr, nullptr);
  }
  std::vector<std::string> args = options_.argv;
  if (args.empty()) args.push_back("raz");
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  ::execv("/proc/self/exe", argv.data());
  std::fprintf(stderr, "could not start the application again: %s\n", std::strerror(errno));
}

bool GtkShellApp::on_main_thread() const { return std::this_thread::get_id() == main_id_; }

bool GtkShellApp::post(std::function<void()> work) {
  {
    std::lock_guard lock(mutex_);
    if (ended_) return false;
    queue_.push_back(std::move(work));
    if (scheduled_) return true;
    scheduled_ = true;
  }
  g_idle_add_full(G_PRIORITY_DEFAULT, drain, this, nullptr);
  return true;
}

gboolean GtkShellApp::drain(gpointer self) {
  auto* app = static_cast<GtkShellApp*>(self);
  std::deque<std::function<void()>> work;
  {
    std::lock_guard lock(app->mutex_);
    work.swap(app->queue_);
    app->scheduled_ = false;
  }
  for (auto& w : work) w();
  return G_SOURCE_REMOVE;
}

void GtkShellApp::on_main_soon(std::function<void()> work) {
  if (on_main_thread()) {
    work();
  } else {
    post(std::move(work));
  }
}

Result<std::filesystem::path> GtkShellApp::resource_dir() { return detail::default_resource_dir(context().identity); }

// --- windows and events ---------------------------------------------------------

Window* GtkShellApp::window(std::string_view label) {
  std::lock_guard lock(mutex_);
  for (auto& w : windows_) {
    if (w->label() == label && !w->destroyed()) return w.get();
  }
  return nullptr;
}

std::vector<Window*> GtkShellApp::windows() {
  std::lock_guard lock(mutex_);
  std::vector<Window*> out;
  for (auto& w : windows_) {
    if (!w->destroyed()) out.push_back(w.get());
  }
  return out;
}

void GtkShellApp::window_destroyed(GWindow*) {}

GtkWindow* GtkShellApp::parent_for(const std::string& label) {
  if (label.empty()) return nullptr;
  auto* w = static_cast<GWindow*>(window(label));
  if (!w || !gtk_widget_get_visible(GTK_WIDGET(w->gtk_window()))) return nullptr;
  return w->gtk_window();
}

Result<void> GtkShellApp::emit(std::string_view event, std::string_view json_payload) {
  auto deliver = [this, event = std::string(event), payload = std::string(json_payload)] {
    for (Window* w : windows()) static_cast<GWindow*>(w)->deliver_event(event, payload);
  };
  if (!post(std::move(deliver))) return base::fail("the event loop has ended");
  return {};
}

Result<void> GtkShellApp::emit_to(std::string_view label, std::string_view event, std::string_view json_payload) {
  auto deliver = [this, label = std::string(label), event = std::string(event), payload = std::string(json_payload)] {
    if (auto* w = static_cast<GWindow*>(window(label))) w->deliver_event(event, payload);
  };
  if (!post(std::move(deliver))) return base::fail("the event loop has ended");
  return {};
}

Result<CursorPosition> GtkShellApp::cursor_position() {
  return call_on_main([]() -> Result<CursorPosition> {
    GdkDisplay* display = gdk_display_get_default();
    GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!pointer) return base::fail("no pointer device");
    int x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    GdkMonitor* m = gdk_display_get_monitor_at_point(display, x, y);
    int scale = m ? gdk_monitor_get_scale_factor(m) : 1;
    return CursorPosition{double(x) * scale, double(y) * scale};
  });
}

Result<std::vector<Monitor>> GtkShellApp::monitors() {
  return call_on_main([]() -> Result<std::vector<Monitor>> {
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return base::fail("no display");
    std::vector<Monitor> out;
    int n = gdk_display_get_n_monitors(display);
    for (int i = 0; i < n; ++i) {
      GdkMonitor* m = gdk_display_get_monitor(display, i);
      int scale = gdk_monitor_get_scale_factor(m);
      GdkRectangle g{}, wa{};
      gdk_monitor_get_geometry(m, &g);
      gdk_monitor_get_workarea(m, &wa);
      auto rect = [scale](const GdkRectangle& r) {
        return Rect{{r.x * scale, r.y * scale},
                    {static_cast<std::uint32_t>(r.width * scale), static_cast<std::uint32_t>(r.height * scale)}};
      };
      Monitor mon;
      const char* model = gdk_monitor_get_model(m);
      mon.name = model ? model : fmt::format("monitor-{}", i);
      mon.bounds = rect(g);
      mon.work_area = rect(wa);
      mon.scale_factor = scale;
      out.push_back(std::move(mon));
    }
    return out;
  });
}

// --- private schemes ------------------------------------------------------------

namespace {

void finish_request(WebKitURISchemeRequest* request, std::optional<SchemeResponse> response) {
  if (!response) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, "the scheme handler dropped the request");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  GInputStream* stream = nullptr;
  gint64 length = -1;
  if (auto* bytes = std::get_if<Bytes>(&response->body)) {
    GBytes* data = g_bytes_new(bytes->data(), bytes->size());
    stream = g_memory_input_stream_new_from_bytes(data);
    g_bytes_unref(data);
    length = static_cast<gint64>(bytes->size());
  } else {
    stream = body_input_stream(std::move(std::get<std::unique_ptr<BodyStream>>(response->body)));
    if (response->stream_length) length = static_cast<gint64>(*response->stream_length);
  }
  WebKitURISchemeResponse* r = webkit_uri_scheme_response_new(stream, length);
  webkit_uri_scheme_response_set_status(r, response->status, soup_status_get_phrase(response->status));
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : response->headers) {
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(r, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, r);
  g_object_unref(r);
  g_object_unref(stream);
}

void collect_header(const char* name, const char* value, gpointer out) {
  static_cast<Headers*>(out)->emplace_back(name, value);
}

}  // namespace

void GtkShellApp::on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* entry = static_cast<SchemeEntry*>(data);
  GtkShellApp* app = entry->app;
  SchemeRequest req;
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  req.method = method ? method : "GET";
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  req.url = uri ? uri : "";
  if (SoupMessageHeaders* h = webkit_uri_scheme_request_get_http_headers(request)) {
    soup_message_headers_foreach(h, collect_header, &req.headers);
  }
  if (WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request)) {
    std::lock_guard lock(app->mutex_);
    for (auto& w : app->windows_) {
      if (w->view() == view) req.window = w->label();
    }
  }
  g_object_ref(request);
  auto sink = std::make_shared<detail::ResponderSink>();
  sink->deliver = [app, request](std::optional<SchemeResponse> response) {
    auto shared = std::make_shared<std::optional<SchemeResponse>>(std::move(response));
    app->on_main_soon([request, shared] {
      finish_request(request, std::move(*shared));
      g_object_unref(request);
    });
  };
  entry->scheme->handler(*app, std::move(req), SchemeResponder(sink));
}

// --- automation -------------------------------------------------------------------

void GtkShellApp::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
  auto* app = static_cast<GtkShellApp*>(self);
  WebKitApplicationInfo* info = webkit_application_info_new();
  std::string name = app->options_.automation_browser_name;
  if (name.empty()) name = g_get_prgname() ? g_get_prgname() : app->context().identity.product_name;
  webkit_application_info_set_name(info, name.c_str());
  guint64 v[3];
  parse_version(app->context().identity.version, v);
  webkit_application_info_set_version(info, v[0], v[1], v[2]);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), self);
}

WebKitWebView* GtkShellApp::on_create_web_view(WebKitAutomationSession*, gpointer self) {
  auto* app = static_cast<GtkShellApp*>(self);
  if (!app->automation_gave_main_) {
    app->automation_gave_main_ = true;
    if (auto* main = static_cast<GWindow*>(app->window("main"))) return main->view();
    std::lock_guard lock(app->mutex_);
    if (!app->windows_.empty()) return app->windows_.front()->view();
  }
  WindowConfig config;
  config.label = fmt::format("automation-{}", ++app->automation_windows_);
  config.title = app->context().identity.product_name;
  config.url = "about:blank";
  app->create_window(config);
  auto* w = static_cast<GWindow*>(app->window(config.label));
  return w ? w->view() : nullptr;
}

// --- the builder's entry -----------------------------------------------------------

Result<std::unique_ptr<App>> build(Builder builder, Context context, Options options) {
  auto app = std::make_unique<GtkShellApp>(std::move(context), builder.take_parts(), std::move(options));
  RAZ_TRY_VOID(app->init());
  set_system_proxy_reader(read_gsettings_proxy);
  return std::unique_ptr<App>(std::move(app));
}

}  // namespace raz::shell::gtk
