/*
 * Carries one `raz` command from its typed words to its output and exit code. run_tool parses the
 * words, answers help, version and refusals on the spot, settles the paths and the data directory,
 * and runs the rest as a coroutine of Commands on a runtime that lives for that one call. A
 * command gathers what it needs from the service and returns a Printed, which is written after the
 * runtime has stopped, so nothing is printed while requests are under way. Paths are compared as
 * text, so both sides must have the form that absolute_form gives.
 */
#include "standin/tool_commands.h"

#include <fnmatch.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/atomic_file.h"
#include "base/blocking_pool.h"
#include "base/runtime.h"
#include "base/shutdown.h"
#include "base/timer.h"
#include "client/connection.h"
#include "client/data_files.h"
#include "client/endpoint.h"
#include "client/service_client.h"
#include "client/service_process.h"
#include "protocol/codec.h"
#include "protocol/integration/cli_reply.h"
#include "protocol/wire/operation.h"
#include "standin/build_record.h"
#include "standin/library.h"
#include "standin/maintenance.h"
#include "standin/tool_args.h"

namespace raz::standin {
namespace fs = std::filesystem;
namespace op = protocol::op;
namespace cli = protocol::cli;

namespace {

constexpr std::string_view kDesktopDataFolder = "com.raz.desktop";
constexpr std::string_view kRelativeDataDirectory = "{} must name an absolute folder, not \"{}\"";
constexpr std::string_view kRecordedUnavailable = "应用数据目录不可用：{}";
constexpr std::string_view kLocationUnreadable = "无法读取应用数据位置配置";
constexpr std::string_view kNotProvided =
    "raz: {} is not provided by this build of RAZ Zodu (see \"What this build does not do yet\" in its README)";
constexpr std::string_view kNoSuchFolder = "no such folder: {}";
constexpr std::string_view kNotAFolder = "searches take folders, never files: {}";
constexpr std::string_view kNotCovered = "{} is not covered by the knowledge base (raz check, raz add)";
constexpr std::string_view kNotRegistered = "{} is not in the knowledge base";
constexpr std::string_view kInsideRoot =
    "{} lies inside the registered folder {}; this build removes whole registered folders only";
constexpr std::string_view kIndexingTimedOut = "the first indexing of {} did not finish within {} s";

// What one command prints, and its exit code.
struct Printed {
  std::string out;
  std::string err;
  int code = 0;
};

Printed failed(const base::Error& e, int code = 1) { return {"", "raz: " + e.to_string() + "\n", code}; }

// The service's events do not concern the tool.
class QuietSink : public client::InterfaceSink {
 public:
  void emit(std::string_view, std::string) override {}
  void interface_language(const std::string&) override {}
};

// On Linux /proc/self/exe links to the running binary. If the link cannot be read, the bare name
// raz is handed to the ServiceClient instead.
fs::path own_executable() {
  std::error_code ec;
  auto self = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path("raz") : self;
}

// A path as typed, made absolute against the working folder, in its normal
// form and without a trailing separator (the form roots are kept in).
std::string absolute_form(const std::string& typed) {
  // In /work an empty path becomes "/work/.", which normalises to "/work/" and loses its slash
  // below; "docs/../src" becomes "/work/src". This works on text alone: links are not followed and
  // the path need not exist.
  fs::path p = fs::absolute(typed.empty() ? fs::path(".") : fs::path(typed)).lexically_normal();
  std::string s = p.string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

bool same_or_inside(const std::string& path, const std::string& folder) {
  return root_containing(path, {protocol::Root{folder, "", "", 0, std::nullopt}}).has_value();
}

// root_containing yields just a path; the loop finds the full record, with status and count, that
// belongs to it.
std::optional<protocol::Root> root_of(const std::string& path, const std::vector<protocol::Root>& roots) {
  auto holder = root_containing(path, roots);
  if (!holder) return std::nullopt;
  for (const auto& r : roots)
    if (r.path == *holder) return r;
  return std::nullopt;
}

// The stand-in indexes no entry whose name starts with "." below a root.
bool hidden_below(const std::string& path, const std::string& root) {
  // Names above or in the root do not count, so a root such as /k/.notes is not hidden by its own
  // name. For /k/.git/x under /k the relative path is .git/x and the answer is true.
  fs::path rel = fs::path(path).lexically_relative(root);
  for (const auto& part : rel) {
    const std::string name = part.string();
    // The root itself gives ".", which the size test lets pass.
    if (name.size() > 1 && name[0] == '.' && name != "..") return true;
  }
  return false;
}

// A path for display: relative to the working folder when it lies below it.
std::string display_path(const std::string& absolute, const std::string& cwd) {
  if (same_or_inside(absolute, cwd) && absolute != cwd) return fs::path(absolute).lexically_relative(cwd).string();
  return absolute;
}

bool excluded(const std::string& absolute, const std::vector<std::string>& scopes,
              const std::vector<std::string>& globs) {
  // A glob without a slash is matched against the last name of the path, at whatever depth: "*.md"
  // matches /k/a.md and /k/old/a.md.
  const std::string base = fs::path(absolute).filename().string();
  for (const auto& g : globs) {
    if (g.find('/') == std::string::npos) {
      if (::fnmatch(g.c_str(), base.c_str(), 0) == 0) return true;
      continue;
    }
    for (const auto& s : scopes) {
      if (!same_or_inside(absolute, s)) continue;
      const std::string rel = fs::path(absolute).lexically_relative(s).string();
      if (::fnmatch(g.c_str(), rel.c_str(), FNM_PATHNAME) == 0) return true;
    }
  }
  return false;
}

bool vux_configured(const protocol::Settings& s) {
  const auto& v = s.vux;
  return !v.url.empty() && !v.model.empty() && (v.has_key || v.auth_mode == protocol::AuthMode::none);
}

template <class T>
base::Result<std::string> json_line(const T& value) {
  auto text = RAZ_TRY(protocol::write_json(value));
  return text + "\n";
}

// The port of the running service, from its endpoint record (blocking).
std::optional<uint16_t> recorded_port(const fs::path& dir) {
  // A failed read, an absent record and one that cannot be parsed all end as no port; none of them
  // is an error for the caller.
  auto text = client::read_endpoint_file(dir);
  if (!text || !*text) return std::nullopt;
  auto endpoint = client::read_endpoint(**text);
  if (!endpoint) return std::nullopt;
  return endpoint->port;
}

// Takes the path by value, so the coroutine and the blocking job each hold a copy. A job that
// fails counts as an unknown port.
asio::awaitable<std::optional<uint16_t>> port_of(fs::path dir) {
  auto job = base::run_blocking([dir] { return recorded_port(dir); });
  auto port = co_await std::move(job);
  co_return port ? *port : std::nullopt;
}

std::string version_text(const std::optional<std::string>& v) { return v ? *v : "unknown"; }

// What `raz service status` reports.
struct ServiceState {
  bool running = false;
  std::optional<uint32_t> pid;
  std::optional<uint16_t> port;
  std::optional<std::string> version;
  std::string data_directory;
};

}  // namespace
}  // namespace raz::standin

namespace raz::protocol {
// Names the JSON fields for write_json. The specialisation belongs in the namespace of RecordDef
// and must come before json_line is used with ServiceState, so the standin namespace is closed and
// opened again around it.
template <>
struct RecordDef<standin::ServiceState> {
  static constexpr std::string_view expecting = "struct ServiceState";
  static constexpr auto fields = std::tuple{
      required("running", &standin::ServiceState::running),
      optional("pid", &standin::ServiceState::pid),
      optional("port", &standin::ServiceState::port),
      optional("version", &standin::ServiceState::version),
      required("data_directory", &standin::ServiceState::data_directory),
  };
};
}  // namespace raz::protocol

namespace raz::standin {
namespace {

// One command against the service, on the runtime. Paths are already in
// their absolute form; `cwd` is the working folder.
class Commands {
 public:
  // Keeps references to the service and the request, so both must outlive the awaitable that run()
  // returns.
  Commands(client::ServiceClient& service, const ToolRequest& request, std::string cwd)
      : s_(service), r_(request), cwd_(std::move(cwd)) {}

  asio::awaitable<base::Result<Printed>> run() {
    switch (r_.command) {
      case ToolCommand::status: return status();
      case ToolCommand::list: return list();
      case ToolCommand::check: return check();
      case ToolCommand::add: return add();
      case ToolCommand::remove: return remove();
      case ToolCommand::search: return search();
      case ToolCommand::service_status: return service_status();
      case ToolCommand::service_stop: return service_stop();
      case ToolCommand::service_restart: return service_restart();
      default: return fail_now();
    }
  }

 private:
  asio::awaitable<base::Result<Printed>> fail_now() { co_return base::fail("not a service command"); }

  asio::awaitable<base::Result<Printed>> status() {
    cli::Status st;
    st.protocol_version = client::kProtocolVersion;
    auto info = co_await s_.ask(op::Info{});
    // An unreachable service is something to report here, not a plain failure: stdout still gets
    // its line or JSON, the reason goes to stderr and the exit code is 1.
    if (!info) {
      Printed p;
      if (r_.json) {
        RAZ_CO_CHECK(p.out, json_line(st));
      } else {
        p.out = "service: not reachable\n";
      }
      p.err = "raz: " + info.error().to_string() + "\n";
      p.code = 1;
      co_return p;
    }
    RAZ_CO_TRY(protocol::Access access, s_.ask(op::GetAccess{}));
    RAZ_CO_TRY(protocol::Settings settings, s_.ask(op::GetSettings{}));
    RAZ_CO_TRY(std::vector<protocol::Root> roots, s_.ask(op::ListRoots{}));
    // Replaces the client's own protocol version, set above for the unreachable case, by the one
    // the service reports.
    st.protocol_version = info->protocol_version;
    st.connected = true;
    st.enabled = access.enabled;
    st.vux_configured = vux_configured(settings);
    Printed p;
    if (r_.json) {
      RAZ_CO_CHECK(p.out, json_line(st));
      co_return p;
    }
    auto port = co_await port_of(s_.data_directory());
    uint64_t files = 0;
    for (const auto& root : roots) files += root.count;
    const auto own = client::current_build_info();
    p.out += fmt::format("tool: raz {} (channel {}, build {})\n", version_text(own.version), own.channel, own.build_id);
    p.out += fmt::format("service: running, pid {}, port {}, version {}, protocol {}\n", info->pid,
                         port ? std::to_string(*port) : "unknown", version_text(info->version), info->protocol_version);
    p.out += fmt::format("data directory: {}\n", info->data_directory);
    p.out += fmt::format("command-line access: {}\n", access.enabled ? "enabled" : "disabled");
    p.out += fmt::format("auxiliary model (vux): {}\n", st.vux_configured ? "configured" : "not configured");
    p.out += fmt::format("knowledge base: {} folder{}, {} file{}\n", roots.size(), roots.size() == 1 ? "" : "s", files,
                         files == 1 ? "" : "s");
    co_return p;
  }

  asio::awaitable<base::Result<Printed>> list() {
    RAZ_CO_TRY(std::vector<protocol::Root> roots, s_.ask(op::ListRoots{}));
    Printed p;
    if (r_.json) {
      RAZ_CO_CHECK(p.out, json_line(roots));
      co_return p;
    }
    if (roots.empty()) p.out = "No folders are registered. Add one with: raz add DIRECTORY\n";
    for (const auto& root : roots) {
      p.out += fmt::format("{}\t{}\t{} file{}", root.path, root.status, root.count, root.count == 1 ? "" : "s");
      if (root.error) p.out += "\t" + *root.error;
      p.out += "\n";
    }
    co_return p;
  }

  // Whether indexing still runs for something at or below `path`.
  asio::awaitable<base::Result<bool>> indexing(const std::string& path) {
    // Both directions count: when /k/docs is asked about, a task on /k/docs/a lies inside it, and
    // a task on /k may still reach it.
    RAZ_CO_TRY(protocol::IndexStatus status, s_.ask(op::GetIndexStatus{}));
    for (const auto& task : status.tasks)
      if (same_or_inside(task.path, path) || same_or_inside(path, task.path)) co_return true;
    co_return false;
  }

  // Sorts the path into one of four cases: inside a registered folder (included), inside one but
  // under a hidden name (excluded), above registered folders (partial), or none of these. Only an
  // included path with a finished index gives exit code 0; a partial one gives 1 even when
  // everything registered below it is ready.
  asio::awaitable<base::Result<Printed>> check() {
    const std::string path = r_.paths.empty() ? cwd_ : r_.paths.front();
    RAZ_CO_TRY(std::vector<protocol::Root> roots, s_.ask(op::ListRoots{}));
    RAZ_CO_TRY(protocol::Access access, s_.ask(op::GetAccess{}));
    cli::CheckOutput c;
    c.path = path;
    c.enabled = access.enabled;
    if (auto root = root_of(path, roots)) {
      c.roots = {*root};
      if (hidden_below(path, root->path)) {
        c.coverage = cli::Coverage::excluded;
      } else {
        c.coverage = cli::Coverage::included;
        RAZ_CO_TRY(protocol::FolderIndexOptions options, s_.ask(op::GetFolderIndexOptions{root->path}));
        c.extensions = options.extensions;
        RAZ_CO_TRY(bool busy, indexing(path));
        c.index_ready = root->status == "ready" && !root->error && !busy;
        // The root record already holds the count for the whole folder. For a subfolder the files
        // are listed, and each one at or below the path adds 1.
        if (path == root->path) {
          c.indexed_files = root->count;
        } else {
          RAZ_CO_TRY(std::vector<protocol::FileInfo> files, s_.ask(op::ListFiles{}));
          for (const auto& f : files) c.indexed_files += same_or_inside(f.path, path);
        }
      }
    } else {
      // Stays true only while each registered folder below the path is ready and free of errors.
      // It is used only if one was found, so an empty set does not pass as ready.
      bool ready = true;
      for (const auto& r : roots) {
        if (!same_or_inside(r.path, path)) continue;
        c.roots.push_back(r);
        c.indexed_files += r.count;
        ready = ready && r.status == "ready" && !r.error;
      }
      if (!c.roots.empty()) {
        c.coverage = cli::Coverage::partial;
        RAZ_CO_TRY(bool busy, indexing(path));
        c.index_ready = ready && !busy;
      }
    }
    Printed p;
    p.code = c.coverage == cli::Coverage::included && c.index_ready ? 0 : 1;
    if (r_.json) {
      RAZ_CO_CHECK(p.out, json_line(c));
      co_return p;
    }
    // front() is valid in the included and excluded cases, since both stored the holding root in
    // c.roots.
    switch (c.coverage) {
      case cli::Coverage::included:
        p.out =
            fmt::format("{}: included in {} ({}; {} file{} indexed)\n", path, c.roots.front().path,
                        c.index_ready ? "ready" : "not ready yet", c.indexed_files, c.indexed_files == 1 ? "" : "s");
        break;
      case cli::Coverage::excluded:
        p.out = fmt::format("{}: excluded from indexing in {} (hidden folders and files are not indexed)\n", path,
                            c.roots.front().path);
        break;
      case cli::Coverage::partial:
        p.out = fmt::format("{}: partly covered; registered below it:\n", path);
        for (const auto& r : c.roots) p.out += "  " + r.path + "\n";
        break;
      case cli::Coverage::none:
        p.out = fmt::format("{}: not covered by the knowledge base; add it with: raz add {}\n", path, path);
        break;
    }
    p.out += fmt::format("command-line access: {}\n", c.enabled ? "enabled" : "disabled");
    co_return p;
  }

  // Registers the path, or changes the extensions of one already covered, then waits for indexing
  // and reports the state. For a covered path without --types it changes nothing and just waits
  // and reports.
  asio::awaitable<base::Result<Printed>> add() {
    const std::string path = r_.paths.empty() ? cwd_ : r_.paths.front();
    RAZ_CO_TRY(std::vector<protocol::Root> roots, s_.ask(op::ListRoots{}));
    // Keeps the state from before the change: if it is empty at the end, this call added the
    // folder. `now` holds the later state.
    auto root = root_of(path, roots);
    if (!root) {
      if (r_.types) {
        protocol::FolderIndexOptions options;
        options.extensions = *r_.types;
        RAZ_CO_TRY(roots, s_.ask(op::AddRootWithOptions{path, std::move(options)}));
      } else {
        RAZ_CO_TRY(roots, s_.ask(op::AddRoot{path}));
      }
    } else if (r_.types) {
      // Already covered: the folder's own extensions change.
      RAZ_CO_TRY(protocol::FolderIndexOptions options, s_.ask(op::GetFolderIndexOptions{path}));
      // The stored options are read first and only the extensions replaced, so the others are sent
      // back as they were.
      options.extensions = *r_.types;
      RAZ_CO_TRY_VOID(s_.ask(op::SaveFolderIndexOptions{path, std::move(options), true}));
    }
    // The first indexing, waited for up to the time-out.
    const auto deadline = base::Clock::now() + std::chrono::seconds(r_.timeout_seconds);
    for (;;) {
      // Asked before the deadline is tested, so indexing that has finished counts as success even
      // when the time is up. After a time-out the folder stays registered, as nothing here undoes
      // the add.
      RAZ_CO_TRY(bool busy, indexing(path));
      if (!busy) break;
      if (base::Clock::now() >= deadline)
        co_return base::fail(fmt::format(fmt::runtime(kIndexingTimedOut), path, r_.timeout_seconds));
      co_await base::sleep_for(std::chrono::milliseconds(250));
    }
    RAZ_CO_TRY(roots, s_.ask(op::ListRoots{}));
    RAZ_CO_TRY(protocol::Access access, s_.ask(op::GetAccess{}));
    cli::AddOutput a;
    a.path = path;
    auto now = root_of(path, roots);
    // The folder can be missing from the fresh list, for example if it was removed during the
    // wait.
    a.index_status = now ? now->status : "unknown";
    a.cli_authorized = access.enabled;
    Printed p;
    if (r_.json) {
      RAZ_CO_CHECK(p.out, json_line(a));
      co_return p;
    }
    if (root) p.out = fmt::format("{} is covered by the registered folder {} ({})\n", path, root->path, a.index_status);
    else p.out = fmt::format("Added {} ({}, {} files)\n", path, a.index_status, now ? now->count : 0);
    co_return p;
  }

  // The path must equal a registered root. With /k registered, "raz remove /k/docs" finds /k as
  // the holder, sees that the two differ and refuses, so naming a subfolder does not unregister
  // the whole root.
  asio::awaitable<base::Result<Printed>> remove() {
    const std::string path = r_.paths.empty() ? cwd_ : r_.paths.front();
    RAZ_CO_TRY(std::vector<protocol::Root> roots, s_.ask(op::ListRoots{}));
    auto root = root_of(path, roots);
    if (!root) co_return base::fail(fmt::format(fmt::runtime(kNotRegistered), path));
    if (root->path != path) co_return base::fail(fmt::format(fmt::runtime(kInsideRoot), path, root->path));
    RAZ_CO_TRY_VOID(s_.ask(op::RemoveRoot{path}));
    Printed p;
    if (r_.json) {
      RAZ_CO_CHECK(p.out, json_line(cli::reply::Removed{path}));
      co_return p;
    }
    p.out = fmt::format("Removed {} from the knowledge base; its files stay where they are\n", path);
    co_return p;
  }

  asio::awaitable<base::Result<Printed>> search() {
    std::vector<std::string> scopes = r_.paths;
    if (scopes.empty()) scopes.push_back(cwd_);
    RAZ_CO_TRY(std::vector<protocol::Root> roots, s_.ask(op::ListRoots{}));
    cli::SearchOutput o;
    // ListRoots above is the first request made through s_, so the connection is read only after
    // it was answered.
    o.protocol_version = s_.connection()->info().protocol_version;
    o.scope = scopes.front();
    // Filled only for several folders; for one, scope says it already.
    o.scopes = scopes.size() > 1 ? scopes : std::vector<std::string>{};
    for (const auto& scope : scopes) {
      bool covered = root_of(scope, roots).has_value();
      // A folder above registered ones counts as covered too. An uncovered folder only adds a
      // warning, and the search goes on.
      for (const auto& r : roots) covered = covered || same_or_inside(r.path, scope);
      if (!covered) o.warnings.push_back(fmt::format(fmt::runtime(kNotCovered), scope));
    }
    // The service pages its hits; pages are read until enough are found.
    const std::string id = client::new_request_id();
    for (uint64_t page = 0;; ++page) {
      RAZ_CO_TRY(protocol::QuickSearchPage hits, s_.ask(op::SearchQuick{id, r_.query, scopes, page}));
      for (const auto& hit : hits.hits) {
        const auto* found = std::get_if<protocol::QuickSearchCandidate>(&hit);
        // Other kinds of hit and excluded paths take no place in the result, so more pages may be
        // read to reach max_results.
        if (!found || excluded(found->value.path, scopes, r_.exclude)) continue;
        // Tested before adding, so truncated means that one more fitting hit was seen: with -m 10
        // the eleventh sets it, while exactly ten leave it as it was. The break leaves this page
        // only; the test after the loop ends the paging.
        if (o.results.size() == r_.max_results) {
          o.truncated = true;
          break;
        }
        const auto& c = found->value;
        cli::SearchResult result;
        result.heading = c.heading;
        result.path = display_path(c.path, cwd_);
        result.absolute_path = c.path;
        result.start_line = c.start_line;
        result.end_line = c.end_line;
        // Stored whether or not -c was given; that option governs the text form alone.
        result.content = c.content;
        o.results.push_back(std::move(result));
      }
      // With a page size of 20 and a total of 45, (page + 1) * size runs 20, 40, 60, so page 2 is
      // the last. A size of 0 has its own test because the product would stay 0 and never reach
      // the total.
      const uint64_t size = hits.pagination.page_size;
      if (o.truncated || hits.hits.empty() || size == 0 || (page + 1) * size >= hits.pagination.total) break;
    }
    Printed p;
    // Warnings go to stderr in both forms, which leaves stdout to the JSON line.
    for (const auto& w : o.warnings) p.err += "raz: " + w + "\n";
    if (r_.json) {
      RAZ_CO_CHECK(p.out, json_line(o));
      co_return p;
    }
    if (o.results.empty()) p.out = fmt::format("No results in {}\n", fmt::join(scopes, ", "));
    for (const auto& result : o.results) {
      p.out += result.path + ":" + std::to_string(result.start_line);
      if (result.end_line != result.start_line) p.out += "-" + std::to_string(result.end_line);
      if (!result.heading.empty()) p.out += "  " + result.heading;
      p.out += "\n";
      if (r_.content && result.content) {
        std::string text = *result.content;
        size_t start = 0;
        // Each line is indented by four spaces. A final newline adds no empty line: for "a\nb\n"
        // start reaches 4, the size, after b.
        while (start < text.size()) {
          size_t end = text.find('\n', start);
          if (end == std::string::npos) end = text.size();
          p.out += "    " + text.substr(start, end - start) + "\n";
          start = end + 1;
        }
      }
    }
    if (o.truncated) p.out += fmt::format("(more results exist; raise -m, at most {})\n", kMaxResults);
    co_return p;
  }

  // A connection to the running service, never starting one.
  asio::awaitable<base::Result<std::optional<client::ConnectionPtr>>> running() {
    // An empty optional means that no service runs, and is kept apart from a failed attempt to
    // connect.
    auto job = client::connect_service(s_.data_directory());
    co_return co_await std::move(job);
  }

  asio::awaitable<base::Result<Printed>> service_status() {
    // Uses running() and not s_.ask, which would start a service just to report on it.
    RAZ_CO_TRY(auto found, running());
    ServiceState state;
    state.data_directory = s_.data_directory().string();
    if (found) {
      state.running = true;
      state.pid = (*found)->info().pid;
      state.version = (*found)->info().version;
      state.port = co_await port_of(s_.data_directory());
    }
    Printed p;
    p.code = state.running ? 0 : 1;
    if (r_.json) {
      RAZ_CO_CHECK(p.out, json_line(state));
      co_return p;
    }
    // pid holds a value whenever running is true, as both are set in the same branch.
    if (state.running)
      p.out = fmt::format("RAZ service is running: pid {}, port {}, version {}, data directory {}\n", *state.pid,
                          state.port ? std::to_string(*state.port) : "unknown", version_text(state.version),
                          state.data_directory);
    else p.out = fmt::format("RAZ service is not running (data directory {})\n", state.data_directory);
    co_return p;
  }

  // Sends `shutdown` and waits until the service has let go of the data
  // directory (its instance lock and endpoint record). The service closing
  // the link on its way out counts as its answer.
  asio::awaitable<base::Result<std::optional<uint32_t>>> stop() {
    RAZ_CO_TRY(auto found, running());
    // Nothing to stop is a success without a pid.
    if (!found) co_return std::optional<uint32_t>{};
    client::ConnectionPtr c = *found;
    const uint32_t pid = c->info().pid;
    auto job = client::send_request(c, op::Shutdown{}, s_.timings().shutdown);
    auto reply = co_await std::move(job);
    // A missing reply is an error only while the link is still up, because then the service has
    // not begun to leave.
    if (!reply && c->ready()) co_return base::fail(reply.error());
    // Both handles are given up before the wait, so that this coroutine does not hold on to the
    // link while the service shuts down.
    c.reset();
    found.reset();
    RAZ_CO_TRY_VOID(client::wait_for_service_stop(s_.data_directory()));
    co_return std::optional<uint32_t>{pid};
  }

  asio::awaitable<base::Result<Printed>> service_stop() {
    RAZ_CO_TRY(auto pid, stop());
    Printed p;
    p.out = pid ? fmt::format("RAZ service stopped (pid {})\n", *pid) : std::string("RAZ service is not running\n");
    co_return p;
  }

  asio::awaitable<base::Result<Printed>> service_restart() {
    // The wait inside stop() keeps the next request from meeting a service that is still shutting
    // down. When none was running, the command simply starts one.
    RAZ_CO_TRY_VOID(stop());
    // The first request starts the service again.
    RAZ_CO_TRY(protocol::ServiceInfo info, s_.ask(op::Info{}));
    auto port = co_await port_of(s_.data_directory());
    Printed p;
    p.out = fmt::format("RAZ service restarted: pid {}, port {}, version {}\n", info.pid,
                        port ? std::to_string(*port) : "unknown", version_text(info.version));
    co_return p;
  }

  client::ServiceClient& s_;
  const ToolRequest& r_;
  const std::string cwd_;
};

// The paths of a request in their absolute form; a search's folders must
// exist and be folders. An error here is an argument error.
base::Result<void> settle_paths(ToolRequest& r) {
  for (auto& p : r.paths) p = absolute_form(p);
  // check, add and remove skip this test, so a folder already deleted from disk can still be
  // unregistered.
  if (r.command == ToolCommand::search) {
    for (const auto& p : r.paths) {
      std::error_code ec;
      auto st = fs::status(p, ec);
      if (!fs::exists(st)) return base::fail(fmt::format(fmt::runtime(kNoSuchFolder), p));
      if (!fs::is_directory(st)) return base::fail(fmt::format(fmt::runtime(kNotAFolder), p));
    }
  }
  return {};
}

void print(const Printed& p) {
  if (!p.out.empty()) std::fwrite(p.out.data(), 1, p.out.size(), stdout);
  if (!p.err.empty()) std::fwrite(p.err.data(), 1, p.err.size(), stderr);
  std::fflush(stdout);
}

}  // namespace

// Tries RAZ_DATA_DIR, RAZ_DESKTOP_DATA_DIR, the location record and the default folder beside that
// record, in this order. The first one present decides: if it is unusable the result is an error
// and not the next choice, which could be a different knowledge base.
base::Result<fs::path> tool_data_directory() {
  for (const char* name : {"RAZ_DATA_DIR", "RAZ_DESKTOP_DATA_DIR"}) {
    const char* v = std::getenv(name);
    if (v == nullptr) continue;
    // A variable that is set but empty fails here too, since its first character is the
    // terminating null.
    if (*v != '/') return base::fail(fmt::format(fmt::runtime(kRelativeDataDirectory), name, v));
    return fs::path(v);
  }
  const fs::path record = RAZ_TRY(location_record_path());
  std::error_code ec;
  // symlink_status does not follow links, so a record that is a dangling link counts as present,
  // and its failed read is reported instead of the default folder being used silently.
  if (fs::symlink_status(record, ec).type() != fs::file_type::not_found) {
    auto bytes = base::read_data_file(record);
    if (!bytes) return base::fail(bytes.error().context(std::string(kLocationUnreadable)));
    auto recorded = protocol::read_json<std::string>(*bytes, protocol::ReadPath::text);
    if (!recorded) return base::fail(recorded.error().context(std::string(kLocationUnreadable)));
    const fs::path dir(*recorded);
    // The folder must already hold the database file, so a path that has gone stale is reported
    // here.
    if (!dir.is_absolute() || !fs::is_regular_file(dir / client::kDatabaseName, ec))
      return base::fail(fmt::format(fmt::runtime(kRecordedUnavailable), *recorded));
    return dir;
  }
  return record.parent_path() / kDesktopDataFolder;
}

int run_tool(const std::vector<std::string_view>& args, const Knobs& knobs) {
  auto parsed = parse_tool_args(args);
  if (!parsed) {
    // The usage lines of the help follow the reason.
    std::string help = tool_help("");
    Printed p = failed(parsed.error(), 2);
    // Keeps the help up to its first empty line, with one newline at the end. Without an empty
    // line npos + 1 would wrap to 0 and nothing would be added.
    p.err += help.substr(0, help.find("\n\n") + 1);
    print(p);
    return 2;
  }
  ToolRequest r = std::move(*parsed);
  switch (r.command) {
    case ToolCommand::help: {
      std::string text = tool_help(r.topic);
      if (text.empty()) {  // a command this build does not provide
        print({"", fmt::format(fmt::runtime(kNotProvided), "raz " + r.topic) + "\n", 1});
        return 1;
      }
      print({text, "", 0});
      return 0;
    }
    case ToolCommand::version: print({"raz " + version_text(build_record(knobs).version) + "\n", "", 0}); return 0;
    case ToolCommand::not_provided: {
      // "-E" becomes "matching with -E", and "config" becomes "raz config".
      std::string what = r.topic.starts_with("-") ? "matching with " + r.topic : "raz " + r.topic;
      print({"", fmt::format(fmt::runtime(kNotProvided), what) + "\n", 1});
      return 1;
    }
    default: break;
  }
  // Comes before the data directory lookup, so a bad search folder gives exit code 2 without the
  // service being contacted.
  if (auto settled = settle_paths(r); !settled) {
    print(failed(settled.error(), 2));
    return 2;
  }
  auto dir = tool_data_directory();
  if (!dir) {
    print(failed(dir.error()));
    return 1;
  }
  // Has the same form as the request's paths, so that it can stand in for a missing one.
  const std::string cwd = absolute_form(".");
  // Declared outside the block so that the result outlives the runtime.
  Printed printed;
  {
    base::Runtime rt(2, 2);
    rt.start();
    client::RelayTimings timings;
    // --timeout also sets the client's limit for an operation; commands without that option pass
    // the default of 600 seconds.
    timings.operation = std::chrono::seconds(r.timeout_seconds);
    // Declared after the runtime so that the connection goes first.
    client::ServiceClient service(*dir, own_executable(), std::make_shared<QuietSink>(), timings);
    Commands commands(service, r, cwd);
    // Blocks this thread until the coroutine has finished. An error it returns becomes a message
    // on stderr and exit code 1.
    auto done = rt.block_on(commands.run());
    printed = done ? std::move(*done) : failed(done.error());
    rt.stop();
  }
  base::shutdown();
  print(printed);
  return printed.code;
}

}  // namespace raz::standin
