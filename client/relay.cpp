#include "client/service_client.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "base/blocking_pool.h"
#include "base/timer.h"
#include "client/endpoint.h"
#include "client/reply.h"
#include "client/service_process.h"

namespace raz::client {

namespace {

base::Error flat(const base::Error& e) { return base::Error(e.to_string()); }

// Stops an outdated service: a shutdown request, then the wait until it has
// let go of the data directory. The service closing the link on its way out
// counts as the answer.
asio::awaitable<base::Result<void>> stop_service(ServiceClient& s, ConnectionPtr r) {
  auto job = send_request(r, protocol::op::Shutdown{}, s.timings.shutdown);
  auto reply = co_await std::move(job);
  if (!reply && r->ready()) co_return base::fail(reply.error());
  r.reset();
  auto wait = wait_for_service_stop(s.data_directory);
  co_return co_await std::move(wait);
}

asio::awaitable<base::Result<ConnectionPtr>> start_service(ServiceClient& s, const BuildInfo& tool) {
  {
    auto dir = s.data_directory;
    auto job = base::run_blocking([dir] { return create_private_directories(dir); });
    auto made = co_await std::move(job);
    if (!made) co_return base::fail(made.error());
  }
  {
    auto job = launch_service_async(s.data_directory, s.cli_path);
    auto launched = co_await std::move(job);
    if (!launched) co_return base::fail(launched.error());
  }
  for (int i = 0; i < s.timings.start_attempts; ++i) {
    co_await base::sleep_for(s.timings.start_pause);
    auto job = connect_service(s.data_directory);
    auto c = co_await std::move(job);
    if (!c) co_return base::fail(c.error());
    if (!*c) continue;
    auto ok = check_build_compatibility(clone_build_info((**c)->info()), tool);
    if (!ok) co_return base::fail(ok.error());
    co_return **c;
  }
  co_return base::fail(std::string(kStartFailed));
}

// Under the reconnect lock: a ready connection, restored and stored.
asio::awaitable<base::Result<ConnectionPtr>> reconnect(ServiceClient& s) {
  const BuildInfo own = current_build_info();
  auto job = connect_service(s.data_directory);
  auto found = co_await std::move(job);
  if (!found) co_return base::fail(found.error());
  ConnectionPtr running = *found ? **found : nullptr;
  ConnectionPtr chosen;
  if (running) {
    auto rb = clone_build_info(running->info());
    auto same = check_protocol_and_channel(rb, own);
    if (!same) co_return base::fail(same.error());
    if (rb.build_id == own.build_id && own.channel != kReleaseChannel) chosen = running;
  }
  if (!chosen) {
    auto q = query_build_info_async(s.cli_path);
    auto tool = co_await std::move(q);
    if (!tool) co_return base::fail(tool.error());
    auto tool_ok = check_build_compatibility(*tool, own);
    if (!tool_ok) co_return base::fail(tool_ok.error());
    bool replace = false;
    if (running && own.channel != kReleaseChannel) {
      replace = true;
    } else if (running) {
      auto rb = clone_build_info(running->info());
      auto rv = required_version(rb);
      if (!rv) co_return base::fail(rv.error());
      auto tv = required_version(*tool);
      if (!tv) co_return base::fail(tv.error());
      auto order = compare_versions(*rv, *tv);
      if (!order) co_return base::fail(order.error());
      if (*order == std::weak_ordering::less) {
        replace = true;
      } else {
        auto ok = check_build_compatibility(rb, own);
        if (!ok) co_return base::fail(ok.error());
        chosen = running;
      }
    }
    if (!chosen) {
      if (replace) {
        auto stop = stop_service(s, std::move(running));
        auto stopped = co_await std::move(stop);
        if (!stopped) co_return base::fail(stopped.error());
      }
      auto start = start_service(s, *tool);
      auto started = co_await std::move(start);
      if (!started) co_return base::fail(started.error());
      chosen = *started;
    }
  }
  auto snap = send_request(chosen, protocol::op::Snapshot{}, s.timings.snapshot);
  auto restored = co_await std::move(snap);
  if (!restored) co_return base::fail(restored.error());
  s.store(chosen);
  for (const char* name : {"data-changed", "history-changed", "settings-changed"}) s.sink->emit(name, "null");
  co_return chosen;
}

}  // namespace

base::Result<void> create_private_directories(const std::filesystem::path& dir) {
  std::filesystem::path so_far;
  for (const auto& part : dir) {
    so_far /= part;
    if (so_far == so_far.root_path()) continue;
    if (::mkdir(so_far.c_str(), 0700) != 0 && errno != EEXIST) return base::fail(std::string(std::strerror(errno)));
  }
  std::error_code ec;
  if (!std::filesystem::is_directory(dir, ec)) return base::fail(ec ? ec.message() : std::string(std::strerror(ENOTDIR)));
  return {};
}

asio::awaitable<base::Result<std::string>> relay_operation(ServiceClient& s, protocol::Operation op) {
  if (s.exiting.load(std::memory_order_relaxed)) co_return base::fail(std::string(kExiting));
  ConnectionPtr c = s.current();
  if (!c->ready()) {
    auto lock = s.reconnect_lock.lock();
    auto guard = co_await std::move(lock);
    if (s.exiting.load(std::memory_order_relaxed)) co_return base::fail(std::string(kExiting));
    c = s.current();
    if (!c->ready()) {
      auto job = reconnect(s);
      auto r = co_await std::move(job);
      if (!r) co_return base::fail(flat(r.error()));
      c = *r;
    }
  }
  if (s.exiting.load(std::memory_order_relaxed)) co_return base::fail(std::string(kExiting));
  auto job = send_request(c, std::move(op), s.timings.operation);
  auto reply = co_await std::move(job);
  if (!reply) co_return base::fail(flat(reply.error()));
  auto value = response_to_json(std::move(*reply));
  if (!value) co_return base::fail(flat(value.error()));
  co_return std::move(*value);
}

}  // namespace raz::client
