/*
 * Shared, toolkit-free half of the window shell: it splits URLs, keeps managed state, collects the
 * builder's registrations, and wraps the App calls that need a thread hop or a wait. The Builder
 * fills one Parts record, which the App constructor hands with the context to the Core it owns;
 * plug-in lists, steps and states are read back from there. Scheme responders and command answers
 * share a sink with the side that delivers the result, and its done flag lets one outcome through.
 * Shortcut calls are carried to the main thread, while the blocking dialog calls refuse to run on
 * it.
 */
#include "shell/shell.h"

#include <cxxabi.h>
#include <fmt/format.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>

#include "shell/core.h"

namespace raz::shell {
namespace {

// std::tolower is undefined for negative values, so each char passes through unsigned char first;
// bytes of UTF-8 text may be negative as plain char.
std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Comparing sizes first spares the two lowered copies for names that cannot match.
bool iequals(std::string_view a, std::string_view b) { return a.size() == b.size() && lower(a) == lower(b); }

constexpr std::string_view kMainThreadDialog = "a dialog cannot be awaited on the main thread";

}  // namespace

std::string app_origin() { return fmt::format("{}://{}", app_scheme, app_host); }

UrlParts split_url(std::string_view url) {
  UrlParts parts;
  // Scheme: a letter, then letters, digits, "+", "-" or ".", then ":".
  size_t colon = url.find(':');
  // The colon alone decides, so "localhost:8080/x" reads as scheme "localhost" with path "8080/x"
  // and no host, while "/a:b" has no scheme because it starts with a slash.
  bool has_scheme = colon != std::string_view::npos && colon > 0 && std::isalpha(static_cast<unsigned char>(url[0]));
  for (size_t i = 0; has_scheme && i < colon; ++i) {
    char c = url[i];
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') has_scheme = false;
  }
  std::string_view rest = url;
  if (has_scheme) {
    parts.scheme = lower(url.substr(0, colon));
    rest = url.substr(colon + 1);
  }
  // The fragment must be cut before the query: in "/a#b?c" the question mark belongs to the
  // fragment, and searching for it first would invent a query.
  if (size_t hash = rest.find('#'); hash != std::string_view::npos) {
    parts.fragment = std::string(rest.substr(hash + 1));
    rest = rest.substr(0, hash);
  }
  if (size_t q = rest.find('?'); q != std::string_view::npos) {
    parts.query = std::string(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }
  // An authority is read only after a scheme. "mailto:a@b" keeps an empty host and the path "a@b";
  // "//host/x" without a scheme stays a path as a whole.
  if (has_scheme && rest.starts_with("//")) {
    rest.remove_prefix(2);
    size_t slash = rest.find('/');
    std::string_view authority = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash);
    if (size_t at = authority.rfind('@'); at != std::string_view::npos) authority = authority.substr(at + 1);
    std::string_view host = authority;
    std::string_view port;
    // A bracketed IPv6 address contains colons itself, so its port is looked for only behind the
    // bracket: "[::1]:8080" gives host "[::1]", brackets kept, and port 8080.
    if (authority.starts_with('[')) {
      size_t close = authority.find(']');
      host = authority.substr(0, close == std::string_view::npos ? authority.size() : close + 1);
      std::string_view after = close == std::string_view::npos ? std::string_view{} : authority.substr(close + 1);
      if (after.starts_with(':')) port = after.substr(1);
    } else if (size_t pc = authority.rfind(':'); pc != std::string_view::npos) {
      host = authority.substr(0, pc);
      port = authority.substr(pc + 1);
    }
    parts.host = lower(host);
    if (!port.empty()) {
      unsigned long value = 0;
      // Five characters at most keep strtoul far from overflow; the range check below then drops
      // values such as 99999. A port that fails either test, or is not all digits, leaves `port`
      // empty.
      bool digits = port.size() <= 5;
      for (char c : port) digits = digits && std::isdigit(static_cast<unsigned char>(c));
      if (digits) value = std::strtoul(std::string(port).c_str(), nullptr, 10);
      bool is_default = (parts.scheme == "http" && value == 80) || (parts.scheme == "https" && value == 443);
      if (digits && value <= 65535 && !is_default) parts.port = static_cast<std::uint16_t>(value);
    }
    if (rest.empty() && (parts.scheme == "http" || parts.scheme == "https")) rest = "/";
  }
  parts.path = std::string(rest);
  return parts;
}

// The returned view points into `headers` and is valid only while that list stays alive and
// unchanged.
std::optional<std::string_view> find_header(const Headers& headers, std::string_view name) {
  for (const auto& [k, v] : headers) {
    if (iequals(k, name)) return std::string_view(v);
  }
  return std::nullopt;
}

// Left and top edges are inside, right and bottom edges outside, so with two 1920-wide monitors
// side by side x = 1920 belongs to the second alone. Adding in double avoids overflow of the
// 32-bit position.
bool Rect::contains(double x, double y) const {
  return x >= position.x && y >= position.y && x < double(position.x) + size.width &&
         y < double(position.y) + size.height;
}

// --- managed state ---------------------------------------------------------

std::string type_name(const std::type_info& type) {
  // The demangler allocates its result with malloc, hence the free below, which also accepts null.
  // When demangling fails the raw name is used.
  int status = 0;
  char* demangled = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
  std::string name = status == 0 && demangled ? demangled : type.name();
  std::free(demangled);
  return name;
}

// emplace leaves an existing entry untouched and reports it, which is how a second registration of
// a type is noticed.
void StateRegistry::add(std::type_index type, std::string name, std::shared_ptr<void> value) {
  std::lock_guard lock(mutex_);
  if (!states_.emplace(type, std::move(value)).second) {
    // A programming error: each type is registered once.
    std::fprintf(stderr, "state for type '%s' is already being managed\n", name.c_str());
    // _Exit runs no destructors or exit handlers and need not flush streams, so the message is
    // flushed by hand first.
    std::fflush(stderr);
    std::_Exit(101);
  }
}

// Handing out a shared_ptr lets the caller go on using the object after the lock is released.
std::shared_ptr<void> StateRegistry::find(std::type_index type) const {
  std::lock_guard lock(mutex_);
  auto it = states_.find(type);
  return it == states_.end() ? nullptr : it->second;
}

// --- builder ---------------------------------------------------------------

Builder::Builder() { parts_.states = std::make_shared<StateRegistry>(); }

// The name is copied into both lists before it is moved into the filter entry; moving it earlier
// would record an empty plug-in name.
Builder& Builder::plugin_navigation(std::string name, NavigationFilter filter) {
  parts_.plugins.push_back(name);
  parts_.steps.push_back("plugin:" + name);
  parts_.navigation_filters.emplace_back(std::move(name), std::move(filter));
  return *this;
}

Builder& Builder::plugin_dialog() {
  parts_.plugins.push_back("dialog");
  parts_.steps.push_back("plugin:dialog");
  parts_.dialog = true;
  return *this;
}

Builder& Builder::plugin_global_shortcut(ShortcutHandler handler) {
  parts_.plugins.push_back("global-shortcut");
  parts_.steps.push_back("plugin:global-shortcut");
  // Setting this optional is what App::register_shortcut and unregister_shortcut test to see
  // whether the plug-in is there.
  parts_.shortcut_handler = std::move(handler);
  return *this;
}

Builder& Builder::plugin_updater() {
  parts_.plugins.push_back("updater");
  parts_.steps.push_back("plugin:updater");
  parts_.updater = true;
  return *this;
}

Builder& Builder::register_scheme(std::string scheme, SchemeHandler handler, SchemeOptions options) {
  // Must precede the move of `scheme` on the next line.
  parts_.steps.push_back("scheme:" + scheme);
  parts_.schemes.push_back({std::move(scheme), std::move(handler), options});
  return *this;
}

// A second call replaces the hook, yet both calls appear in the steps; invoke_handler behaves the
// same way, whereas window-event hooks accumulate.
Builder& Builder::setup(SetupHook hook) {
  parts_.steps.push_back("setup");
  parts_.setup = std::move(hook);
  return *this;
}

Builder& Builder::on_window_event(WindowEventHook hook) {
  parts_.steps.push_back("window-event");
  parts_.window_hooks.push_back(std::move(hook));
  return *this;
}

Builder& Builder::invoke_handler(CommandHandler handler) {
  parts_.steps.push_back("invoke-handler");
  parts_.command_handler = std::move(handler);
  return *this;
}

// --- one-shot answers ------------------------------------------------------

SchemeResponder::SchemeResponder(std::shared_ptr<detail::ResponderSink> sink) : sink_(std::move(sink)) {}
// Moving empties the source's sink, so destroying the moved-from responder does not fail the
// request.
SchemeResponder::SchemeResponder(SchemeResponder&&) noexcept = default;
SchemeResponder& SchemeResponder::operator=(SchemeResponder&& other) noexcept {
  if (this != &other) {
    // The request held so far is about to lose its responder, so it is failed now unless it was
    // answered.
    if (sink_ && !sink_->done.exchange(true)) sink_->deliver(std::nullopt);
    sink_ = std::move(other.sink_);
  }
  return *this;
}
SchemeResponder::~SchemeResponder() {
  if (sink_ && !sink_->done.exchange(true)) sink_->deliver(std::nullopt);
}
void SchemeResponder::respond(SchemeResponse response) {
  // The atomic exchange lets exactly one caller deliver, even with threads racing; a later
  // response is discarded.
  if (sink_ && !sink_->done.exchange(true)) sink_->deliver(std::move(response));
}
// A moved-from responder counts as responded, since nothing can be answered through it.
bool SchemeResponder::responded() const { return !sink_ || sink_->done.load(); }

Answer::Answer(std::shared_ptr<detail::AnswerSink> sink) : sink_(std::move(sink)) {}
Answer::Answer(Answer&&) noexcept = default;
Answer& Answer::operator=(Answer&& other) noexcept {
  if (this != &other) {
    release();
    sink_ = std::move(other.sink_);
  }
  return *this;
}

Answer::~Answer() { release(); }

// Gives up an unanswered invocation. Marking it dropped and reading `handler_returned` happen
// under one lock, so no other holder of the mutex can act between the two. `finish` is called
// after the lock is released.
void Answer::release() {
  if (!sink_) return;
  bool late = false;
  {
    std::lock_guard lock(sink_->mutex);
    if (sink_->done) return;
    sink_->dropped = true;
    late = sink_->handler_returned;
  }
  // Dropped after the dispatcher had taken it over: the page still gets an
  // answer. Dropped during the dispatcher's call: the shell decides when the
  // call returns (unknown command or lost answer).
  if (late) sink_->finish(false, json_string(fmt::format("command {} ended without an answer", sink_->command)));
  sink_.reset();
}

// Does nothing on a moved-from answer, as does reject.
void Answer::resolve(std::string json) {
  if (sink_) sink_->finish(true, std::move(json));
}
void Answer::reject(std::string json) {
  if (sink_) sink_->finish(false, std::move(json));
}
bool Answer::answered() const {
  if (!sink_) return true;
  std::lock_guard lock(sink_->mutex);
  return sink_->done;
}

// --- windows and the application -------------------------------------------

Result<CursorPosition> Window::cursor_position() { return app().cursor_position(); }
Result<std::optional<Monitor>> Window::monitor_from_point(double x, double y) { return app().monitor_from_point(x, y); }
Result<void> Window::emit(std::string_view event, std::string_view json_payload) {
  return app().emit_to(label(), event, json_payload);
}

App::App(Context context, Builder::Parts parts)
    : core_(std::make_unique<detail::Core>(std::move(context), std::move(parts))) {}
App::~App() = default;

const Context& App::context() const { return core_->context(); }
void App::after_first_page(std::function<void()> work) { core_->after_first_page(std::move(work)); }
void App::first_page_shown() { core_->first_page_shown(); }
const std::vector<std::string>& App::plugins() const { return core_->parts().plugins; }
const std::vector<std::string>& App::steps() const { return core_->parts().steps; }
StateRegistry& App::states() const { return *core_->parts().states; }

// Where monitors overlap, the first in the backend's order wins. A point outside all of them is a
// success with an empty value, not an error.
Result<std::optional<Monitor>> App::monitor_from_point(double x, double y) {
  auto all = RAZ_TRY(monitors());
  for (auto& m : all) {
    if (m.bounds.contains(x, y)) return std::optional<Monitor>(std::move(m));
  }
  return std::optional<Monitor>();
}

// The plug-in check runs on the caller's thread. The parts that touch the system run on the main
// thread: the core gets the backend's grab as a callback, and unregister_shortcut passes the
// release likewise.
Result<void> App::register_shortcut(std::string_view accelerator) {
  if (!core_->parts().shortcut_handler) return base::fail("the global-shortcut plug-in is not registered");
  return call_on_main([&]() -> Result<void> {
    return core_->register_shortcut(accelerator, [this](const Accelerator& a) { return grab_shortcut(a); });
  });
}

Result<void> App::unregister_shortcut(std::string_view accelerator) {
  if (!core_->parts().shortcut_handler) return base::fail("the global-shortcut plug-in is not registered");
  return call_on_main([&]() -> Result<void> {
    return core_->unregister_shortcut(accelerator, [this](const Accelerator& a) { return release_shortcut(a); });
  });
}

// Asks the core directly on the calling thread, without the plug-in check or the hop to the main
// thread.
bool App::is_shortcut_registered(std::string_view accelerator) { return core_->is_shortcut_registered(accelerator); }

namespace {

template <class T>
Result<T> await_dialog(App& app, const std::function<void(std::function<void(T)>)>& show) {
  // Dialogs are shown on the main thread, so waiting there would block the very loop that has to
  // show this one.
  if (app.on_main_thread()) return base::fail(std::string(kMainThreadDialog));
  // std::function needs a copyable callable and a promise can only be moved, so the callback
  // shares it by pointer. The callback must run at most once: a second set_value throws.
  auto promise = std::make_shared<std::promise<T>>();
  auto future = promise->get_future();
  show([promise](T value) { promise->set_value(std::move(value)); });
  try {
    return future.get();
  } catch (const std::future_error&) {
    return base::fail("the dialog was closed without an answer");
  }
}

}  // namespace

Result<bool> App::message_blocking(MessageDialog dialog) {
  // `show` is invoked once, before await_dialog starts to wait, so moving the dialog out of the
  // by-reference capture is sound.
  return await_dialog<bool>(*this, [&](std::function<void(bool)> done) { show_message(std::move(dialog), done); });
}

Result<std::optional<std::filesystem::path>> App::pick_folder_blocking(FileDialog dialog) {
  // One folder is returned, so multiple choice is switched off whatever the caller set. Cancelling
  // gives an empty optional as a success, which keeps it apart from an error.
  dialog.multiple = false;
  auto paths = RAZ_TRY(await_dialog<std::vector<std::filesystem::path>>(
      *this, [&](FileCallback done) { show_file_dialog(FileDialogKind::Folder, std::move(dialog), done); }));
  if (paths.empty()) return std::optional<std::filesystem::path>();
  return std::optional<std::filesystem::path>(paths.front());
}

// Leaves `multiple` as the caller set it; a cancelled dialog is an empty list.
Result<std::vector<std::filesystem::path>> App::pick_files_blocking(FileDialog dialog) {
  return await_dialog<std::vector<std::filesystem::path>>(
      *this, [&](FileCallback done) { show_file_dialog(FileDialogKind::OpenFile, std::move(dialog), done); });
}

Result<std::optional<std::filesystem::path>> App::save_file_blocking(FileDialog dialog) {
  // As with folders, a save dialog yields one path at most, and only the front of the list is
  // used.
  dialog.multiple = false;
  auto paths = RAZ_TRY(await_dialog<std::vector<std::filesystem::path>>(
      *this, [&](FileCallback done) { show_file_dialog(FileDialogKind::SaveFile, std::move(dialog), done); }));
  if (paths.empty()) return std::optional<std::filesystem::path>();
  return std::optional<std::filesystem::path>(paths.front());
}

}  // namespace raz::shell
