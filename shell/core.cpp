/*
 * Routes page invocations and keeps the state that the backends share. Invocations enter through
 * invoke, which sends "plugin:" commands through the grants to the built-in commands and the rest
 * to the application's handler. An AnswerSink shared with the Answer lets the first completion
 * through and turns later ones away. Origin checks compare a page with the application's own
 * origin and the development address. Shortcuts and work waiting for the first page each have
 * their own mutex.
 */
#include "shell/core.h"

#include <fmt/format.h>

#include <cstdio>

namespace raz::shell::detail {
namespace {

// Gives scheme, host and, when split_url reports one, port; path and query are left out. An empty
// result means the URL has no usable origin, which the callers test for.
std::string origin_of(std::string_view url) {
  UrlParts p = split_url(url);
  if (p.scheme.empty() || !p.host) return {};
  std::string o = p.scheme + "://" + *p.host;
  if (p.port) o += fmt::format(":{}", *p.port);
  return o;
}

// A window label pattern: an exact label, or "*" standing for any run of
// characters.
bool matches(std::string_view pattern, std::string_view text) {
  size_t star = pattern.find('*');
  if (star == std::string_view::npos) return pattern == text;
  std::string_view head = pattern.substr(0, star);
  if (!text.starts_with(head)) return false;
  std::string_view rest_pattern = pattern.substr(star + 1);
  // The star may stand for nothing, so the first try starts right after the head, and the last
  // one, at text.size(), leaves an empty rest. "main*" therefore matches both "main" and "main-2".
  // Further stars are handled by the recursion.
  for (size_t i = head.size(); i <= text.size(); ++i) {
    if (matches(rest_pattern, text.substr(i))) return true;
  }
  return false;
}

}  // namespace

bool AnswerSink::finish(bool ok, std::string json) {
  {
    std::lock_guard lock(mutex);
    if (done) return false;
    // Claimed under the lock, so of two threads finishing at once just one goes on to deliver.
    done = true;
  }
  // Called after the lock is released, so a slow callback holds nobody up and one that reaches
  // this sink again cannot deadlock.
  if (deliver) deliver(ok, std::move(json));
  return true;
}

// The sink is returned beside the Answer because the Answer is moved into the invocation, while
// invoke still has to look at the outcome afterwards.
std::pair<Answer, std::shared_ptr<AnswerSink>> make_answer(std::string command,
                                                           std::function<void(bool, std::string)> deliver) {
  auto sink = std::make_shared<AnswerSink>();
  sink->command = std::move(command);
  sink->deliver = std::move(deliver);
  return {Answer(sink), sink};
}

std::string not_found_message(std::string_view command) { return fmt::format("Command {} not found", command); }
std::string not_allowed_message(std::string_view command) {
  return fmt::format("Command {} not allowed by ACL", command);
}

Core::Core(Context context, Builder::Parts parts) : context_(std::move(context)), parts_(std::move(parts)) {}

std::string Core::window_url(const WindowConfig& config) const {
  std::string_view url = config.url;
  if (url.find("://") != std::string_view::npos || url.starts_with("about:") || url.starts_with("data:")) {
    return std::string(url);
  }
  std::string base = context_.dev_url ? *context_.dev_url : app_origin();
  while (!base.empty() && base.back() == '/') base.pop_back();
  while (url.starts_with('/')) url.remove_prefix(1);
  return base + "/" + std::string(url);
}

std::vector<std::string> Core::trusted_origins() const {
  std::vector<std::string> out{app_origin()};
  if (context_.dev_url) {
    std::string dev = origin_of(*context_.dev_url);
    if (!dev.empty()) out.push_back(dev);
  }
  return out;
}

bool Core::is_trusted_url(std::string_view url) const {
  std::string origin = origin_of(url);
  if (origin.empty()) return false;
  for (const auto& o : trusted_origins()) {
    // The whole origin must be equal, not just a prefix, so another port or a longer host name
    // does not pass.
    if (o == origin) return true;
  }
  return false;
}

// Grants for the same command add up: one matching window pattern in one of them is enough, and a
// command without a grant is refused.
bool Core::granted(std::string_view command, std::string_view window) const {
  for (const auto& g : context_.grants) {
    if (g.command != command) continue;
    for (const auto& pattern : g.windows) {
      if (matches(pattern, window)) return true;
    }
  }
  return false;
}

void Core::run_plugin_command(App& app, Invocation invocation) {
  // The grant is checked before the command is looked up, so an unknown command without a grant is
  // reported as not allowed, not as not found.
  if (!granted(invocation.command, invocation.window)) {
    invocation.answer.reject_message(not_allowed_message(invocation.command));
    return;
  }
  if (!run_builtin(app, invocation)) invocation.answer.reject_message(not_found_message(invocation.command));
}

void Core::invoke(App& app, std::string command, std::string window, Payload payload,
                  std::function<void(bool, std::string)> deliver) {
  auto [answer, sink] = make_answer(command, std::move(deliver));
  // The command is copied here because its name is needed for the messages after the invocation
  // has been moved away.
  Invocation invocation{command, std::move(window), std::move(payload), std::move(answer)};
  if (command.starts_with("plugin:")) {
    run_plugin_command(app, std::move(invocation));
    return;
  }
  bool handled = parts_.command_handler && parts_.command_handler(app, std::move(invocation));
  bool dropped = false;
  {
    // Marking the return and reading dropped under one lock leaves no gap between the two: a drop
    // recorded before this point is answered below.
    std::lock_guard lock(sink->mutex);
    sink->handler_returned = true;
    dropped = sink->dropped;
  }
  // Tested before dropped, because a handler that declines may also have let the answer go, and
  // the page should then read "not found". Both calls do nothing if an answer was already
  // delivered.
  if (!handled) {
    sink->finish(false, json_string(not_found_message(command)));
  } else if (dropped) {
    sink->finish(false, json_string(fmt::format("command {} ended without an answer", command)));
  }
}

bool Core::allow_navigation(App& app, Window& window, const NavigationRequest& request) {
  for (auto& [name, filter] : parts_.navigation_filters) {
    // The first refusal ends the loop, so later filters do not see the request. Empty filters
    // count as consent.
    if (filter && !filter(app, window, request)) return false;
  }
  return true;
}

void Core::window_event(Window& window, WindowEvent& event) {
  for (auto& hook : parts_.window_hooks) {
    if (hook) hook(window, event);
  }
}

void Core::shortcut_event(App& app, const Accelerator& accelerator, ShortcutState state) {
  if (parts_.shortcut_handler && *parts_.shortcut_handler) (*parts_.shortcut_handler)(app, accelerator, state);
}

Result<void> Core::register_shortcut(std::string_view text,
                                     const std::function<Result<void>(const Accelerator&)>& grab) {
  Accelerator acc = RAZ_TRY(parse_accelerator(text));
  // Held across grab, so the duplicate check, the grab and the new entry form one step. The
  // callback must not call the shortcut methods of this object, since the mutex is not recursive.
  std::lock_guard lock(shortcut_mutex_);
  for (const auto& a : shortcuts_) {
    if (a == acc) return base::fail(fmt::format("the shortcut {} is already registered", text));
  }
  // Comes before the entry is added, so a failed grab leaves the list as it was.
  RAZ_TRY_VOID(grab(acc));
  shortcuts_.push_back(std::move(acc));
  return {};
}

Result<void> Core::unregister_shortcut(std::string_view text,
                                       const std::function<Result<void>(const Accelerator&)>& release) {
  Accelerator acc = RAZ_TRY(parse_accelerator(text));
  std::lock_guard lock(shortcut_mutex_);
  for (auto it = shortcuts_.begin(); it != shortcuts_.end(); ++it) {
    if (*it == acc) {
      // If the release fails, the function returns here and the shortcut stays listed as
      // registered.
      RAZ_TRY_VOID(release(acc));
      shortcuts_.erase(it);
      return {};
    }
  }
  return base::fail(fmt::format("the shortcut {} is not registered", text));
}

bool Core::is_shortcut_registered(std::string_view text) {
  auto acc = parse_accelerator(text);
  if (!acc) return false;
  std::lock_guard lock(shortcut_mutex_);
  for (const auto& a : shortcuts_) {
    if (a == *acc) return true;
  }
  return false;
}

std::vector<Accelerator> Core::registered_shortcuts() {
  std::lock_guard lock(shortcut_mutex_);
  return shortcuts_;
}

Result<std::filesystem::path> default_resource_dir(const Identity& identity) {
  std::error_code ec;
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return base::fail(fmt::format("cannot find the running executable: {}", ec.message()));
  if (identity.resource_folder.empty()) return base::fail("the application names no resource folder");
  // Two parent steps drop the file name and its folder: "/usr/bin/app" leads to "/usr/share/" plus
  // the resource folder.
  return exe.parent_path().parent_path() / "share" / identity.resource_folder;
}

Result<void> Core::run_setup(App& app) {
  if (!parts_.setup) return {};
  return parts_.setup(app);
}

void Core::after_first_page(std::function<void()> work) {
  {
    std::lock_guard lock(first_page_mutex_);
    if (!first_page_shown_) {
      after_first_page_.push_back(std::move(work));
      return;
    }
  }
  // Runs at once on the caller's thread, outside the lock, so the work may itself call
  // after_first_page.
  work();
}

void Core::first_page_shown() {
  std::vector<std::function<void()>> waiting;
  {
    std::lock_guard lock(first_page_mutex_);
    if (first_page_shown_) return;
    first_page_shown_ = true;
    // Taking the whole list under the lock lets the work run without it. Work handed in from now
    // on sees the flag and runs directly, possibly ahead of entries still waiting in this loop.
    waiting.swap(after_first_page_);
  }
  for (auto& work : waiting) work();
}

}  // namespace raz::shell::detail
