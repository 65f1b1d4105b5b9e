// Internals of the GTK backend: the only place of the program that includes
// toolkit headers.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "shell/core.h"
#include "shell/desktop_programs.h"
#include "shell/gtk/gtk_shell.h"
#include "shell/shell.h"

namespace raz::shell::gtk {

class GtkShellApp;

// The script world in which the bridge talks to the command channel; page
// scripts run in the main world and cannot see it.
inline constexpr const char* kBridgeWorld = "raz-bridge";
inline constexpr const char* kBridgeHandler = "raz";

// A window's relative address is one of the application's own pages
// (Core::window_url puts the application's origin before it).
inline bool is_own_page(std::string_view url) {
  return url.find("://") == std::string_view::npos && !url.starts_with("about:") && !url.starts_with("data:");
}

class GWindow final : public Window {
 public:
  // `related`, when given, is a live view of the application's own pages
  // whose web process this window's view shares.
  GWindow(GtkShellApp& app, const WindowConfig& config, bool automation, WebKitWebView* related = nullptr);
  ~GWindow() override;

  const std::string& label() const override { return label_; }
  App& app() override;
  std::string url() override;

  Result<void> show() override;
  Result<void> hide() override;
  Result<void> focus() override;
  Result<void> minimize() override;
  Result<void> unminimize() override;
  Result<void> toggle_maximize() override;
  Result<void> close() override;
  Result<void> start_dragging() override;
  Result<bool> is_visible() override;
  Result<bool> is_focused() override;
  Result<bool> is_minimized() override;
  Result<bool> is_maximized() override;
  Result<std::string> title() override;
  Result<double> scale_factor() override;
  Result<PhysicalSize> outer_size() override;
  Result<PhysicalSize> inner_size() override;
  Result<PhysicalPosition> outer_position() override;
  Result<void> set_position(PhysicalPosition position) override;

  // Main thread only.
  void load(const std::string& url);
  // Keeps the address to load on `load_deferred`, or once the window is
  // shown, whichever comes first.
  void defer_load(const std::string& url) { deferred_url_ = url; }
  void load_deferred();
  // For a window that starts visible, after its page was asked for: shows
  // it once the page's load has ended (a failed load too), at the latest
  // after `limit_ms`. A show() or hide() before then decides instead.
  void show_when_page_loaded(guint limit_ms);
  // Shows a window whose show waits for its page at once: called once the
  // start's setup has run (and could have hidden it) and this thread is
  // free to serve the page, so the web process makes the view's surface
  // while the page loads, not after. Shown while this thread is still busy, the
  // view's first frame would wait (half a second, by its own limit) on a
  // web process that is itself waiting for this thread.
  void show_pending_now();
  void deliver_event(const std::string& event, const std::string& json_payload);
  WebKitWebView* view() const { return view_; }
  GtkWindow* gtk_window() const { return window_; }
  bool destroyed() const { return destroyed_.load(); }
  // Whether the window shows the application's own pages (a relative
  // address in its configuration), not another site's.
  bool own_pages() const { return own_pages_; }
  void destroy();

 private:
  template <class F>
  auto on_main(F work) -> std::invoke_result_t<F&>;
  Result<void> alive() const;

  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static void on_destroy(GtkWidget*, gpointer self);
  static gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_configure(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType, gpointer self);
  static gboolean on_message(WebKitUserContentManager*, JSCValue*, WebKitScriptMessageReply*, gpointer self);
  static void on_load_for_show(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  static gboolean on_show_due(gpointer self);
  void end_pending_show(bool show);
  void window_event(WindowEvent::Kind kind);
  void handle_message(JSCValue* value, WebKitScriptMessageReply* reply);

  GtkShellApp& app_;
  const std::string label_;
  const bool own_pages_;
  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  WebKitUserContentManager* content_ = nullptr;
  std::atomic<bool> destroyed_{false};  // set on the main thread, read anywhere
  bool have_geometry_ = false;
  GdkRectangle last_geometry_{};
  std::string deferred_url_;  // main thread only
  // The show waiting for the page (main thread only).
  gulong pending_show_handler_ = 0;
  guint pending_show_timer_ = 0;
};

// The desktop of this backend: GTK dialogs and clipboard, the X11 active
// window for the application in front, and the platform's programs for
// opening and revealing (gtk_desktop.cpp, gtk_extras.cpp).
class GtkDesktop final : public ProgramDesktop {
 public:
  explicit GtkDesktop(GtkShellApp& app) : ProgramDesktop(run_desktop_program), app_(app) {}

  std::optional<std::int32_t> frontmost_app() override;
  bool app_running(std::int32_t pid) override;
  bool activate_app(std::int32_t pid) override;
  void show_message(MessageDialog dialog, MessageCallback done) override;
  void show_file_dialog(FileDialogKind kind, FileDialog dialog, FileCallback done) override;
  Result<std::optional<std::string>> read_clipboard_text() override;
  Result<void> write_clipboard_text(std::string text) override;

 private:
  GtkShellApp& app_;
};

class GtkShellApp final : public App {
 public:
  GtkShellApp(Context context, Builder::Parts parts, Options options);
  ~GtkShellApp() override;

  Result<void> init();

  int run(RunEventHandler on_event) override;
  Window* window(std::string_view label) override;
  std::vector<Window*> windows() override;
  Result<void> emit(std::string_view event, std::string_view json_payload) override;
  Result<void> emit_to(std::string_view label, std::string_view event, std::string_view json_payload) override;
  Result<CursorPosition> cursor_position() override;
  Result<std::vector<Monitor>> monitors() override;
  Result<void> create_tray(TrayConfig config) override;
  bool has_tray(std::string_view id) override;
  Result<void> set_tray_menu(std::string_view id, std::vector<MenuItem> menu) override;
  Desktop& desktop() override { return desktop_; }
  bool on_main_thread() const override;
  bool post(std::function<void()> work) override;
  void exit(int code) override;
  void restart() override;
  Result<std::filesystem::path> resource_dir() override;

  // Shared with the windows.
  detail::Core& shared() { return core(); }
  WebKitWebContext* web_context() const { return context_; }
  // Runs `work` on the main thread: at once when already there, else later.
  void on_main_soon(std::function<void()> work);
  GtkWindow* parent_for(const std::string& label);
  void window_destroyed(GWindow* window);
  // The time stamp of the key press that triggered the current shortcut
  // handler, for focus requests the window manager should honour.
  guint32 user_time() const { return user_time_; }

 protected:
  Result<void> grab_shortcut(const Accelerator& accelerator) override;
  Result<void> release_shortcut(const Accelerator& accelerator) override;

 private:
  struct Tray {
    std::string id;
    GObject* indicator = nullptr;  // the AppIndicator, when a session bus exists
    GtkWidget* menu = nullptr;
    std::function<void(App&, const std::string&)> on_menu;
    std::vector<std::unique_ptr<std::string>> item_ids;  // stable for the signal handlers
    ~Tray();
  };
  static void on_activate(GApplication*, gpointer self);
  static gboolean on_unix_signal(gpointer self);
  static gboolean on_signal_exit_grace_over(gpointer self);
  static gboolean drain(gpointer self);
  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer entry);
  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession*, gpointer self);
  static WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer self);
  static void on_shortcut(const char* keystring, void* self);
  void make_windows();
  void start();
  void load_deferred_pages();
  static gboolean on_deferred_pages_due(gpointer self);
  // The start's first page: the first window that starts visible has it;
  // it counts once its load has ended and the page has drawn its first
  // screen (see first_page_loaded), or once its time is up.
  void watch_first_page(WebKitWebView* view);
  void forget_first_page_view();
  static void on_first_page_load(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
  void first_page_loaded(WebKitWebView* view);
  void first_screen_drawn();
  static void on_first_screen(GObject* view, GAsyncResult* result, gpointer self);
  static gboolean on_first_screen_due(gpointer self);
  void run_event(RunEvent& event);
  void quit_with(int code);
  // A shown window appears once its page has loaded; `show_later` leaves
  // that to the caller (a window made before the name on the bus is ours).
  GWindow* create_window(const WindowConfig& config, bool defer_page = false, bool show_later = false);
  void build_tray_menu(Tray& tray, const std::vector<MenuItem>& items);
  void exec_again();

  Options options_;
  GtkDesktop desktop_{*this};
  bool automation_ = false;
  std::thread::id main_id_;
  WebKitWebContext* context_ = nullptr;
  GtkApplication* gapp_ = nullptr;
  RunEventHandler on_event_;
  bool started_ = false;
  bool windows_made_ = false;
  // The time limit after which the hidden windows' pages load regardless
  // (0: none pending).
  guint deferred_pages_timer_ = 0;
  // The view whose page is the start's first page and its load handler,
  // until that load ends (null: none watched), then the wait for the page's
  // first screen: the page's answer (cancelled with the application); and
  // the time limit of the load and then of the first screen (0: none).
  WebKitWebView* first_page_view_ = nullptr;
  gulong first_page_handler_ = 0;
  GCancellable* first_screen_wait_ = nullptr;
  guint first_screen_timer_ = 0;
  guint signal_exit_timer_ = 0;  // the grace after a termination signal
  int code_ = 0;
  bool restart_ = false;
  guint32 user_time_ = GDK_CURRENT_TIME;
  bool automation_gave_main_ = false;
  int automation_windows_ = 0;

  mutable std::mutex mutex_;
  std::deque<std::function<void()>> queue_;
  bool scheduled_ = false;
  bool ended_ = false;
  std::vector<std::unique_ptr<GWindow>> windows_;

  struct SchemeEntry {
    GtkShellApp* app;
    const Builder::Scheme* scheme;
  };
  std::vector<std::unique_ptr<SchemeEntry>> scheme_entries_;
  std::vector<std::unique_ptr<class MediaBridge>> media_bridges_;

  std::vector<std::unique_ptr<Tray>> trays_;
  std::string tray_icon_dir_;
  int tray_icon_serial_ = 0;

  bool keybinder_ready_ = false;
  std::map<std::string, Accelerator> bound_;  // keybinder key string -> accelerator
};

// The two user scripts of a window (see gtk_bridge.cpp): both give
// themselves up in documents of other origins.
std::string bridge_script(const std::vector<std::string>& origins);
std::string page_script(const std::string& label, bool dialogs, const std::vector<std::string>& origins);

// A GInputStream reading a BodyStream (off the main thread, through the
// stream's default asynchronous reads).
GInputStream* body_input_stream(std::unique_ptr<BodyStream> body);

}  // namespace raz::shell::gtk
