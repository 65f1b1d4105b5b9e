// The part of the shell that both backends share: the registrations of the
// builder, the routing of page invocations (plug-in permissions, the
// shell's own plug-in commands, the application's dispatcher), window
// hooks, shortcut bookkeeping and the one-shot answers. Toolkit-free;
// included by the backends only.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "shell/shell.h"

namespace raz::shell::detail {

// Where an invocation's answer goes: the backend's delivery to the page.
struct AnswerSink {
  std::string command;
  // Called once, on any thread, with (resolved?, JSON text).
  std::function<void(bool, std::string)> deliver;

  std::mutex mutex;
  bool done = false;
  bool handler_returned = false;
  bool dropped = false;

  // Completes the answer unless it is complete already; false then.
  bool finish(bool ok, std::string json);
};

// Makes an answer whose completion is handed to `deliver`.
std::pair<Answer, std::shared_ptr<AnswerSink>> make_answer(std::string command,
                                                           std::function<void(bool, std::string)> deliver);

struct ResponderSink {
  // Called once, on any thread; none when the responder was dropped.
  std::function<void(std::optional<SchemeResponse>)> deliver;
  std::atomic<bool> done{false};
};

// "Command {} not found" and friends, as the page receives them.
std::string not_found_message(std::string_view command);
std::string not_allowed_message(std::string_view command);

class Core {
 public:
  Core(Context context, Builder::Parts parts);

  const Context& context() const { return context_; }
  Builder::Parts& parts() { return parts_; }
  const Builder::Parts& parts() const { return parts_; }

  // The URL a window loads first.
  std::string window_url(const WindowConfig& config) const;
  // Whether the URL's origin is the application's own (or the development
  // address): the only pages that get the command channel.
  bool is_trusted_url(std::string_view url) const;
  // "raz://localhost" and the development origin, if any.
  std::vector<std::string> trusted_origins() const;

  // An invocation from a trusted page, on the main thread: plug-in commands
  // go through the grants to the shell's own commands, everything else to
  // the application's dispatcher. The invocation is always answered, once,
  // through `deliver` (resolved?, JSON text), possibly later and from
  // another thread.
  void invoke(App& app, std::string command, std::string window, Payload payload,
              std::function<void(bool, std::string)> deliver);

  // All navigation filters must allow.
  bool allow_navigation(App& app, Window& window, const NavigationRequest& request);
  void window_event(Window& window, WindowEvent& event);
  void shortcut_event(App& app, const Accelerator& accelerator, ShortcutState state);

  // Shortcut bookkeeping; `grab` / `release` talk to the system.
  Result<void> register_shortcut(std::string_view text, const std::function<Result<void>(const Accelerator&)>& grab);
  Result<void> unregister_shortcut(std::string_view text,
                                   const std::function<Result<void>(const Accelerator&)>& release);
  bool is_shortcut_registered(std::string_view text);
  std::vector<Accelerator> registered_shortcuts();

  Result<void> run_setup(App& app);

  // The first page of the start is there (see App::after_first_page).
  void after_first_page(std::function<void()> work);
  void first_page_shown();

 private:
  bool granted(std::string_view command, std::string_view window) const;
  void run_plugin_command(App& app, Invocation invocation);

  Context context_;
  Builder::Parts parts_;
  std::mutex shortcut_mutex_;
  std::vector<Accelerator> shortcuts_;
  std::mutex first_page_mutex_;
  bool first_page_shown_ = false;
  std::vector<std::function<void()>> after_first_page_;
};

// `<prefix>/share/<resource_folder>` for the running executable at
// `<prefix>/bin/<name>`.
Result<std::filesystem::path> default_resource_dir(const Identity& identity);

// The shell's own plug-in commands ("plugin:window|minimize", ...). Returns
// false when there is no such command (the invocation is untouched then).
bool run_builtin(App& app, Invocation& invocation);

}  // namespace raz::shell::detail
