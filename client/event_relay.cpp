/*
 * Passes the service's events on to the client's sink and finds a connection again after one is
 * lost. run_event_relay loops: it waits while requests are paused, reconnects under a shared lock
 * when the current connection is not ready, then hands a ready one to attach. attach subscribes,
 * fetches a snapshot and relays events until the connection is lost or a stop is requested, after
 * which the loop looks again. Changes of settings are also signalled to a second task,
 * refresh_interface_language, which lives no longer than the attach call that spawned it.
 */
#include "client/event_relay.h"

#include <cstdio>
#include <variant>

#include "base/broadcast.h"
#include "base/oneshot.h"
#include "base/timer.h"
#include "client/endpoint.h"
#include "client/service_client.h"
#include "protocol/json/writer.h"
#include "protocol/wire/events.h"

namespace raz::client {

namespace {

inline constexpr std::string_view kReconnectFailed = "RAZ 服务重连失败：";
inline constexpr std::string_view kRestoreFailed = "无法恢复 RAZ 状态：";
inline constexpr std::string_view kSnapshotInvalid = "无法恢复 RAZ 状态：快照响应无效";
inline constexpr std::string_view kEventsClosed = "RAZ 事件连接中断：channel closed";
constexpr std::string_view kAppError = protocol::event_name_of<protocol::event::AppError>;

// The settings watch: a change notice without a value. The relay holds the
// sender; dropping it closes the watch.
using WatchSender = base::BroadcastSender<bool>;
using WatchReceiver = base::BroadcastReceiver<bool>;

using protocol::json::json_string;

// A value that cannot be written becomes "null", so the sink still gets valid JSON.
template <class T>
std::string json_of(const T& v) {
  auto t = protocol::write_json(v);
  return t ? *t : std::string("null");
}

// Follows the interface language of the service's settings whenever the
// settings change.
asio::awaitable<void> refresh_interface_language(ServiceClient& s, ConnectionPtr c, WatchReceiver watch) {
  for (;;) {
    auto next = co_await watch.receive();
    // Whatever else arrives counts as a notice, Lagged included: a notice has no content, so a
    // dropped one loses nothing.
    if (std::holds_alternative<base::Closed>(next)) co_return;
    auto job = send_request(c, protocol::op::GetSettings{}, s.timings().settings);
    auto reply = co_await std::move(job);
    bool changed = false;
    while (auto more = watch.try_receive()) {
      if (std::holds_alternative<base::Closed>(*more)) co_return;
      changed = true;
    }
    if (changed) continue;  // a newer change is being answered next
    if (!reply) {
      std::fprintf(stderr, "Could not load the interface language: %s\n", reply.error().message().c_str());
    } else if (auto* settings = std::get_if<protocol::output::Settings>(&*reply)) {
      s.sink().interface_language(settings->value.language);
    } else {
      std::fprintf(stderr, "Unexpected settings response while refreshing the interface language\n");
    }
  }
}

// Forwards one event to the sink, with "null" as the payload of those without a value. A
// disconnect goes out under the AppError name and is the only event that sets `teardown`, which
// ends the caller's loop.
void emit_event(ServiceClient& s, const protocol::ServiceEvent& ev, WatchSender& watch, bool& teardown) {
  namespace e = protocol::event;
  std::visit(
      [&](const auto& v) {
        using V = std::decay_t<decltype(v)>;
        std::string name(protocol::event_name(ev));
        if constexpr (std::is_same_v<V, e::ServiceDisconnected>) {
          s.sink().emit(kAppError, json_string(v.value));
          teardown = true;
        } else if constexpr (std::is_same_v<V, e::AppError>) {
          // The SettingsChanged test has to stay ahead of the generic branches, or the settings
          // watch would not be notified.
          s.sink().emit(kAppError, json_string(v.value));
        } else if constexpr (std::is_same_v<V, e::SettingsChanged>) {
          s.sink().emit(name, "null");
          watch.send(true);
        } else if constexpr (requires { v.value; }) {
          s.sink().emit(name, json_of(v.value));
        } else {
          s.sink().emit(name, "null");
        }
      },
      ev);
}

// A null `stop` means the relay cannot be told to stop.
bool told_to_stop(const std::shared_ptr<RelayStop>& stop) { return stop && stop->requested(); }

using Received = base::Broadcasted<protocol::EventEnvelope>;

// The next event, or nullopt once the relay is told to stop. Both are
// awaited together, so an idle relay sleeps until one of them comes: a
// relay parked on the events of a connection it holds must still let that
// connection go when it is stopped.
asio::awaitable<std::optional<Received>> next_event(EventReceiver& events, const std::shared_ptr<RelayStop>& stop) {
  if (!stop) {
    auto alone = events.receive();
    co_return co_await std::move(alone);
  }
  using namespace asio::experimental::awaitable_operators;
  // The `||` operator completes with the first side to finish and cancels the other; index 0 means
  // an event came first.
  auto both = events.receive() || stop->wait();
  auto either = co_await std::move(both);
  if (either.index() != 0) co_return std::nullopt;
  co_return std::move(std::get<0>(either));
}

// Relays the events of one ready connection until it is lost, or until the
// relay is told to stop.
asio::awaitable<void> attach(ServiceClient& s, ConnectionPtr c, std::shared_ptr<RelayStop> stop) {
  // Subscribing before the snapshot is requested leaves no gap: an event sent while the reply is
  // on its way waits in the receiver.
  EventReceiver events = c->subscribe();
  auto snap = send_request(c, protocol::op::Snapshot{}, s.timings().snapshot);
  auto reply = co_await std::move(snap);
  if (!reply) {
    s.sink().emit(kAppError, json_string(std::string(kRestoreFailed) + reply.error().to_string()));
    // The connection may still be ready after this failure, so without the pause the outer loop
    // would retry at once.
    co_await base::sleep_for(s.timings().failure_pause);
    co_return;
  }
  auto* snapshot = std::get_if<protocol::output::Snapshot>(&*reply);
  if (!snapshot) {
    s.sink().emit(kAppError, json_string(std::string(kSnapshotInvalid)));
    co_await base::sleep_for(s.timings().failure_pause);
    co_return;
  }
  s.sink().interface_language(snapshot->value.settings.language);
  // `snapshot` points into `reply` and dangles from here on. This frame lives as long as the
  // connection is relayed, so the snapshot would otherwise stay in memory all that time.
  reply = base::fail("released");  // the rest of the snapshot is not kept

  // The language task runs on this task's strand so that it can be
  // cancelled from here.
  auto watch = std::make_unique<WatchSender>(1);
  asio::cancellation_signal cancel;
  auto [done_tx, done_rx] = base::make_oneshot<bool>();
  {
    auto ex = co_await asio::this_coro::executor;
    // The watch is subscribed here, not inside the task, so a notice sent before the task first
    // runs still reaches it.
    auto task = refresh_interface_language(s, c, watch->subscribe());
    auto done = std::make_shared<base::OneShotSender<bool>>(std::move(done_tx));
    // The handler runs however the task ends, by return, error or cancellation, and ignores the
    // exception; it only reports that the task is over.
    asio::co_spawn(ex, std::move(task),
                   asio::bind_cancellation_slot(cancel.slot(), [done](std::exception_ptr) { done->send(true); }));
  }
  emit_resync(s.sink());

  bool teardown = false;
  while (!teardown) {
    auto wait = next_event(events, stop);
    auto got = co_await std::move(wait);
    if (!got) break;
    auto& next = *got;
    if (auto* env = std::get_if<protocol::EventEnvelope>(&next)) {
      emit_event(s, env->event, *watch, teardown);
    } else if (std::holds_alternative<base::Lagged>(next)) {
      // Some events were dropped and cannot be named, so both data and settings are announced as
      // changed and the language is asked for again.
      s.sink().emit(protocol::event_name_of<protocol::event::DataChanged>, "null");
      s.sink().emit(protocol::event_name_of<protocol::event::SettingsChanged>, "null");
      watch->send(true);
    } else {
      s.sink().emit(kAppError, json_string(std::string(kEventsClosed)));
      teardown = true;
    }
  }
  // The task is cancelled and then awaited, because the signal its slot belongs to is a local of
  // this frame. Terminal is the type that a spawned coroutine reacts to by default. If the task
  // has already ended, the wait finishes at once.
  cancel.emit(asio::cancellation_type::terminal);
  (void)co_await done_rx.receive();
  watch.reset();
}

}  // namespace

asio::awaitable<void> run_event_relay(ServiceClient& s, std::shared_ptr<RelayStop> stop) {
  const BuildInfo own = current_build_info();
  // The last failure reported, kept so that a repeated retry with the same message tells the sink
  // only once.
  std::optional<std::string> last_failure;
  while (!told_to_stop(stop)) {
    if (s.requests_paused()) {
      co_await base::sleep_for(s.timings().idle_step);
      continue;
    }
    ConnectionPtr c = s.connection();
    if (!c->ready()) {
      co_await base::sleep_for(s.timings().idle_step);
      auto lock = s.reconnect_lock().lock();
      auto guard = co_await std::move(lock);
      // Another holder of the lock may have reconnected during the wait, so the connection is read
      // and tested again before a new one is opened.
      c = s.connection();
      if (!c->ready()) {
        auto job = connect_service(s.data_directory());
        auto found = co_await std::move(job);
        std::optional<std::string> report;
        if (!found) {
          report = std::string(kReconnectFailed) + found.error().to_string();
        } else if (!*found) {
          // Leaving the scope releases the lock, and the idle sleep above paces the next attempt.
          continue;  // no service running: keep looking, quietly
        } else {
          // The service is the candidate and this program the reference, so a release service may
          // be newer than the client but not older.
          auto ok = check_build_compatibility(clone_build_info((**found)->info()), own);
          if (!ok) {
            report = ok.error().to_string();
          } else {
            c = **found;
            s.set_connection(c);
            // After a success the same failure counts as new and is reported again.
            last_failure.reset();
          }
        }
        if (report) {
          if (!last_failure || *last_failure != *report) {
            s.sink().emit(kAppError, json_string(*report));
            last_failure = report;
          }
          // The lock is given up before the pause, so others waiting for it are not held back by
          // this sleep.
          guard.unlock();
          co_await base::sleep_for(s.timings().failure_pause);
          continue;
        }
      }
    }
    // The lock's scope has ended by now, so it is not held while events are relayed. When attach
    // returns, the loop checks for a stop before anything else.
    auto job = attach(s, c, stop);
    co_await std::move(job);
  }
}

}  // namespace raz::client
