// The headless backend: the whole shell in process, without a display.
// Windows are records, events and invocations are captured, scheme handlers
// are reached by URL, and a test (or a developer tool) plays the user:
// invoking a command as a given window, pressing a shortcut, clicking a tray
// item, answering the next dialog, closing a window, quitting.
//
// The event loop runs on the thread that calls `run`, or on a thread of its
// own after `start`. The controls below may be called from any other thread;
// they hand their work to the loop and wait for it (except where they return
// a future).
#pragma once

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "shell/desktop_programs.h"
#include "shell/shell.h"

namespace raz::shell::detail {
class Core;
}

namespace raz::shell::headless {

struct EmittedEvent {
  std::string target;  // empty: every window
  std::string event;
  std::string payload;  // JSON text
  friend bool operator==(const EmittedEvent&, const EmittedEvent&) = default;
};

struct InvokeResult {
  bool resolved = false;
  std::string json;  // the answer, or the rejection
  friend bool operator==(const InvokeResult&, const InvokeResult&) = default;
};

struct FetchResult {
  bool failed = false;  // the handler dropped the request, or its stream failed
  std::string error;
  std::uint16_t status = 0;
  Headers headers;
  Bytes body;
  std::string body_text() const { return std::string(body.begin(), body.end()); }
};

struct DialogRecord {
  enum class Kind { Message, Folder, OpenFile, SaveFile };
  Kind kind;
  MessageDialog message;  // Kind::Message
  FileDialog file;        // the other kinds
  bool answered = false;
};

// How the next dialog is answered: a message dialog by `accept`, a file
// dialog by `paths` (empty: cancelled).
struct DialogAnswer {
  bool accept = false;
  std::vector<std::filesystem::path> paths;
};

struct WindowState {
  std::string label;
  std::string url;
  std::string title;
  bool visible = false;
  bool focused = false;
  bool minimized = false;
  bool maximized = false;
  bool destroyed = false;
  PhysicalPosition position;
  PhysicalSize size;
  // Events this window's page received, in order.
  std::vector<EmittedEvent> received;
};

struct TrayState {
  std::string id;
  std::string tooltip;
  bool has_icon = false;
  std::optional<Image> icon;
  bool icon_as_template = false;
  std::vector<MenuItem> menu;
};

class HeadlessApp;

// The desktop of the headless backend: nothing leaves the process. Opening
// and revealing take the platform's own steps (shell/desktop_programs.h),
// but the programs are recorded instead of started, each ending as the test
// says; the application in front is whatever the test says; dialogs wait
// for the test's answers (HeadlessApp::answer_next_dialog); the clipboard
// is a string.
class HeadlessDesktop final : public ProgramDesktop {
 public:
  explicit HeadlessDesktop(HeadlessApp& app);

  // --- Desktop ---
  std::optional<std::int32_t> frontmost_app() override;
  bool app_running(std::int32_t pid) override;
  bool activate_app(std::int32_t pid) override;
  void show_message(MessageDialog dialog, MessageCallback done) override;
  void show_file_dialog(FileDialogKind kind, FileDialog dialog, FileCallback done) override;
  Result<std::optional<std::string>> read_clipboard_text() override;
  Result<void> write_clipboard_text(std::string text) override;

  // --- controls ---
  // The programs that would have run since the last call, each as its name
  // followed by its arguments (the array of `program_line`).
  std::vector<std::vector<std::string>> take_programs();
  // How a program ends from now on (default 0), or that no program can be
  // started at all (with the system's text; nothing is then recorded).
  void set_exit_code(const std::string& program, int code);
  void refuse_programs(std::optional<std::string> error);
  // The application in front, whether every other application still runs,
  // whether activation requests are granted, and those made so far.
  void set_frontmost(std::optional<std::int32_t> pid);
  void set_apps_running(bool running);
  void grant_activation(bool granted);
  std::vector<std::int32_t> activations();

 private:
  Result<base::ExitStatus> run(const base::Command& command);

  HeadlessApp& app_;
  std::mutex mutex_;
  std::vector<std::vector<std::string>> programs_run_;
  std::map<std::string, int, std::less<>> exit_codes_;
  std::optional<std::string> refusal_;
  std::optional<std::int32_t> frontmost_;
  bool running_ = true;
  bool granted_ = true;
  std::vector<std::int32_t> activations_;
};

class HeadlessApp final : public App {
 public:
  HeadlessApp(Context context, Builder::Parts parts);
  ~HeadlessApp() override;

  // --- App ---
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

  // --- controls ---
  // The desktop's own controls (programs, the application in front).
  HeadlessDesktop& headless_desktop() { return desktop_; }
  // Runs the loop on a thread of its own and returns once the windows exist
  // and setup has run; `wait` joins it.
  void start(RunEventHandler on_event = {});
  int wait();
  // Waits until the loop has carried out everything handed to it so far.
  void drain();

  // Invokes a command as the page of window `label` would. A window that is
  // missing or shows a page of another origin cannot invoke: the answer is
  // then a rejection saying so.
  std::future<InvokeResult> invoke(std::string label, std::string command, Payload payload = Payload::json("{}"));
  InvokeResult invoke_and_wait(std::string label, std::string command, Payload payload = Payload::json("{}"));

  // A request to a registered scheme, as a page of `window` would make it.
  std::future<FetchResult> fetch(std::string url, std::string method = "GET", Headers headers = {},
                                 std::string window = {});
  // A navigation of window `label` (of its top document, or of a frame in
  // it): asks the navigation filters and, when they allow a top-document
  // navigation, the window shows `url`. Returns whether it was allowed.
  bool navigate(std::string label, std::string url, bool main_frame = true);

  void press_shortcut(std::string_view accelerator);
  void release_shortcut_key(std::string_view accelerator);
  // Makes the system refuse every later registration.
  void refuse_shortcuts(bool refuse);
  // Canonical texts of the shortcuts grabbed from the system.
  std::vector<std::string> grabbed_shortcuts();

  void click_tray_item(std::string tray_id, std::string item_id);
  std::optional<TrayState> tray(std::string_view id);

  // Answers the oldest unanswered dialog, or the next one to be shown.
  void answer_next_dialog(DialogAnswer answer);
  std::vector<DialogRecord> dialogs();

  // Every emission in order; and clearing them (windows' lists too).
  std::vector<EmittedEvent> events();
  void clear_events();

  std::optional<WindowState> window_state(std::string_view label);
  void set_cursor(double x, double y);
  void set_monitors(std::vector<Monitor> monitors);
  // The user clicks the window's close button.
  void request_close(std::string label);
  // The window gains or loses the keyboard focus as if the user did it.
  void set_focus(std::string label, bool focused);
  // The user quits through the system (no exit code), or launches the
  // application again.
  void request_exit();
  void reopen();

  std::optional<int> exit_code();
  bool restart_requested();

  class HWindow;

 protected:
  Result<void> grab_shortcut(const Accelerator& accelerator) override;
  Result<void> release_shortcut(const Accelerator& accelerator) override;

 private:
  friend class HWindow;
  friend class HeadlessDesktop;
  void sync(const std::function<void()>& work);
  void run_event(RunEvent& event);
  void end_loop(int code);
  void queue_window_event(HWindow* window, WindowEvent::Kind kind);
  void change_focus(HWindow* window, bool focused);
  void offer_dialog_answers();
  void spawn(std::function<void()> work);

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  std::thread::id main_id_{};
  bool started_ = false;
  bool running_ = false;  // windows created, setup run
  bool ended_ = false;
  bool stop_ = false;
  int code_ = 0;
  std::optional<int> exit_code_;
  bool restart_ = false;
  RunEventHandler on_event_;
  std::thread loop_thread_;

  std::vector<std::unique_ptr<HWindow>> windows_;
  std::vector<EmittedEvent> events_;
  CursorPosition cursor_;
  std::vector<Monitor> monitors_;
  std::map<std::string, TrayConfig, std::less<>> trays_;
  std::vector<std::string> grabbed_;
  bool refuse_shortcuts_ = false;
  std::optional<std::string> clipboard_;
  HeadlessDesktop desktop_{*this};

  struct PendingDialog {
    DialogRecord record;
    MessageCallback on_message;
    FileCallback on_file;
  };
  std::vector<PendingDialog> dialogs_;
  std::deque<DialogAnswer> dialog_answers_;

  std::mutex threads_mutex_;
  std::vector<std::thread> threads_;
};

Result<std::unique_ptr<HeadlessApp>> build(Builder builder, Context context);

}  // namespace raz::shell::headless
