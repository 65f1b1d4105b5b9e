/*
 * Finds, downloads and installs a newer version of the program, then restarts it. A check derives
 * the manifest address from the settings, fetches the manifest and compares versions; a download
 * looks the release up again and leaves the archive in the shared UpdateSession; an install takes
 * it from there, writes it under the install prefix, starts a shell for the relaunch and exits.
 * The session's mutex guards the busy flag and the stored download, and the flag keeps a download
 * and an install from overlapping. Transfers and the installation run in the blocking pool while
 * the coroutines wait.
 */
#include "src/updates/update_commands.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include <fmt/format.h>

#include "base/blocking_pool.h"
#include "base/process.h"
#include "base/semver.h"
#include "protocol/json/writer.h"
#include "src/context/app_context.h"
#include "src/network/proxy.h"
#include "src/updates/manifest.h"

namespace raz::app {
namespace fs = std::filesystem;
namespace net = client::net;

namespace {

// The fixed message stays in front and the cause is attached as text only, so callers can still
// show which step failed.
base::unexpected<base::Error> fail_because(std::string_view message, const base::Error& cause) {
  return base::fail(base::Error(std::string(message)).caused_by(cause.to_string()));
}

// Release names such as "v1.4.0" become "1.4.0", which the semver parser needs. Only a lowercase v
// is removed, and repeated ones all go.
std::string without_leading_v(std::string_view text) {
  text = network::trim_unicode(text);
  while (text.starts_with("v")) text.remove_prefix(1);
  return std::string(text);
}

// The result is a view into the caller's text, so that text must outlive it. "/owner/repo/" gives
// "owner/repo", and a path of slashes alone gives an empty view.
std::string_view strip_slashes(std::string_view path) {
  while (path.starts_with("/")) path.remove_prefix(1);
  while (path.ends_with("/")) path.remove_suffix(1);
  return path;
}

// The proxy set-up of every client of the update cycle: the resolved
// proxy per request (or direct), never the environment's on curl's own.
std::function<void(net::ClientOptions&)> proxy_hook(std::optional<network::ProxyRules> rules) {
  // The rules move into the closure because the updater may call the hook after the function that
  // resolved them has handed them over.
  return [rules = std::move(rules)](net::ClientOptions& options) {
    network::apply_proxy(options, rules);
#ifdef RAZ_TEST_SEAMS
    network::apply_test_redirection(options);
#endif
  };
}

base::Result<std::optional<network::ProxyRules>> resolved_proxy(const fs::path& data_directory) {
  auto settings = RAZ_TRY(network::load_proxy_settings(data_directory));
  return network::resolve_proxy(settings);
}

// A version that does not parse is passed on as it stands; run_update_check then reports it as a
// bad current version.
std::string current_version_text() {
  auto v = base::parse_semver(kVersion);
  return v ? v->to_string() : std::string(kVersion);
}

// The program's own arguments after the program path.
std::vector<std::string> own_arguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  size_t start = 0;
  // Arguments are separated by NUL bytes, so empty ones survive: "raz\0\0-x\0" yields "raz", ""
  // and "-x". If the last NUL is absent, the rest of the text counts as the final argument.
  while (start < all.size()) {
    size_t end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    args.emplace_back(all.substr(start, end - start));
    start = end + 1;
  }
  if (!args.empty()) args.erase(args.begin());
  return args;
}

}  // namespace

// Used for addresses from the settings and for package addresses from a manifest, so both must be
// https, name a host and carry no user name or password.
base::Result<Url> check_update_url(std::string_view text) {
  auto url = parse_url(network::trim_unicode(text));
  if (!url) return fail_because(kBadUpdateUrl, url.error());
  if (url->scheme != "https" || url->host.empty() || !url->username.empty() || !url->password.empty())
    return base::fail(std::string(kUpdateUrlNotHttps));
  return std::move(*url);
}

base::Result<Url> update_manifest_url(const protocol::UpdateSettings& settings) {
  if (settings.source == protocol::UpdateSource::website) return check_update_url(settings.website_url);
  auto page = RAZ_TRY(check_update_url(settings.github_url));
  if (page.host != kCodeHost || page.port) return base::fail(std::string(kBadProjectUrl));
  // Only the path is used from here on, so a query or fragment on the project page is dropped.
  // "/owner/repo.git/" becomes owner "owner" and repo "repo", while "/owner/repo/tree" fails on
  // its second slash.
  std::string_view path = strip_slashes(page.path);
  auto slash = path.find('/');
  if (slash == std::string_view::npos) return base::fail(std::string(kBadProjectUrl));
  std::string_view owner = path.substr(0, slash);
  std::string_view repo = path.substr(slash + 1);
  if (owner.empty() || repo.empty() || repo.find('/') != std::string_view::npos)
    return base::fail(std::string(kBadProjectUrl));
  while (repo.ends_with(".git")) repo.remove_suffix(4);
  // Checked again because a repository given as just ".git" is empty once the suffix is gone.
  if (repo.empty()) return base::fail(std::string(kBadProjectUrl));
  auto manifest = parse_url(fmt::format("https://{}/{}/{}{}", kCodeHost, owner, repo, kManifestPath));
  if (!manifest) return base::unexpected(std::move(manifest).error());
  return std::move(*manifest);
}

base::Result<protocol::UpdateSettings> read_update_settings(std::string_view json) {
  return protocol::read_json<protocol::UpdateSettings>(json, protocol::ReadPath::interface);
}

// The message is inserted unescaped and must already be valid JSON. A channel without an app
// returns an error instead of dereferencing the null pointer.
base::Result<void> ProgressChannel::send(std::string_view message_json) const {
  if (!app) return base::fail("the channel has no window");
  std::string payload = fmt::format("{{\"id\":{},\"message\":{}}}", id, message_json);
  return app->emit_to(window, "raz-channel", payload);
}

namespace dispatch {
ArgResult<ProgressChannel> ChannelKey::read(Call& call) const {
  if (call.bytes_payload())
    return reject(msg::invalid_args(key, call.command(), msg::bytes_payload(call.command(), key)));
  auto value = call.member(key);
  if (!value) return reject(msg::invalid_args(key, call.command(), msg::missing_key(call.command(), key)));
  std::string_view text;
  constexpr std::string_view prefix = "__CHANNEL__:";
  std::uint64_t id = 0;
  // At least one digit and at most 15 are accepted. The largest id, 999999999999999, fits the
  // 64-bit sum below without overflow and is also exact as a JavaScript number.
  bool ok = !value->get_string().get(text) && text.starts_with(prefix) && text.size() > prefix.size() &&
            text.size() - prefix.size() <= 15;
  if (ok) {
    for (char c : text.substr(prefix.size())) {
      if (c < '0' || c > '9') {
        ok = false;
        break;
      }
      // "__CHANNEL__:42" is read digit by digit: 0 * 10 + 4 = 4, then 4 * 10 + 2 = 42.
      id = id * 10 + static_cast<std::uint64_t>(c - '0');
    }
  }
  if (!ok) return reject(msg::invalid_args(key, call.command(), "expected a channel reference"));
  return ProgressChannel{&call.app(), std::string(call.window()), id};
}
}  // namespace dispatch

// The stage is not escaped, so it must be plain text without quotes or backslashes. An unknown
// total is written as null, which keeps it distinct from a total of 0.
std::string update_progress_json(std::string_view stage, std::uint64_t downloaded, std::optional<std::uint64_t> total) {
  return total ? fmt::format("{{\"stage\":\"{}\",\"downloaded\":{},\"total\":{}}}", stage, downloaded, *total)
               : fmt::format("{{\"stage\":\"{}\",\"downloaded\":{},\"total\":null}}", stage, downloaded);
}

// After -c and the script, sh takes "raz-relaunch" as $0, the pid as $1, the executable as $2 and
// the program's own arguments from $3 on. As separate arguments they need no shell quoting.
std::vector<std::string> relaunch_command(int pid, const fs::path& executable, const std::vector<std::string>& args) {
  std::vector<std::string> command = {"-c", std::string(kRelaunchScript), "raz-relaunch", std::to_string(pid),
                                      executable.string()};
  command.insert(command.end(), args.begin(), args.end());
  return command;
}

// Blocks on the network, so coroutines must call it through the blocking pool. Every failure,
// including a status outside 200 to 299, comes back as an error and not as "no update".
base::Result<UpdateCheck> run_update_check(const protocol::UpdateSettings& config, const fs::path& data_directory,
                                           std::string_view current_version) {
  auto rules = RAZ_TRY(resolved_proxy(data_directory));
  auto manifest_url = RAZ_TRY(update_manifest_url(config));
  net::ClientOptions options;
  options.connect_timeout = std::chrono::seconds(15);
  options.total_timeout = std::chrono::seconds(15);
  proxy_hook(std::move(rules))(options);
  net::HttpClient client(std::move(options));
  auto response = RAZ_TRY(
      updates::fetch_https(client, manifest_url.href, "application/json", fmt::format("RAZ-Zodu/{}", current_version)));
  if (response.status < 200 || response.status > 299)
    return base::fail(fmt::vformat(kCheckStatus, fmt::make_format_args(response.status)));
  auto manifest = updates::read_update_manifest(response.body);
  if (!manifest) return fail_because(kBodyDecoding, manifest.error());
  auto current = base::parse_semver(current_version);
  if (!current) return fail_because(kBadCurrentVersion, current.error());
  auto latest = base::parse_semver(without_leading_v(manifest->version));
  if (!latest) return fail_because(kBadReleaseVersion, latest.error());
  // A pre-release such as 2.0.0-rc.1 is an error even when it is older than the running version,
  // because this test comes before the comparison.
  if (!latest->pre.empty()) return base::fail(std::string(kPreRelease));
  UpdateCheck check;
  check.current_version = std::string(current_version);
  check.latest_version = latest->to_string();
  // Versions compare by number, not as text: 1.10.0 is newer than 1.9.0. An equal or older release
  // leaves this false and the download address unset.
  check.available = *latest > *current;
  check.notes = manifest->notes;
  // The platform's package is looked up only for a newer release, so a manifest without one still
  // gives a normal answer to a program that is up to date.
  if (check.available) {
    auto entry = manifest->platforms.find(std::string(updates::kPlatformKey));
    if (entry == manifest->platforms.end()) return base::fail(std::string(kNoPackage));
    auto url = RAZ_TRY(check_update_url(entry->second.url));
    check.download_url = url.href;
  }
  return check;
}

asio::awaitable<base::Result<UpdateCheck>> check_app_update(protocol::UpdateSettings config,
                                                            std::shared_ptr<AppState> state) {
  // The directory is copied out first, so the pool job works on its own values and does not touch
  // the application state.
  fs::path dir = state->data_directory();
  auto job = base::run_blocking(
      [config, dir]() -> base::Result<UpdateCheck> { return run_update_check(config, dir, current_version_text()); });
  co_return co_await std::move(job);
}

namespace {

// Clears `busy` on every way out of a download and keeps the update only
// when the download succeeded.
struct DownloadTurn {
  // With a null session the destructor does nothing.
  std::shared_ptr<UpdateSession> session;
  std::optional<DownloadedUpdate> result;
  ~DownloadTurn() {
    if (!session) return;
    // The flag and the result change under one lock, so nobody can see the session free but still
    // without its new download. After a failure the result is empty, which leaves nothing to
    // install.
    std::lock_guard lock(session->mutex);
    session->busy = false;
    session->downloaded = std::move(result);
  }
};

base::Result<DownloadedUpdate> fetch_update(const protocol::UpdateSettings& config, const std::string& version,
                                            std::optional<network::ProxyRules> rules, const ProgressChannel& channel) {
  auto manifest_url = RAZ_TRY(update_manifest_url(config));
  updates::Updater updater(updates::app_updater_settings(), current_version_text());
  RAZ_TRY_VOID(updater.set_endpoints({manifest_url.href}));
  // This short limit is for the manifest lookup; the archive gets its own limit of 1800 seconds
  // below.
  updater.set_timeout(std::chrono::seconds(15));
  updater.set_client_hook(proxy_hook(std::move(rules)));
  RAZ_TRY_VOID(updater.build());
  auto found = updater.check();
  if (!found) return fail_because(kNoSignedUpdate, found.error());
  if (!*found) return base::fail(std::string(kAlreadyLatest));
  updates::UpdateRecord update = std::move(**found);
  // Called only for its verdict: the address comes from the manifest and must pass the same rules
  // as one from the settings.
  RAZ_TRY(check_update_url(update.download_url));
  // The lookup here is separate from the earlier check, so the release may have changed in
  // between. Only the version the caller asked for is downloaded.
  if (update.version != version) return base::fail(std::string(kReleaseChanged));
  update.timeout = std::chrono::seconds(1800);
  std::uint64_t received = 0;
  // A failed send is logged and goes no further, so losing the window does not stop the download.
  auto deliver = [&channel](const std::string& json) {
    if (auto sent = channel.send(json); !sent)
      std::fprintf(stderr, "update progress: %s\n", sent.error().to_string().c_str());
  };
  auto archive = updates::download_update(
      update,
      [&](std::size_t chunk, std::optional<std::uint64_t> total) {
        // The callback gets chunk sizes but the interface gets a running sum: chunks of 1000 and
        // 500 bytes report 1000, then 1500.
        received += chunk;
        deliver(update_progress_json("downloading", received, total));
      },
      [&] { deliver(update_progress_json("verifying", 0, std::nullopt)); });
  if (!archive) return fail_because(kDownloadFailed, archive.error());
  DownloadedUpdate downloaded;
  downloaded.update = std::move(update);
  downloaded.archive = std::make_shared<const std::string>(std::move(*archive));
  return downloaded;
}

}  // namespace

asio::awaitable<base::Result<void>> download_app_update(protocol::UpdateSettings config, std::string version,
                                                        ProgressChannel on_progress, std::shared_ptr<AppState> state,
                                                        std::shared_ptr<UpdateSession> session) {
  // Resolved before the session is claimed, so a proxy error leaves busy and any earlier download
  // as they were.
  auto rules = resolved_proxy(state->data_directory());
  if (!rules) co_return base::unexpected(std::move(rules).error());
  {
    std::lock_guard lock(session->mutex);
    if (session->busy) co_return base::fail(std::string(kUpdateBusy));
    session->busy = true;
    // The earlier download is dropped at the start, so a failed attempt cannot leave an older
    // archive to be installed.
    session->downloaded.reset();
  }
  // Created only after busy was claimed. If it existed before the busy test, a refused call would
  // clear the flag of the download still running.
  DownloadTurn turn;
  turn.session = session;
  auto job = base::run_blocking([config, version, rules = std::move(*rules), on_progress]() mutable {
    return fetch_update(config, version, std::move(rules), on_progress);
  });
  auto downloaded = co_await std::move(job);
  if (!downloaded) co_return base::unexpected(std::move(downloaded).error());
  turn.result = std::move(*downloaded);
  co_return base::Result<void>{};
}

asio::awaitable<base::Result<void>> install_app_update(std::string version, std::shared_ptr<UpdateSession> session,
                                                       std::reference_wrapper<shell::App> app) {
  if (!session->executable) co_return base::unexpected(session->executable.error());
  fs::path executable = *session->executable;
  auto prefix = updates::install_prefix(executable);
  if (!prefix) co_return base::unexpected(std::move(prefix).error());
  updates::UpdateRecord update;
  std::shared_ptr<const std::string> archive;
  {
    std::lock_guard lock(session->mutex);
    if (session->busy) co_return base::fail(std::string(kUpdateBusy));
    if (!session->downloaded) co_return base::fail(std::string(kNothingDownloaded));
    if (session->downloaded->update.version != version) co_return base::fail(std::string(kDownloadedOtherVersion));
    // Both are copied out so the lock is not held during the installation; the archive copy shares
    // the same bytes. The session keeps its download, so a failed install can be tried again
    // without fetching it anew.
    update = session->downloaded->update;
    archive = session->downloaded->archive;
    session->busy = true;
  }
  // With prefix /opt/raz and executable /opt/raz/bin/raz-zodu this is bin/raz-zodu, the program's
  // place within the tree.
  fs::path relative = executable.lexically_relative(*prefix);
  auto job = base::run_blocking([update, archive, prefix = *prefix, relative]() {
    return updates::install_update(update, *archive, prefix, relative);
  });
  auto installed = co_await std::move(job);
  {
    std::lock_guard lock(session->mutex);
    // Cleared before the result is examined, so a failed install also frees the session for
    // another attempt.
    session->busy = false;
  }
  if (!installed) co_return base::unexpected(std::move(installed).error());
  base::Command relaunch;
  relaunch.program = "/bin/sh";
#ifdef RAZ_TEST_SEAMS
  // Test builds only: another shell, to see a relaunch that cannot start.
  if (const char* shell = std::getenv("RAZ_TEST_RELAUNCH_SHELL"); shell && *shell) relaunch.program = shell;
#endif
  relaunch.args = relaunch_command(static_cast<int>(::getpid()), executable, own_arguments());
  relaunch.in = base::Stdio::null;
  relaunch.out = base::Stdio::null;
  relaunch.err = base::Stdio::null;
  // The shell has to outlive this process, since its work begins when this one has gone.
  relaunch.detached = true;
  auto child = base::start_process(relaunch);
  // The new version is already installed at this point; the error means only that the restart
  // failed, and the running program carries on.
  if (!child) co_return base::fail(fmt::vformat(kRelaunchFailed, fmt::make_format_args(child.error().to_string())));
  (void)std::move(*child).wait_in_background();
  // An exit with a code is not held back for the interface: the process
  // really ends, and the relaunch sees it gone.
  app.get().exit(0);
  co_return base::Result<void>{};
}

}  // namespace raz::app
