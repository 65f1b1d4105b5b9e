/*
 * Runs an application of the shell without a display: windows, dialogs, trays, shortcuts and the
 * clipboard are values in memory that a caller can drive and read back. One thread is the loop:
 * run() creates the windows, calls setup, then takes tasks from a queue until end_loop() stops it.
 * Other threads reach it through post(), which returns at once, or sync(), which waits for the
 * work. The application's mutex guards the shared state and is released before handlers, or
 * methods that lock it themselves, are called. Emitted events, dialogs and started programs are
 * recorded for later inspection.
 */
#include "shell/headless/headless.h"

#include <fmt/format.h>

#include <cstdio>

#include "shell/core.h"

namespace raz::shell::headless {

using detail::Core;

// A window that consists of its WindowState alone. Controls such as show() and queries such as
// title() go through the loop and fail once the window is destroyed, while url(), snapshot() and
// destroyed() read the state on the calling thread. Destruction is only a mark: the object stays
// in the application's list, so the pointers held by queued events remain valid.
class HeadlessApp::HWindow final : public Window {
 public:
  HWindow(HeadlessApp& app, WindowState state) : app_(app), state_(std::move(state)) {}

  // Read without the lock, because the label is set before the window is built and nothing here
  // changes it afterwards.
  const std::string& label() const override { return state_.label; }
  App& app() override { return app_; }
  std::string url() override {
    std::lock_guard lock(app_.mutex_);
    return state_.url;
  }

  Result<void> show() override {
    return change([](WindowState& s) { s.visible = true; });
  }
  Result<void> hide() override {
    return on_loop([this]() -> Result<void> {
      RAZ_TRY_VOID(alive());
      bool was_focused = false;
      {
        std::lock_guard lock(app_.mutex_);
        state_.visible = false;
        was_focused = state_.focused;
      }
      // change_focus() takes the mutex itself, so the flag is copied out and the lock released
      // first. The Unfocused event is queued, so handlers see it when the window is already
      // hidden.
      if (was_focused) app_.change_focus(this, false);
      return {};
    });
  }
  Result<void> focus() override {
    return on_loop([this]() -> Result<void> {
      RAZ_TRY_VOID(alive());
      app_.change_focus(this, true);
      return {};
    });
  }
  Result<void> minimize() override {
    return change([](WindowState& s) { s.minimized = true; });
  }
  Result<void> unminimize() override {
    return change([](WindowState& s) { s.minimized = false; });
  }
  Result<void> toggle_maximize() override {
    return change([](WindowState& s) { s.maximized = !s.maximized; });
  }
  Result<void> close() override {
    return on_loop([this]() -> Result<void> {
      RAZ_TRY_VOID(alive());
      // Success means only that the request is queued. The window is destroyed later, when the
      // event has run and no handler has prevented the close.
      app_.queue_window_event(this, WindowEvent::Kind::CloseRequested);
      return {};
    });
  }
  Result<void> start_dragging() override {
    // Nothing is moved; the result only tells whether the window still exists.
    return on_loop([this]() -> Result<void> { return alive(); });
  }

  Result<bool> is_visible() override {
    return read([](const WindowState& s) { return s.visible; });
  }
  Result<bool> is_focused() override {
    return read([](const WindowState& s) { return s.focused; });
  }
  Result<bool> is_minimized() override {
    return read([](const WindowState& s) { return s.minimized; });
  }
  Result<bool> is_maximized() override {
    return read([](const WindowState& s) { return s.maximized; });
  }
  Result<std::string> title() override {
    return read([](const WindowState& s) { return s.title; });
  }
  Result<double> scale_factor() override {
    // One physical pixel per logical one, in keeping with run(), which takes the configured sizes
    // as physical sizes unchanged.
    return read([](const WindowState&) { return 1.0; });
  }
  Result<PhysicalSize> outer_size() override {
    // No frame is modelled, so the outer size and the inner size are the same value.
    return read([](const WindowState& s) { return s.size; });
  }
  Result<PhysicalSize> inner_size() override {
    return read([](const WindowState& s) { return s.size; });
  }
  Result<PhysicalPosition> outer_position() override {
    return read([](const WindowState& s) { return s.position; });
  }
  Result<void> set_position(PhysicalPosition position) override {
    return change([position](WindowState& s) { s.position = position; });
  }

  WindowState snapshot() {
    std::lock_guard lock(app_.mutex_);
    return state_;
  }
  bool destroyed() {
    std::lock_guard lock(app_.mutex_);
    return state_.destroyed;
  }

 private:
  friend class HeadlessApp;

  template <class F>
  std::invoke_result_t<F&> on_loop(F work) {
    return app_.call_on_main(work);
  }
  // Releases the mutex before it returns, so callers lock again afterwards. The answer still holds
  // by then, because `destroyed` is set by a task of the loop and the callers run on the loop as
  // well.
  Result<void> alive() {
    std::lock_guard lock(app_.mutex_);
    if (state_.destroyed) return base::fail(fmt::format("the window {} is destroyed", state_.label));
    return {};
  }
  template <class F>
  Result<void> change(F f) {
    return on_loop([this, f]() -> Result<void> {
      RAZ_TRY_VOID(alive());
      std::lock_guard lock(app_.mutex_);
      // f runs with the mutex held, so it should touch nothing but the state it is given; calling
      // back into a method that locks would block.
      f(state_);
      return {};
    });
  }
  template <class F>
  auto read(F f) -> Result<decltype(f(std::declval<const WindowState&>()))> {
    using T = decltype(f(std::declval<const WindowState&>()));
    return on_loop([this, f]() -> Result<T> {
      RAZ_TRY_VOID(alive());
      std::lock_guard lock(app_.mutex_);
      return f(state_);
    });
  }

  HeadlessApp& app_;
  WindowState state_;  // guarded by app_.mutex_
};

HeadlessApp::HeadlessApp(Context context, Builder::Parts parts) : App(std::move(context), std::move(parts)) {
  Monitor m;
  m.name = "headless-0";
  m.bounds = Rect{{0, 0}, {1920, 1080}};
  // Nothing such as a panel takes space from the screen, so windows are centred on the full 1920 x
  // 1080.
  m.work_area = m.bounds;
  monitors_.push_back(m);
}

HeadlessApp::~HeadlessApp() {
  // Joinable here means that start() was used and wait() has not joined the thread yet. A loop
  // still running is told to stop; the task it is busy with finishes first.
  if (loop_thread_.joinable()) {
    bool ended = false;
    {
      std::lock_guard lock(mutex_);
      ended = ended_;
    }
    if (!ended) end_loop(0);
    loop_thread_.join();
  }
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(threads_mutex_);
    // The list is moved out so that the joins happen without threads_mutex_. Otherwise a thread
    // that calls spawn() would wait for the lock while the destructor waits for the thread.
    threads.swap(threads_);
  }
  for (auto& t : threads) {
    if (t.joinable()) t.join();
  }
}

// --- loop --------------------------------------------------------------------

int HeadlessApp::run(RunEventHandler on_event) {
  {
    std::lock_guard lock(mutex_);
    // The loop runs once in the object's life: started_ is never reset, and a second call returns
    // 1 without disturbing the first.
    if (started_) return 1;
    started_ = true;
    main_id_ = std::this_thread::get_id();
  }
  on_event_ = std::move(on_event);

  bool focused_one = false;
  for (const auto& config : context().windows) {
    WindowState s;
    s.label = config.label;
    s.title = config.title;
    s.visible = config.visible;
    s.size = PhysicalSize{static_cast<std::uint32_t>(config.width), static_cast<std::uint32_t>(config.height)};
    // A window of 800 x 600 on the default monitor lands at ((1920 - 800) / 2, (1080 - 600) / 2) =
    // (560, 240). The sizes are made signed before the subtraction, so a window 2000 wide gets x =
    // -40 instead of a huge unsigned number.
    if (config.center && !monitors_.empty()) {
      const Rect& wa = monitors_.front().work_area;
      s.position = PhysicalPosition{
          wa.position.x + (static_cast<std::int32_t>(wa.size.width) - static_cast<std::int32_t>(s.size.width)) / 2,
          wa.position.y + (static_cast<std::int32_t>(wa.size.height) - static_cast<std::int32_t>(s.size.height)) / 2};
    }
    // The first visible window in configuration order that asks for the focus gets it, so at most
    // one starts focused. No Focused event is queued for it.
    if (config.visible && config.focus && !focused_one) {
      s.focused = true;
      focused_one = true;
    }
    s.url = "about:blank";
    auto window = std::make_unique<HWindow>(*this, std::move(s));
    HWindow* w = window.get();
    {
      std::lock_guard lock(mutex_);
      // The window joins the list before its address is checked, so code called by the check can
      // already find it by label. If the address is refused, the window stays at about:blank.
      windows_.push_back(std::move(window));
    }
    // The first page passes the navigation filters like any other.
    std::string url = core().window_url(config);
    NavigationRequest request{url, split_url(url)};
    if (core().allow_navigation(*this, *w, request)) {
      std::lock_guard lock(mutex_);
      w->state_.url = url;
    }
  }

  auto setup = core().run_setup(*this);
  if (!setup) {
    std::fprintf(stderr, "Failed to setup app: %s\n", setup.error().to_string().c_str());
    // A failed setup does not return from here. With stop_ set, the loop below ends before its
    // first task, and the Exit event goes out with code 1 as after any other run.
    end_loop(1);
  } else {
    // No page is drawn here: the first is there once setup has run.
    core().first_page_shown();
    RunEvent ready{RunEvent::Kind::Ready, std::nullopt};
    run_event(ready);
  }
  {
    std::lock_guard lock(mutex_);
    // Lets start() return, whether setup succeeded or not. Tasks posted during setup have been
    // waiting in the queue until now.
    running_ = true;
    wake_.notify_all();
  }

  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [&] { return stop_ || !queue_.empty(); });
      // Stopping goes before queued work: tasks still waiting when end_loop() is called are not
      // run.
      if (stop_) break;
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    // Called without the lock, so the task can post more work and read the shared state.
    task();
  }

  int code = 0;
  {
    std::lock_guard lock(mutex_);
    code = code_;
  }
  RunEvent exit_event{RunEvent::Kind::Exit, code};
  run_event(exit_event);
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(mutex_);
    ended_ = true;
    exit_code_ = code;
    // Nothing can join the queue any more, as post() refuses once stop_ is set. The tasks are
    // moved out and destroyed after the lock is released, because destroying what they captured
    // can run other code. A dropped invoke() or fetch() leaves its caller's future with a broken
    // promise.
    dropped.swap(queue_);
  }
  dropped.clear();  // breaks the promises of callers still waiting
  return code;
}

void HeadlessApp::start(RunEventHandler on_event) {
  loop_thread_ = std::thread([this, on_event = std::move(on_event)]() mutable { run(std::move(on_event)); });
  // Controls act on a running loop: the windows exist and setup has run.
  std::unique_lock lock(mutex_);
  // The same condition variable announces new tasks and the stop, so running_ is tested at each
  // wake-up.
  wake_.wait(lock, [&] { return running_; });
}

int HeadlessApp::wait() {
  if (loop_thread_.joinable()) loop_thread_.join();
  std::lock_guard lock(mutex_);
  // Gives 0 if no loop has ended yet; exit_code() tells the two cases apart.
  return exit_code_.value_or(0);
}

bool HeadlessApp::on_main_thread() const {
  std::lock_guard lock(mutex_);
  // Before run() has recorded its thread, no thread counts as the main one.
  return started_ && std::this_thread::get_id() == main_id_;
}

bool HeadlessApp::post(std::function<void()> work) {
  std::lock_guard lock(mutex_);
  // Work posted before run() is kept until the loop starts. From end_loop() on it is refused, and
  // the false is the only sign of that, so a caller that owes someone an answer has to give it
  // itself, as invoke() and fetch() do.
  if (ended_ || stop_) return false;
  queue_.push_back(std::move(work));
  wake_.notify_all();
  return true;
}

void HeadlessApp::sync(const std::function<void()>& work) {
  // On the loop the work runs in place; if queued, it would wait behind the very task that is
  // waiting for it.
  if (on_main_thread()) {
    work();
    return;
  }
  auto done = std::make_shared<std::promise<void>>();
  auto future = done->get_future();
  // The task holds `work` by reference, which relies on the caller staying in this call until the
  // task has run. If post() refuses, the work is skipped without notice, so callers set a default
  // result beforehand, as navigate() does with `allowed`.
  if (!post([done, &work] {
        work();
        done->set_value();
      })) {
    return;
  }
  try {
    future.get();
  } catch (const std::future_error&) {
  }
}

void HeadlessApp::drain() {
  // Work carried out may queue more (a hook's hide queues a focus change).
  for (;;) {
    // The empty task goes to the end of the queue, so everything queued before it has run when
    // this returns. The caller must be off the loop, since the loop's thread is the one that
    // empties the queue.
    sync([] {});
    std::lock_guard lock(mutex_);
    if (queue_.empty() || ended_ || stop_) return;
  }
}

void HeadlessApp::run_event(RunEvent& event) {
  if (on_event_) on_event_(*this, event);
}

void HeadlessApp::end_loop(int code) {
  std::lock_guard lock(mutex_);
  // The first code wins: after end_loop(3), a call of end_loop(0) changes nothing. This lets the
  // destructor call it on a loop that is already stopping.
  if (stop_) return;
  stop_ = true;
  code_ = code;
  wake_.notify_all();
}

void HeadlessApp::exit(int code) {
  // Posted even when called on the loop, so exit() returns before the handler is asked. If the
  // handler prevents the exit, the loop goes on and the code is forgotten.
  post([this, code] {
    RunEvent e{RunEvent::Kind::ExitRequested, code};
    run_event(e);
    if (!e.exit_prevented) end_loop(code);
  });
}

void HeadlessApp::restart() {
  post([this] {
    RunEvent e{RunEvent::Kind::ExitRequested, restart_exit_code};
    run_event(e);
    if (e.exit_prevented) return;
    {
      std::lock_guard lock(mutex_);
      // Set before the loop is stopped, so that whoever waits for the end finds it already in
      // place.
      restart_ = true;
    }
    end_loop(restart_exit_code);
  });
}

void HeadlessApp::request_exit() {
  sync([this] {
    // The event carries no code, unlike the one from exit(); unless it is prevented, the loop ends
    // with 0.
    RunEvent e{RunEvent::Kind::ExitRequested, std::nullopt};
    run_event(e);
    if (!e.exit_prevented) end_loop(0);
  });
}

void HeadlessApp::reopen() {
  sync([this] {
    RunEvent e{RunEvent::Kind::Reopen, std::nullopt};
    run_event(e);
  });
}

std::optional<int> HeadlessApp::exit_code() {
  std::lock_guard lock(mutex_);
  return exit_code_;
}

bool HeadlessApp::restart_requested() {
  std::lock_guard lock(mutex_);
  return restart_;
}

void HeadlessApp::spawn(std::function<void()> work) {
  // A mutex apart from the main one, because offer_dialog_answers() spawns while it holds mutex_.
  // The order is therefore mutex_ first, then threads_mutex_. The threads are joined in the
  // destructor, so the work has to end by itself.
  std::lock_guard lock(threads_mutex_);
  threads_.emplace_back(std::move(work));
}

Result<std::filesystem::path> HeadlessApp::resource_dir() { return detail::default_resource_dir(context().identity); }

// --- windows -------------------------------------------------------------------

Window* HeadlessApp::window(std::string_view label) {
  std::lock_guard lock(mutex_);
  for (auto& w : windows_) {
    // Destroyed windows are passed over, so callers such as invoke() and navigate() treat them as
    // missing.
    if (w->state_.label == label && !w->state_.destroyed) return w.get();
  }
  return nullptr;
}

std::vector<Window*> HeadlessApp::windows() {
  std::lock_guard lock(mutex_);
  std::vector<Window*> out;
  for (auto& w : windows_) {
    if (!w->state_.destroyed) out.push_back(w.get());
  }
  return out;
}

void HeadlessApp::queue_window_event(HWindow* window, WindowEvent::Kind kind) {
  post([this, window, kind] {
    WindowEvent e{kind};
    core().window_event(*window, e);
    // The close takes effect only after core() has handled the event and left close_prevented
    // unset. Focus and visibility are cleared along with it, without an Unfocused event. Destroyed
    // is queued as a separate task and cannot be prevented.
    if (kind == WindowEvent::Kind::CloseRequested && !e.close_prevented) {
      {
        std::lock_guard lock(mutex_);
        window->state_.destroyed = true;
        window->state_.visible = false;
        window->state_.focused = false;
      }
      queue_window_event(window, WindowEvent::Kind::Destroyed);
    }
  });
}

// On the loop: the window gains or loses the focus; a window that gains it
// takes it from the one that had it.
void HeadlessApp::change_focus(HWindow* window, bool focused) {
  // Changes are collected under the lock and queued after it, since queue_window_event() locks
  // through post(). If A has the focus and B takes it, the queue gets Unfocused for A, then
  // Focused for B. Asking for a state the window already has queues nothing.
  std::vector<std::pair<HWindow*, WindowEvent::Kind>> changes;
  {
    std::lock_guard lock(mutex_);
    if (focused) {
      for (auto& w : windows_) {
        if (w.get() != window && w->state_.focused) {
          w->state_.focused = false;
          changes.emplace_back(w.get(), WindowEvent::Kind::Unfocused);
        }
      }
      if (!window->state_.focused) {
        window->state_.focused = true;
        changes.emplace_back(window, WindowEvent::Kind::Focused);
      }
    } else if (window->state_.focused) {
      window->state_.focused = false;
      changes.emplace_back(window, WindowEvent::Kind::Unfocused);
    }
  }
  for (auto& [w, kind] : changes) queue_window_event(w, kind);
}

std::optional<WindowState> HeadlessApp::window_state(std::string_view label) {
  std::lock_guard lock(mutex_);
  for (auto& w : windows_) {
    // Unlike window(), this also finds destroyed windows, so their last state can still be read.
    // If a label occurs twice, the first window in the list is returned.
    if (w->state_.label == label) return w->state_;
  }
  return std::nullopt;
}

void HeadlessApp::set_cursor(double x, double y) {
  std::lock_guard lock(mutex_);
  cursor_ = CursorPosition{x, y};
}

void HeadlessApp::set_monitors(std::vector<Monitor> monitors) {
  std::lock_guard lock(mutex_);
  // Windows that run() has already centred keep the positions worked out from the earlier list.
  monitors_ = std::move(monitors);
}

void HeadlessApp::request_close(std::string label) {
  sync([this, &label] {
    auto* w = static_cast<HWindow*>(window(label));
    // The event takes the same path as close(), so a handler can prevent it here too.
    if (w) queue_window_event(w, WindowEvent::Kind::CloseRequested);
  });
  // One request can lead to two events, as CloseRequested queues Destroyed. Draining lets both
  // finish before the caller looks at the result.
  drain();
}

void HeadlessApp::set_focus(std::string label, bool focused) {
  sync([this, &label, focused] {
    auto* w = static_cast<HWindow*>(window(label));
    if (w) change_focus(w, focused);
  });
  drain();
}

Result<CursorPosition> HeadlessApp::cursor_position() {
  std::lock_guard lock(mutex_);
  return cursor_;
}

Result<std::vector<Monitor>> HeadlessApp::monitors() {
  std::lock_guard lock(mutex_);
  return monitors_;
}

// --- events and invocations --------------------------------------------------

Result<void> HeadlessApp::emit(std::string_view event, std::string_view json_payload) {
  std::lock_guard lock(mutex_);
  EmittedEvent e{"", std::string(event), std::string(json_payload)};
  // Recorded once, with an empty label, even if no window receives it. Delivery then skips
  // destroyed windows and those whose current page core() does not trust.
  events_.push_back(e);
  for (auto& w : windows_) {
    if (!w->state_.destroyed && core().is_trusted_url(w->state_.url)) w->state_.received.push_back(e);
  }
  return {};
}

Result<void> HeadlessApp::emit_to(std::string_view label, std::string_view event, std::string_view json_payload) {
  std::lock_guard lock(mutex_);
  EmittedEvent e{std::string(label), std::string(event), std::string(json_payload)};
  events_.push_back(e);
  for (auto& w : windows_) {
    // An unknown label, a destroyed window or an untrusted page is not an error: the event is
    // recorded, no window receives it, and the call still succeeds.
    if (w->state_.label == label && !w->state_.destroyed && core().is_trusted_url(w->state_.url)) {
      w->state_.received.push_back(e);
    }
  }
  return {};
}

std::vector<EmittedEvent> HeadlessApp::events() {
  std::lock_guard lock(mutex_);
  return events_;
}

void HeadlessApp::clear_events() {
  std::lock_guard lock(mutex_);
  events_.clear();
  for (auto& w : windows_) w->state_.received.clear();
}

std::future<InvokeResult> HeadlessApp::invoke(std::string label, std::string command, Payload payload) {
  auto promise = std::make_shared<std::promise<InvokeResult>>();
  auto future = promise->get_future();
  // A promise can be set only once and a second set_value throws, so each path below delivers once
  // and returns.
  auto deliver = [promise](bool ok, std::string json) { promise->set_value(InvokeResult{ok, std::move(json)}); };
  bool posted = post(
      [this, label = std::move(label), command = std::move(command), payload = std::move(payload), deliver]() mutable {
        auto* w = static_cast<HWindow*>(window(label));
        if (!w) {
          deliver(false, json_string(fmt::format("no window {}", label)));
          return;
        }
        // url() takes the mutex, so it must not be held here. The page is judged when the task
        // runs, not when invoke() was called, so a navigation queued earlier counts.
        if (!core().is_trusted_url(w->url())) {
          // A foreign page has no command channel at all.
          deliver(false, json_string(fmt::format("the page in window {} cannot invoke commands", label)));
          return;
        }
        core().invoke(*this, std::move(command), std::move(label), std::move(payload), deliver);
      });
  // The task got a copy of deliver, so this one can still answer after post() has refused.
  if (!posted) deliver(false, json_string("the event loop has ended"));
  return future;
}

InvokeResult HeadlessApp::invoke_and_wait(std::string label, std::string command, Payload payload) {
  try {
    // get() throws a future_error if the task was dropped without running, and the caller then
    // gets an ordinary failed result. Call it off the loop: there it would block the thread that
    // has to run the command.
    return invoke(std::move(label), std::move(command), std::move(payload)).get();
  } catch (const std::future_error&) {
    return InvokeResult{false, json_string("the event loop has ended")};
  }
}

bool HeadlessApp::navigate(std::string label, std::string url, bool main_frame) {
  bool allowed = false;
  sync([&] {
    auto* w = static_cast<HWindow*>(window(label));
    if (!w) return;
    NavigationRequest request{url, split_url(url)};
    // The filter is asked for frames as well, but only an allowed main-frame navigation changes
    // the window's address. The result stays false for an unknown window or a stopped loop.
    allowed = core().allow_navigation(*this, *w, request);
    if (allowed && main_frame) {
      std::lock_guard lock(mutex_);
      w->state_.url = url;
    }
  });
  return allowed;
}

// --- schemes -------------------------------------------------------------------

std::future<FetchResult> HeadlessApp::fetch(std::string url, std::string method, Headers headers, std::string window) {
  auto promise = std::make_shared<std::promise<FetchResult>>();
  auto future = promise->get_future();
  auto fail = [promise](std::string error) {
    FetchResult r;
    r.failed = true;
    r.error = std::move(error);
    promise->set_value(std::move(r));
  };
  bool posted = post([this, promise, fail, url = std::move(url), method = std::move(method),
                      headers = std::move(headers), window = std::move(window)]() mutable {
    std::string scheme = split_url(url).scheme;
    const Builder::Scheme* found = nullptr;
    for (const auto& s : core().parts().schemes) {
      // The search does not stop at a match, so of two schemes with the same name the later one
      // answers.
      if (s.name == scheme) found = &s;
    }
    if (!found) {
      fail(fmt::format("no handler for the scheme {}", scheme));
      return;
    }
    // The sink is shared with the responder, so the handler may return first and answer later. A
    // response without a value becomes a failed fetch, so the caller's future is still completed.
    auto sink = std::make_shared<detail::ResponderSink>();
    sink->deliver = [this, promise, fail](std::optional<SchemeResponse> response) {
      if (!response) {
        fail("the scheme handler dropped the request");
        return;
      }
      auto result = std::make_shared<FetchResult>();
      result->status = response->status;
      result->headers = std::move(response->headers);
      // A body already in memory completes the future at once, on the thread that delivers the
      // response.
      if (auto* bytes = std::get_if<Bytes>(&response->body)) {
        result->body = std::move(*bytes);
        promise->set_value(std::move(*result));
        return;
      }
      // A stream is read off the loop, as the engine would.
      auto stream = std::shared_ptr<BodyStream>(std::move(std::get<std::unique_ptr<BodyStream>>(response->body)));
      spawn([promise, fail, result, stream] {
        // With full reads, a body of 150,000 bytes arrives as 65,536, 65,536 and 18,928 bytes, and
        // a read of 0 then marks the end. A null stream counts as an empty body. An error midway
        // fails the whole fetch, and the bytes read so far are discarded.
        std::vector<std::uint8_t> buffer(64 * 1024);
        for (;;) {
          auto n = stream ? stream->read(buffer) : Result<std::size_t>(0);
          if (!n) {
            fail(n.error().to_string());
            return;
          }
          if (*n == 0) break;
          result->body.insert(result->body.end(), buffer.begin(), buffer.begin() + static_cast<long>(*n));
        }
        promise->set_value(std::move(*result));
      });
    };
    SchemeRequest request{std::move(method), std::move(url), std::move(headers), std::move(window)};
    found->handler(*this, std::move(request), SchemeResponder(sink));
  });
  if (!posted) fail("the event loop has ended");
  return future;
}

// --- tray ----------------------------------------------------------------------

Result<void> HeadlessApp::create_tray(TrayConfig config) {
  std::lock_guard lock(mutex_);
  // A second tray with the same id is refused, and the existing one keeps its menu and handler.
  if (trays_.contains(config.id))
    return base::fail(fmt::format("a tray icon with the id {} exists already", config.id));
  std::string id = config.id;
  trays_.emplace(std::move(id), std::move(config));
  return {};
}

bool HeadlessApp::has_tray(std::string_view id) {
  std::lock_guard lock(mutex_);
  return trays_.find(id) != trays_.end();
}

Result<void> HeadlessApp::set_tray_menu(std::string_view id, std::vector<MenuItem> menu) {
  std::lock_guard lock(mutex_);
  auto it = trays_.find(id);
  if (it == trays_.end()) return base::fail(fmt::format("no tray icon with the id {}", id));
  it->second.menu = std::move(menu);
  return {};
}

std::optional<TrayState> HeadlessApp::tray(std::string_view id) {
  std::lock_guard lock(mutex_);
  auto it = trays_.find(id);
  if (it == trays_.end()) return std::nullopt;
  const TrayConfig& c = it->second;
  return TrayState{c.id, c.tooltip, c.icon.has_value(), c.icon, c.icon_as_template, c.menu};
}

void HeadlessApp::click_tray_item(std::string tray_id, std::string item_id) {
  sync([&] {
    std::function<void(App&, const std::string&)> handler;
    {
      std::lock_guard lock(mutex_);
      auto it = trays_.find(tray_id);
      if (it == trays_.end()) return;
      bool known = false;
      // Only an enabled item of the menu can be clicked; a disabled or unknown id does nothing.
      // Items nested below these are not searched.
      for (const auto& item : it->second.menu) known = known || (item.id == item_id && item.enabled);
      if (!known) return;
      // The handler is copied out and called without the lock, so it can call set_tray_menu() or
      // other methods that lock.
      handler = it->second.on_menu;
    }
    if (handler) handler(*this, item_id);
  });
}

// --- shortcuts -----------------------------------------------------------------

Result<void> HeadlessApp::grab_shortcut(const Accelerator& accelerator) {
  std::lock_guard lock(mutex_);
  // Refusal applies to new grabs only; shortcuts already held stay in the list until they are
  // released.
  if (refuse_shortcuts_) return base::fail(fmt::format("the system refused the shortcut {}", accelerator.to_string()));
  grabbed_.push_back(accelerator.to_string());
  return {};
}

Result<void> HeadlessApp::release_shortcut(const Accelerator& accelerator) {
  std::lock_guard lock(mutex_);
  // Removes every entry with the same text form; releasing a shortcut that is not held succeeds
  // too.
  std::erase(grabbed_, accelerator.to_string());
  return {};
}

void HeadlessApp::refuse_shortcuts(bool refuse) {
  std::lock_guard lock(mutex_);
  refuse_shortcuts_ = refuse;
}

std::vector<std::string> HeadlessApp::grabbed_shortcuts() {
  std::lock_guard lock(mutex_);
  return grabbed_;
}

void HeadlessApp::press_shortcut(std::string_view accelerator) {
  auto acc = parse_accelerator(accelerator);
  // Text that cannot be parsed, or a shortcut nobody registered, is ignored, as no key press would
  // reach the application.
  if (!acc || !is_shortcut_registered(accelerator)) return;
  sync([&] { core().shortcut_event(*this, *acc, ShortcutState::Pressed); });
}

void HeadlessApp::release_shortcut_key(std::string_view accelerator) {
  auto acc = parse_accelerator(accelerator);
  // Registration is checked again, so if the Pressed handler unregistered the shortcut, no
  // Released event follows.
  if (!acc || !is_shortcut_registered(accelerator)) return;
  sync([&] { core().shortcut_event(*this, *acc, ShortcutState::Released); });
}

// --- dialogs ---------------------------------------------------------------------

HeadlessDesktop::HeadlessDesktop(HeadlessApp& app)
    : ProgramDesktop([this](const base::Command& command) { return run(command); }), app_(app) {}

void HeadlessDesktop::show_message(MessageDialog dialog, MessageCallback done) {
  {
    std::lock_guard lock(app_.mutex_);
    HeadlessApp::PendingDialog p;
    p.record.kind = DialogRecord::Kind::Message;
    p.record.message = std::move(dialog);
    p.on_message = std::move(done);
    app_.dialogs_.push_back(std::move(p));
  }
  // Called after the lock is released, because it takes the mutex itself. An answer queued
  // beforehand is used at once; otherwise the dialog stays pending until answer_next_dialog().
  app_.offer_dialog_answers();
}

void HeadlessDesktop::show_file_dialog(FileDialogKind kind, FileDialog dialog, FileCallback done) {
  {
    std::lock_guard lock(app_.mutex_);
    HeadlessApp::PendingDialog p;
    p.record.kind = kind == FileDialogKind::Folder     ? DialogRecord::Kind::Folder
                    : kind == FileDialogKind::OpenFile ? DialogRecord::Kind::OpenFile
                                                       : DialogRecord::Kind::SaveFile;
    p.record.file = std::move(dialog);
    p.on_file = std::move(done);
    app_.dialogs_.push_back(std::move(p));
  }
  app_.offer_dialog_answers();
}

void HeadlessApp::answer_next_dialog(DialogAnswer answer) {
  {
    std::lock_guard lock(mutex_);
    // Answers may come before their dialogs. With two answers queued and one dialog shown, the
    // dialog takes the first and the second waits for the next dialog.
    dialog_answers_.push_back(std::move(answer));
  }
  offer_dialog_answers();
}

// Pairs unanswered dialogs with queued answers; each answer's callback runs
// on a thread of its own, as a real dialog's would.
void HeadlessApp::offer_dialog_answers() {
  std::lock_guard lock(mutex_);
  for (auto& d : dialogs_) {
    if (dialog_answers_.empty()) break;
    if (d.record.answered) continue;
    // Marked before the callback runs, so a later pass cannot answer the dialog twice. The answer
    // is used up even if the dialog has no callback.
    d.record.answered = true;
    DialogAnswer a = std::move(dialog_answers_.front());
    dialog_answers_.pop_front();
    if (d.on_message) {
      spawn([cb = d.on_message, accept = a.accept] { cb(accept); });
    } else if (d.on_file) {
      std::vector<std::filesystem::path> paths = std::move(a.paths);
      // Only an open-file dialog with `multiple` set may return several paths; given three, any
      // other kind passes on the first. An empty list stays empty.
      if (d.record.kind != DialogRecord::Kind::OpenFile || !d.record.file.multiple) {
        if (paths.size() > 1) paths.resize(1);
      }
      spawn([cb = d.on_file, paths = std::move(paths)] { cb(paths); });
    }
  }
}

std::vector<DialogRecord> HeadlessApp::dialogs() {
  std::lock_guard lock(mutex_);
  std::vector<DialogRecord> out;
  for (const auto& d : dialogs_) out.push_back(d.record);
  return out;
}

// --- clipboard -----------------------------------------------------------------

Result<std::optional<std::string>> HeadlessDesktop::read_clipboard_text() {
  // The clipboard belongs to the application and is guarded by its mutex, not by the desktop's
  // own, which covers programs and activation.
  std::lock_guard lock(app_.mutex_);
  return app_.clipboard_;
}

Result<void> HeadlessDesktop::write_clipboard_text(std::string text) {
  std::lock_guard lock(app_.mutex_);
  app_.clipboard_ = std::move(text);
  return {};
}

// --- programs and the application in front -------------------------------------

Result<base::ExitStatus> HeadlessDesktop::run(const base::Command& command) {
  std::lock_guard lock(mutex_);
  // Refusal comes before recording, so a refused program does not show up in take_programs().
  if (refusal_) return base::fail(*refusal_);
  programs_run_.push_back(program_words(command));
  base::ExitStatus status;
  auto code = exit_codes_.find(command.program);
  // A program without a code set through set_exit_code() counts as having ended with 0.
  status.code = code == exit_codes_.end() ? 0 : code->second;
  return status;
}

std::vector<std::vector<std::string>> HeadlessDesktop::take_programs() {
  std::lock_guard lock(mutex_);
  // Takes the list and leaves it empty, so the next call returns only programs run since this one.
  return std::exchange(programs_run_, {});
}

void HeadlessDesktop::set_exit_code(const std::string& program, int code) {
  std::lock_guard lock(mutex_);
  exit_codes_[program] = code;
}

void HeadlessDesktop::refuse_programs(std::optional<std::string> error) {
  std::lock_guard lock(mutex_);
  refusal_ = std::move(error);
}

std::optional<std::int32_t> HeadlessDesktop::frontmost_app() {
  std::lock_guard lock(mutex_);
  return frontmost_;
}

bool HeadlessDesktop::app_running(std::int32_t) {
  // The process id is ignored: one setting answers for every application.
  std::lock_guard lock(mutex_);
  return running_;
}

bool HeadlessDesktop::activate_app(std::int32_t pid) {
  std::lock_guard lock(mutex_);
  // The attempt is recorded whether or not activation is granted, so activations() lists refused
  // ones too.
  activations_.push_back(pid);
  return granted_;
}

void HeadlessDesktop::set_frontmost(std::optional<std::int32_t> pid) {
  std::lock_guard lock(mutex_);
  frontmost_ = pid;
}

void HeadlessDesktop::set_apps_running(bool running) {
  std::lock_guard lock(mutex_);
  running_ = running;
}

void HeadlessDesktop::grant_activation(bool granted) {
  std::lock_guard lock(mutex_);
  granted_ = granted;
}

std::vector<std::int32_t> HeadlessDesktop::activations() {
  std::lock_guard lock(mutex_);
  return activations_;
}

Result<std::unique_ptr<HeadlessApp>> build(Builder builder, Context context) {
  return std::make_unique<HeadlessApp>(std::move(context), builder.take_parts());
}

}  // namespace raz::shell::headless
