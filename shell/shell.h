// The window shell: native windows that each host one web view showing the
// application's own pages, the command channel between those pages and
// native code, events to the pages, private URL schemes, tray, global
// shortcuts, native dialogs and the clipboard.
//
// This header is the whole interface the application sees. It names no
// toolkit type; the backends live in shell/gtk (GTK 3 + WebKitGTK) and
// shell/headless (in-process, for tests and developer tools).
//
// Threads. The shell runs one event loop on its main thread. Every hook and
// callback registered here (setup, window events, run events, navigation
// filter, command handler, scheme handlers, tray menu, shortcut presses)
// is called on that thread, except the answers of dialogs, which arrive on
// a thread of their own, and body streams, which are read off the main
// thread. Every method of App and Window may be called from any thread: the
// shell carries the work to the main thread and waits for it.
//
// Page side. In a window whose top document comes from the application's
// own origin (`app_origin()`, or the development address), the shell defines
// before any page script runs:
//
//   window.__RAZ__.invoke(command, args) -> Promise
//       args: a JSON-serialisable value (sent as JSON text; undefined is
//       null) or an ArrayBuffer / typed array (sent as raw bytes). The
//       promise resolves with the parsed JSON of the answer, or rejects with
//       the parsed JSON of the rejection (in this application a string).
//   window.__RAZ__.listen(event, handler) -> unlisten()
//       handler({event, payload}) for every event emitted to this window.
//   window.__RAZ__.emit(event, payload) -> Promise
//       the same as invoke("plugin:event|emit", {event, payload}).
//   window.__RAZ__.window
//       the label of the window the page runs in.
// With the dialog plug-in, window.alert(text) and window.confirm(text) show
// native message dialogs and return promises (confirm's resolves with true
// when the user chooses OK).
//
// Command names beginning "plugin:" are the shell's own commands and run
// only when `Context::grants` grants them to the calling window (else the
// page gets "Command {} not allowed by ACL"):
//   plugin:app|name, version, identifier
//   plugin:window|minimize, close, start_dragging, toggle_maximize,
//     internal_toggle_maximize, is_visible, is_focused, is_minimized,
//     is_maximized, title, scale_factor, outer_size, inner_size,
//     outer_position, cursor_position   (args {"label"}: default the caller)
//   plugin:event|emit {event, payload}, emit_to {target, event, payload}
//   plugin:dialog|open {options: {directory, multiple, title, defaultPath,
//     filters: [{name, extensions}]}} -> path, [paths] or null
// A granted name the shell does not know is "Command {} not found".
//
// Only the top document of a window, and only when it comes from the
// application's origin, gets this API. Any other document (a foreign page
// that ends up in a window, a frame of another origin) cannot reach the
// command channel at all; same-origin frames reach it through their parent.
// The engine enforces the Content-Security-Policy header that the
// application's scheme handler sends with its pages.
#pragma once

#include <climits>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeindex>
#include <utility>
#include <variant>
#include <vector>

#include "base/error.h"
#include "protocol/json/writer.h"
#include "shell/accelerator.h"

namespace raz::shell {

using base::Error;
using base::Result;
using Bytes = std::vector<std::uint8_t>;

class App;
class Window;

// ---------------------------------------------------------------------------
// The application's own origin.

// The private scheme and host under which the shell loads the application's
// pages: windows whose URL is relative load "raz://localhost/<url>". The
// application serves the scheme with `Builder::register_scheme(app_scheme,
// ...)`. `app_http_host` is the host name reserved for the same origin over
// http; the windows of this platform never use it, but a navigation filter
// admits it as the same origin.
inline constexpr std::string_view app_scheme = "raz";
inline constexpr std::string_view app_host = "localhost";
inline constexpr std::string_view app_http_host = "raz.localhost";
// "raz://localhost"
std::string app_origin();

// A URL split the way a navigation filter looks at it. The scheme and host
// are in lower case; a port equal to the scheme's default (80 for http, 443
// for https) counts as none. A URL without a scheme has an empty scheme.
struct UrlParts {
  std::string scheme;
  std::optional<std::string> host;
  std::optional<std::uint16_t> port;
  std::string path;
  std::optional<std::string> query;
  std::optional<std::string> fragment;
};
UrlParts split_url(std::string_view url);

// The JSON text of a string value (quotes included, escaped), from the
// program's one JSON writer.
using protocol::json::json_string;

// ---------------------------------------------------------------------------
// The application context: everything the shell needs to know of the
// application before it runs.

struct Identity {
  std::string product_name;  // window titles, application name
  std::string version;       // "1.0.1"
  std::string identifier;    // reverse-domain identifier, "com.raz.desktop"
  std::string package_name;  // name of the executable's package
  // Name of the resource folder: `<prefix>/share/<resource_folder>` beside
  // `<prefix>/bin/<executable>`.
  std::string resource_folder;
};

enum class TitleBarStyle { Visible, Overlay };

struct WindowConfig {
  std::string label;
  std::string title;
  // Relative to the application's origin ("index.html?quick-search"), or an
  // absolute URL.
  std::string url;
  double width = 800;  // logical pixels
  double height = 600;
  std::optional<double> min_width;
  std::optional<double> min_height;
  bool center = false;
  bool resizable = true;
  bool visible = true;
  bool decorations = true;
  bool always_on_top = false;
  bool skip_taskbar = false;
  bool focus = true;
  // An overlaid, transparent title bar and a hidden title. GTK 3 windows
  // decorated by the window manager have neither: the GTK backend shows the
  // ordinary title bar with the title.
  TitleBarStyle title_bar = TitleBarStyle::Visible;
  bool hidden_title = false;
};

// An RGBA picture, 8 bits a channel, rows top to bottom.
struct Image {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  Bytes rgba;
};

// One plug-in command key ("plugin:window|minimize") granted to the windows
// whose label matches one of the patterns ("main", or "*" for any).
struct PermissionGrant {
  std::string command;
  std::vector<std::string> windows;
};

struct Context {
  Identity identity;
  std::vector<WindowConfig> windows;  // created at start, in this order
  std::optional<Image> default_window_icon;
  // The plug-in commands pages may call. The application's own commands
  // are not subject to it.
  std::vector<PermissionGrant> grants;
  // Settings of plug-ins by plug-in name, as JSON text ("updater": {...}).
  std::map<std::string, std::string> plugin_settings;
  // When set, relative window URLs resolve against this address instead of
  // the application's origin (a development server).
  std::optional<std::string> dev_url;
};

// ---------------------------------------------------------------------------
// Private URL schemes.

using Header = std::pair<std::string, std::string>;
using Headers = std::vector<Header>;
// The value of the first header of that name (compared without case).
std::optional<std::string_view> find_header(const Headers& headers, std::string_view name);

struct SchemeRequest {
  std::string method;  // "GET"
  std::string url;     // full URL, "raz-media://localhost/abc"
  Headers headers;
  std::string window;  // label of the window whose page asked; may be empty
};

// A response body produced as it is read (a file range, for example). It is
// read on a thread other than the main thread; `read` fills the buffer with
// up to its size and gives the count, 0 at the end.
class BodyStream {
 public:
  virtual ~BodyStream() = default;
  virtual Result<std::size_t> read(std::span<std::uint8_t> buffer) = 0;
};

struct SchemeResponse {
  std::uint16_t status = 200;
  // Sent as they are: the engine does not add Content-Type or
  // Content-Length; scripts need a Content-Type header.
  Headers headers;
  std::variant<Bytes, std::unique_ptr<BodyStream>> body;
  // For a stream: the length it will deliver, when known.
  std::optional<std::uint64_t> stream_length;
};

namespace detail {
struct ResponderSink;
struct AnswerSink;
class Core;
}  // namespace detail

// The one-shot answer to a scheme request. It may be kept and completed
// later, from any thread. A responder dropped without an answer fails the
// request.
class SchemeResponder {
 public:
  explicit SchemeResponder(std::shared_ptr<detail::ResponderSink> sink);
  SchemeResponder(SchemeResponder&&) noexcept;
  SchemeResponder& operator=(SchemeResponder&&) noexcept;
  SchemeResponder(const SchemeResponder&) = delete;
  SchemeResponder& operator=(const SchemeResponder&) = delete;
  ~SchemeResponder();

  void respond(SchemeResponse response);
  bool responded() const;

 private:
  std::shared_ptr<detail::ResponderSink> sink_;
};

using SchemeHandler = std::function<void(App&, SchemeRequest, SchemeResponder)>;

struct SchemeOptions {
  bool secure = true;        // treated like https (no mixed-content blocking)
  bool cors_enabled = true;  // fetchable from other origins under CORS rules
  // Also the source of <audio> and <video> elements (the GTK backend plays
  // them through GStreamer, reached over a loopback bridge).
  bool media_elements = false;
};

// ---------------------------------------------------------------------------
// Commands from the pages.

class Payload {
 public:
  Payload() : value_(std::string("null")) {}
  static Payload json(std::string text) { return Payload(std::move(text)); }
  static Payload bytes(Bytes data) { return Payload(std::move(data)); }

  bool is_json() const { return std::holds_alternative<std::string>(value_); }
  bool is_bytes() const { return !is_json(); }
  // The JSON text of the arguments ("null" when the page sent none).
  const std::string& json_text() const { return std::get<std::string>(value_); }
  const Bytes& bytes() const { return std::get<Bytes>(value_); }

 private:
  explicit Payload(std::string text) : value_(std::move(text)) {}
  explicit Payload(Bytes data) : value_(std::move(data)) {}
  std::variant<std::string, Bytes> value_;
};

// The one-shot answer of an invocation, completed exactly once, from any
// thread. Resolving hands the page a JSON value; rejecting hands it a JSON
// value as the rejection (in this application always a string: use
// `reject_message`). An answer dropped unanswered rejects with
// "command {} ended without an answer".
class Answer {
 public:
  explicit Answer(std::shared_ptr<detail::AnswerSink> sink);
  Answer(Answer&&) noexcept;
  Answer& operator=(Answer&&) noexcept;
  Answer(const Answer&) = delete;
  Answer& operator=(const Answer&) = delete;
  ~Answer();

  void resolve(std::string json);
  void reject(std::string json);
  void reject_message(std::string_view message) { reject(json_string(message)); }
  bool answered() const;

 private:
  void release();
  std::shared_ptr<detail::AnswerSink> sink_;
};

struct Invocation {
  std::string command;
  std::string window;  // label of the calling window
  Payload payload;
  Answer answer;
};

// The command dispatcher. It takes the invocation over and returns whether
// it knows the command; for an unknown command it returns false, and the
// shell rejects the invocation with "Command {} not found".
using CommandHandler = std::function<bool(App&, Invocation)>;

// ---------------------------------------------------------------------------
// Window and run events, navigation, shortcuts, tray, dialogs.

struct WindowEvent {
  enum class Kind { CloseRequested, Focused, Unfocused, Moved, Resized, Destroyed };
  Kind kind;
  // CloseRequested only: keep the window (the hook then decides, e.g. hides).
  void prevent_close() { close_prevented = true; }
  bool close_prevented = false;
};
using WindowEventHook = std::function<void(Window&, WindowEvent&)>;

// The exit code with which `App::restart` ends the loop.
inline constexpr int restart_exit_code = INT_MAX;

struct RunEvent {
  enum class Kind {
    Ready,          // the loop runs, the windows exist and setup has returned
    ExitRequested,  // `code` empty: the user or the system asked to quit
    Reopen,         // the application was launched again while running
    Exit,           // the loop is ending; last event
  };
  Kind kind;
  std::optional<int> code;
  // ExitRequested only: the loop goes on.
  void prevent_exit() { exit_prevented = true; }
  bool exit_prevented = false;
};
using RunEventHandler = std::function<void(App&, RunEvent&)>;

struct NavigationRequest {
  std::string url;
  UrlParts parts;
};
// Asked before every navigation of a window's web view (frames included);
// true lets it happen. A window's first page is asked too.
using NavigationFilter = std::function<bool(App&, Window&, const NavigationRequest&)>;

// The GTK backend reports presses only (the X11 grab sees no releases).
enum class ShortcutState { Pressed, Released };
using ShortcutHandler = std::function<void(App&, const Accelerator&, ShortcutState)>;

using SetupHook = std::function<Result<void>(App&)>;

struct MenuItem {
  std::string id;
  std::string label;
  bool enabled = true;
};

struct TrayConfig {
  std::string id;
  std::optional<Image> icon;
  // A monochrome picture the system recolours; the GTK backend shows the
  // picture as it is.
  bool icon_as_template = false;
  // The GTK backend hands it to the indicator as its title and accessible
  // description (indicators have no tooltips).
  std::string tooltip;
  std::vector<MenuItem> menu;
  std::function<void(App&, const std::string& item_id)> on_menu;
};

enum class MessageKind { Info, Warning, Error };

struct MessageDialog {
  std::string title;
  std::string message;
  MessageKind kind = MessageKind::Info;
  // The accepting button (default "OK"); with `cancel_label` set there is a
  // second, cancelling button.
  std::optional<std::string> ok_label;
  std::optional<std::string> cancel_label;
  std::string parent_window;  // label, or empty for none
};

enum class FileDialogKind { Folder, OpenFile, SaveFile };

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;  // without the dot
};

struct FileDialog {
  std::string title;
  std::optional<std::filesystem::path> directory;  // where it starts
  std::string file_name;                           // proposed name (save)
  std::vector<FileFilter> filters;
  bool multiple = false;  // folders and open-file only
  std::string parent_window;
};

// true when the user accepted.
using MessageCallback = std::function<void(bool)>;
// The chosen paths; empty when the user cancelled.
using FileCallback = std::function<void(std::vector<std::filesystem::path>)>;

// ---------------------------------------------------------------------------
// The desktop: everything the application asks of the user's desktop beyond
// its own windows. Each backend has one (App::desktop); nothing outside the
// shell talks to the desktop any other way.

class Desktop {
 public:
  virtual ~Desktop() = default;

  // Opening and revealing, handed to the desktop's own programs (see
  // shell/desktop_programs.h). Each takes an absolute URL or an absolute
  // path only, never text that could read as an option. True when the
  // desktop did it, false when its program reported a failure; an error
  // (the system's text) when the program could not be started or waited for.
  //   open_url:    the user's browser or mail program
  //   open_path:   the application the desktop associates with the file
  //   reveal_path: a regular file shown selected in the file manager (else
  //                its folder opened); anything else opened itself
  virtual Result<bool> open_url(const std::string& url) = 0;
  virtual Result<bool> open_path(const std::string& path) = 0;
  virtual Result<bool> reveal_path(const std::string& path) = 0;

  // The application in front, by process id (none when unknown), whether a
  // process still runs, and asking to bring it to the front (false when
  // refused).
  virtual std::optional<std::int32_t> frontmost_app() = 0;
  virtual bool app_running(std::int32_t pid) = 0;
  virtual bool activate_app(std::int32_t pid) = 0;

  // Native dialogs, shown on the main thread; the callback runs on a thread
  // of its own once the user has answered.
  virtual void show_message(MessageDialog dialog, MessageCallback done) = 0;
  virtual void show_file_dialog(FileDialogKind kind, FileDialog dialog, FileCallback done) = 0;

  // Clipboard text (none when the clipboard holds no text).
  virtual Result<std::optional<std::string>> read_clipboard_text() = 0;
  virtual Result<void> write_clipboard_text(std::string text) = 0;
};

// An answer of open_url, open_path or reveal_path as the application reports
// it: a refusal of the desktop becomes `failure`, an error stays as it is.
inline Result<void> desktop_done(Result<bool> done, std::string_view failure) {
  if (!done) return base::fail(std::move(done).error());
  if (!*done) return base::fail(std::string(failure));
  return {};
}

// ---------------------------------------------------------------------------
// Managed state: one object per type, looked up by type.

class StateRegistry {
 public:
  // Stops the program with "state for type '{}' is already being managed"
  // when an object of that type is registered already.
  void add(std::type_index type, std::string type_name, std::shared_ptr<void> value);
  std::shared_ptr<void> find(std::type_index type) const;

 private:
  mutable std::mutex mutex_;
  std::map<std::type_index, std::shared_ptr<void>> states_;
};

// The full name of a type, "raz::app::AppState".
std::string type_name(const std::type_info& type);

// ---------------------------------------------------------------------------
// The application builder.

class Builder {
 public:
  Builder();

  // Plug-ins, recorded in the order they are registered.
  // A navigation plug-in: its filter must allow every navigation.
  Builder& plugin_navigation(std::string name, NavigationFilter filter);
  // Native dialogs; also turns the pages' alert and confirm into native
  // message dialogs, and offers "plugin:dialog|open".
  Builder& plugin_dialog();
  // Global shortcuts; `handler` is called for every press of a shortcut
  // registered with `App::register_shortcut`.
  Builder& plugin_global_shortcut(ShortcutHandler handler);
  // The updater: its settings come from the context ("updater").
  Builder& plugin_updater();

  template <class T>
  Builder& manage(std::shared_ptr<T> value) {
    parts_.states->add(typeid(T), type_name(typeid(T)), std::move(value));
    parts_.steps.push_back("state:" + type_name(typeid(T)));
    return *this;
  }
  template <class T, class... A>
  Builder& manage_new(A&&... args) {
    return manage<T>(std::make_shared<T>(std::forward<A>(args)...));
  }

  Builder& register_scheme(std::string scheme, SchemeHandler handler, SchemeOptions options = {});
  Builder& setup(SetupHook hook);
  Builder& on_window_event(WindowEventHook hook);
  Builder& invoke_handler(CommandHandler handler);

  // "plugin:external-links", "state:raz::app::UpdateSession",
  // "scheme:raz-media", "setup", "window-event", "invoke-handler": every
  // registration in order.
  const std::vector<std::string>& steps() const { return parts_.steps; }

  struct Scheme {
    std::string name;
    SchemeHandler handler;
    SchemeOptions options;
  };
  struct Parts {
    std::vector<std::string> plugins;
    std::vector<std::string> steps;
    std::vector<std::pair<std::string, NavigationFilter>> navigation_filters;
    bool dialog = false;
    std::optional<ShortcutHandler> shortcut_handler;
    bool updater = false;
    std::shared_ptr<StateRegistry> states;
    std::vector<Scheme> schemes;
    SetupHook setup;
    std::vector<WindowEventHook> window_hooks;
    CommandHandler command_handler;
  };
  Parts take_parts() { return std::move(parts_); }

 private:
  Parts parts_;
};

// ---------------------------------------------------------------------------
// Windows.

struct PhysicalPosition {
  std::int32_t x = 0;
  std::int32_t y = 0;
  friend bool operator==(const PhysicalPosition&, const PhysicalPosition&) = default;
};
struct PhysicalSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const PhysicalSize&, const PhysicalSize&) = default;
};
struct CursorPosition {
  double x = 0;
  double y = 0;
};
struct Rect {
  PhysicalPosition position;
  PhysicalSize size;
  bool contains(double x, double y) const;
  friend bool operator==(const Rect&, const Rect&) = default;
};
struct Monitor {
  std::string name;
  Rect bounds;     // physical pixels
  Rect work_area;  // the part that panels and docks leave free
  double scale_factor = 1;
};

// A window of the application with its web view. Windows live as long as
// the application; a destroyed window answers every call with an error.
class Window {
 public:
  virtual ~Window() = default;

  virtual const std::string& label() const = 0;
  virtual App& app() = 0;
  // The URL of the page the window shows.
  virtual std::string url() = 0;

  virtual Result<void> show() = 0;
  virtual Result<void> hide() = 0;
  virtual Result<void> focus() = 0;  // give it the keyboard focus
  virtual Result<void> minimize() = 0;
  virtual Result<void> unminimize() = 0;
  virtual Result<void> toggle_maximize() = 0;
  // Asks to close, as the close button does (window-event hooks may keep it).
  virtual Result<void> close() = 0;
  // Starts moving the window with the pointer (a page's drag region).
  virtual Result<void> start_dragging() = 0;

  virtual Result<bool> is_visible() = 0;
  virtual Result<bool> is_focused() = 0;
  virtual Result<bool> is_minimized() = 0;
  virtual Result<bool> is_maximized() = 0;
  virtual Result<std::string> title() = 0;
  virtual Result<double> scale_factor() = 0;

  // Frame included, physical pixels.
  virtual Result<PhysicalSize> outer_size() = 0;
  virtual Result<PhysicalSize> inner_size() = 0;
  virtual Result<PhysicalPosition> outer_position() = 0;
  // Moves the frame's top-left corner.
  virtual Result<void> set_position(PhysicalPosition position) = 0;

  // Conveniences over the App's calls.
  Result<CursorPosition> cursor_position();
  Result<std::optional<Monitor>> monitor_from_point(double x, double y);
  Result<void> emit(std::string_view event, std::string_view json_payload);
};

// ---------------------------------------------------------------------------
// The application handle: lives from `build` until the process ends.

class App {
 public:
  virtual ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // Runs the event loop: creates the windows, calls the setup hook (a
  // failure writes "Failed to setup app: {}" to standard error and ends the
  // loop with code 1), then reports Ready and the later run events to
  // `on_event`. Returns the exit code. Call it once, on the thread that
  // built the application.
  virtual int run(RunEventHandler on_event) = 0;

  const Context& context() const;
  // The plug-ins in registration order ("external-links", "dialog",
  // "global-shortcut", "updater").
  const std::vector<std::string>& plugins() const;
  // The builder's registration steps (see Builder::steps).
  const std::vector<std::string>& steps() const;

  // Managed state.
  template <class T>
  void manage(std::shared_ptr<T> value) {
    states().add(typeid(T), type_name(typeid(T)), std::move(value));
  }
  template <class T, class... A>
  T& manage_new(A&&... args) {
    auto value = std::make_shared<T>(std::forward<A>(args)...);
    T& ref = *value;
    manage<T>(std::move(value));
    return ref;
  }
  // The object of type T, or null when none is managed.
  template <class T>
  std::shared_ptr<T> state() const {
    return std::static_pointer_cast<T>(states().find(typeid(T)));
  }

  // Windows.
  virtual Window* window(std::string_view label) = 0;
  virtual std::vector<Window*> windows() = 0;

  // Events to the pages: to every window, or to the window with that label
  // (no such window: nothing happens). The payload is JSON text.
  virtual Result<void> emit(std::string_view event, std::string_view json_payload) = 0;
  virtual Result<void> emit_to(std::string_view label, std::string_view event, std::string_view json_payload) = 0;

  // Pointer and monitors (physical pixels).
  virtual Result<CursorPosition> cursor_position() = 0;
  virtual Result<std::vector<Monitor>> monitors() = 0;
  // The monitor containing the point, or none.
  Result<std::optional<Monitor>> monitor_from_point(double x, double y);

  // Tray icons, kept until the application ends.
  virtual Result<void> create_tray(TrayConfig config) = 0;
  virtual bool has_tray(std::string_view id) = 0;
  virtual Result<void> set_tray_menu(std::string_view id, std::vector<MenuItem> menu) = 0;

  // Global shortcuts (needs the global-shortcut plug-in). Registering parses
  // the text and fails with the parser's message, "the shortcut {} is
  // already registered", or the system's refusal; unregistering parses the
  // text again and fails when it is not registered.
  Result<void> register_shortcut(std::string_view accelerator);
  Result<void> unregister_shortcut(std::string_view accelerator);
  bool is_shortcut_registered(std::string_view accelerator);

  // The backend's desktop: opening, revealing, the application in front,
  // dialogs and the clipboard.
  virtual Desktop& desktop() = 0;

  // Native dialogs (the desktop's, see Desktop).
  void show_message(MessageDialog dialog, MessageCallback done) {
    desktop().show_message(std::move(dialog), std::move(done));
  }
  void show_file_dialog(FileDialogKind kind, FileDialog dialog, FileCallback done) {
    desktop().show_file_dialog(kind, std::move(dialog), std::move(done));
  }
  // The same, waiting for the answer; these refuse to run on the main thread.
  Result<bool> message_blocking(MessageDialog dialog);
  Result<std::optional<std::filesystem::path>> pick_folder_blocking(FileDialog dialog);
  Result<std::vector<std::filesystem::path>> pick_files_blocking(FileDialog dialog);
  Result<std::optional<std::filesystem::path>> save_file_blocking(FileDialog dialog);

  // Clipboard text (the desktop's, see Desktop).
  Result<std::optional<std::string>> read_clipboard_text() { return desktop().read_clipboard_text(); }
  Result<void> write_clipboard_text(std::string text) { return desktop().write_clipboard_text(std::move(text)); }

  // The main thread.
  virtual bool on_main_thread() const = 0;
  // Runs `work` on the main thread later; false when the loop has ended.
  virtual bool post(std::function<void()> work) = 0;
  // Runs `work` on the main thread and waits for its result (in place when
  // called on the main thread). `work` returns a Result; when the loop has
  // ended the call fails with "the event loop has ended".
  template <class F>
  auto call_on_main(F&& work) -> std::invoke_result_t<F&>;

  // Ends the loop with `code` (reported as ExitRequested with that code,
  // then Exit). Callable from any thread.
  virtual void exit(int code) = 0;
  // Ends the loop with `restart_exit_code` and starts the program again
  // with the same arguments once the loop has ended.
  virtual void restart() = 0;

  // `<prefix>/share/<resource_folder>` beside the executable's `bin`.
  virtual Result<std::filesystem::path> resource_dir() = 0;

  // Runs `work` once the first window shown at the start has its first
  // page (loaded, or its time to load has passed), or at once when that
  // has happened already: start-up work that the first picture does not
  // need waits here, out of its way. Runs on the thread that reports the
  // page (the main thread), or on the caller's when the page is there.
  void after_first_page(std::function<void()> work);

 protected:
  App(Context context, Builder::Parts parts);
  detail::Core& core() { return *core_; }
  const detail::Core& core() const { return *core_; }

  // Backend side of the shortcut calls: grab or release the key with the
  // system.
  virtual Result<void> grab_shortcut(const Accelerator& accelerator) = 0;
  virtual Result<void> release_shortcut(const Accelerator& accelerator) = 0;

  // The backend's word that the first page of the start is there (every
  // later call does nothing).
  void first_page_shown();

 private:
  StateRegistry& states() const;
  std::unique_ptr<detail::Core> core_;
};

template <class F>
auto App::call_on_main(F&& work) -> std::invoke_result_t<F&> {
  using R = std::invoke_result_t<F&>;
  if (on_main_thread()) return work();
  auto promise = std::make_shared<std::promise<R>>();
  auto future = promise->get_future();
  if (!post([promise, &work] { promise->set_value(work()); })) {
    return base::fail("the event loop has ended");
  }
  try {
    return future.get();
  } catch (const std::future_error&) {
    // The loop ended with the work still queued.
    return base::fail("the event loop has ended");
  }
}

}  // namespace raz::shell
