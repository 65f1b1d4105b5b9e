#include "client/service_client.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "base/blocking_pool.h"
#include "base/timer.h"
#include "client/endpoint.h"
#include "client/reply.h"
#include "client/service_choice.h"
#include "client/service_process.h"
#include "protocol/wire/events.h"

namespace raz::client {

namespace {

base::Error flat(const base::Error& e) { return base::Error(e.to_string()); }

// Stops an outdated service: a shutdown request, then the wait until it has
// let go of the data directory. The service closing the link on its way out
// counts as the answer.
asio::awaitable<base::Result<void>> stop_service(ServiceClient& s, ConnectionPtr r) {
  auto job = send_request(r, protocol::op::Shutdown{}, s.timings().shutdown);
  auto reply = co_await std::move(job);
  // Not RAZ_CO_TRY: a link the service closed on its way out is its answer.
  if (!reply && r->ready()) co_return base::fail(reply.error());
  r.reset();
  auto wait = wait_for_service_stop(s.data_directory());
  co_return co_await std::move(wait);
}

asio::awaitable<base::Result<ConnectionPtr>> start_service(ServiceClient& s, const BuildInfo& tool,
                                                           const std::filesystem::path& cli_path) {
  {
    auto dir = s.data_directory();
    RAZ_CO_TRY_VOID(base::run_blocking([dir] { return create_private_directories(dir); }));
  }
  RAZ_CO_TRY(auto launched, launch_service_async(s.data_directory(), cli_path));
  for (int i = 0; i < s.timings().start_attempts; ++i) {
    co_await base::sleep_for(s.timings().start_pause);
    RAZ_CO_TRY(auto c, connect_service(s.data_directory()));
    if (c) {
      RAZ_CO_CHECK_VOID(check_build_compatibility(clone_build_info((*c)->info()), tool));
      co_return *c;
    }
    // The service that was started has ended without serving: its own
    // reason is the answer, at once. A service that another start brought
    // up holds the lock meanwhile and is waited for.
    if (auto reason = launched->ended()) {
      auto dir = s.data_directory();
      RAZ_CO_TRY(bool other, base::run_blocking([dir] { return instance_lock_held(dir); }));
      if (!other) co_return base::fail(base::Error(std::string(kStartFailed)).caused_by(*reason));
    }
  }
  co_return base::fail(std::string(kStartFailed));
}

// Under the reconnect lock: a ready connection, restored and stored.
asio::awaitable<base::Result<ConnectionPtr>> reconnect(ServiceClient& s) {
  const BuildInfo own = current_build_info();
  RAZ_CO_TRY(auto found, connect_service(s.data_directory()));
  ConnectionPtr chosen = found ? *found : nullptr;
  std::optional<BuildInfo> running;
  if (chosen) running = clone_build_info(chosen->info());
  RAZ_CO_CHECK(auto step, choose_service(own, running, std::nullopt));
  if (step == ServiceStep::ask_tool) {
    // Only a start or replacement of the service needs the tool: a running
    // service of this build is reused before the tool is even chosen.
    auto named = s.tool_path();
    const std::filesystem::path cli_path = co_await std::move(named);
    RAZ_CO_TRY(BuildInfo tool, query_build_info_async(cli_path));
    RAZ_CO_CHECK(step, choose_service(own, running, tool));
    if (step == ServiceStep::replace_running) {
      RAZ_CO_TRY_VOID(stop_service(s, std::exchange(chosen, nullptr)));
    }
    if (step != ServiceStep::reuse_running) {
      RAZ_CO_TRY(chosen, start_service(s, tool, cli_path));
    }
  }
  RAZ_CO_TRY_VOID(send_request(chosen, protocol::op::Snapshot{}, s.timings().snapshot));
  s.set_connection(chosen);
  emit_resync(s.sink());
  co_return chosen;
}

asio::awaitable<base::Result<protocol::Output>> request_with_causes(ServiceClient& s, protocol::Operation op) {
  if (s.requests_paused()) co_return base::fail(std::string(kExiting));
  ConnectionPtr c = s.connection();
  if (!c->ready()) {
    auto lock = s.reconnect_lock().lock();
    auto guard = co_await std::move(lock);
    if (s.requests_paused()) co_return base::fail(std::string(kExiting));
    c = s.connection();
    if (!c->ready()) {
      RAZ_CO_TRY(c, reconnect(s));
    }
  }
  if (s.requests_paused()) co_return base::fail(std::string(kExiting));
  auto job = send_request(c, std::move(op), s.timings().operation);
  co_return co_await std::move(job);
}

}  // namespace

void emit_resync(InterfaceSink& sink) {
  namespace e = protocol::event;
  for (std::string_view name : {protocol::event_name_of<e::DataChanged>, protocol::event_name_of<e::HistoryChanged>,
                                protocol::event_name_of<e::SettingsChanged>})
    sink.emit(name, "null");
}

base::Result<void> create_private_directories(const std::filesystem::path& dir) {
  std::filesystem::path so_far;
  for (const auto& part : dir) {
    so_far /= part;
    if (so_far == so_far.root_path()) continue;
    if (::mkdir(so_far.c_str(), 0700) != 0 && errno != EEXIST) return base::fail(std::string(std::strerror(errno)));
  }
  std::error_code ec;
  if (!std::filesystem::is_directory(dir, ec))
    return base::fail(ec ? ec.message() : std::string(std::strerror(ENOTDIR)));
  return {};
}

ConnectionPtr ServiceClient::connection() const {
  std::lock_guard lock(connection_mutex_);
  return connection_;
}

void ServiceClient::set_connection(ConnectionPtr connection) {
  ConnectionPtr old;  // released after the lock
  std::lock_guard lock(connection_mutex_);
  old = std::exchange(connection_, std::move(connection));
}

asio::awaitable<base::Result<protocol::Output>> ServiceClient::request(protocol::Operation op) {
  auto job = request_with_causes(*this, std::move(op));
  auto reply = co_await std::move(job);
  // By hand: the interface shows one text, so the causes are folded into the message first.
  if (!reply) co_return base::fail(flat(reply.error()));
  co_return std::move(reply);
}

asio::awaitable<base::Result<std::string>> ServiceClient::relay(protocol::Operation op) {
  RAZ_CO_TRY(protocol::Output reply, request(std::move(op)));
  co_return response_to_json(std::move(reply));
}

}  // namespace raz::client
