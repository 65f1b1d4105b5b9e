/*
 * Prepares a note for publishing: its images are gathered, named by the SHA-256 of their bytes,
 * and the links in the body rewritten to media addresses under the channel host.
 * prepare_publish_images checks the caller and the folder, then runs prepare_images on the
 * blocking pool. There each distinct reference goes either to the guarded client or to load_local,
 * which asks the Authorizer before it opens a file. One failing image fails the whole preparation,
 * so a body is never returned half rewritten.
 */
#include "src/channel/publish_images.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <set>

#include "base/base64.h"
#include "base/blocking_pool.h"
#include "base/percent.h"
#include "client/network/curl_lazy.h"
#include "src/channel/files.h"
#include "src/channel/images.h"
#include "src/dispatcher/relay.h"
#include "src/runtime.h"

#ifndef RAZ_CHANNEL_HOST
#define RAZ_CHANNEL_HOST "www.razzodu.com"
#endif

namespace raz::app::channel {
namespace {

namespace fs = std::filesystem;

base::unexpected<base::Error> cannot_read(std::string_view reference, std::string_view cause) {
  return base::fail(base::Error(std::string(kCannotReadImage) + std::string(reference)).caused_by(std::string(cause)));
}

// The components of an absolute or relative path, "." and empty ones left
// out, as a path-component comparison sees them.
std::vector<std::string> components_of(std::string_view path) {
  // "/a//b/./c/" gives a, b, c. ".." is kept as a component, and resolve_local is the one to
  // resolve it.
  std::vector<std::string> out;
  size_t i = 0;
  while (i <= path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view c = path.substr(i, j - i);
    if (!c.empty() && c != ".") out.emplace_back(c);
    i = j + 1;
  }
  return out;
}

// "file://" + the path, each segment percent-encoded.
std::string file_url(std::string_view path) { return "file://" + base::percent_encode_path(path); }

// The reference resolved against the note's file URL, back as a decoded
// file path with query and fragment dropped.
base::Result<std::string> resolve_local(std::string_view note_path, std::string_view reference) {
  auto loaded = client::net::curl();
  if (!loaded) return base::fail(std::move(loaded).error());
  const client::net::Curl& c = **loaded;
  client::net::CurlUrl u(c);
  if (!u.h) return base::fail("out of memory");
  // The note's own URL is set first; libcurl then resolves a relative reference set on the same
  // handle against it. For the note "/n/a b.md", the reference "img/x.png" leads to
  // "/n/img/x.png".
  std::string base = file_url(note_path);
  CURLUcode rc = c.url_set(u.h, CURLUPART_URL, base.c_str(), 0);
  std::string ref(reference);
  // Spaces are allowed because note authors write names like "my pic.png" unescaped. An unknown
  // scheme gets through the parser here and is refused by the "file" test below.
  if (rc == CURLUE_OK) rc = c.url_set(u.h, CURLUPART_URL, ref.c_str(), CURLU_ALLOW_SPACE | CURLU_NON_SUPPORT_SCHEME);
  if (rc != CURLUE_OK) return base::fail(c.url_strerror(rc));
  // All three start as null so that they can be freed together below, whichever of the reads took
  // place.
  char* scheme = nullptr;
  char* host = nullptr;
  char* path = nullptr;
  std::string result;
  bool ok = c.url_get(u.h, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK && scheme && std::string_view(scheme) == "file";
  if (ok) {
    CURLUcode hrc = c.url_get(u.h, CURLUPART_HOST, &host, 0);
    // A file URL that names another host does not mean a local path.
    ok = hrc == CURLUE_NO_HOST || (hrc == CURLUE_OK && (!host || !*host || std::string_view(host) == "localhost"));
  }
  // The path part excludes query and fragment, and decoding comes after the split: "a%23b.png" is
  // the file "a#b.png", while "a.png#b" is "a.png".
  if (ok) ok = c.url_get(u.h, CURLUPART_PATH, &path, CURLU_URLDECODE) == CURLUE_OK && path;
  if (ok) result = path;
  c.free(scheme);
  c.free(host);
  c.free(path);
  if (!ok || result.empty() || result.front() != '/' || result.find('\0') != std::string::npos)
    return base::fail(std::string(kImagePathInvalid));
  // Escaped dots ("%2E%2E") are dot segments too: once decoded they are
  // resolved like the plain ones, so that the path is classified by where
  // it leads and not by how it was written.
  std::vector<std::string> kept;
  for (auto& c : components_of(result)) {
    if (c == "..") {
      // At the top there is nothing to remove and ".." is dropped, so "/a/%2E%2E/%2E%2E/b" becomes
      // "/b".
      if (!kept.empty()) kept.pop_back();
    } else {
      kept.push_back(std::move(c));
    }
  }
  std::string normal;
  for (const auto& c : kept) normal += "/" + c;
  return normal.empty() ? std::string("/") : normal;
}

// Judges the name only, by what follows the last dot of the last component in any letter case. The
// bytes are judged later, by detect_image_format.
bool publishable_extension(std::string_view path) {
  auto slash = path.rfind('/');
  std::string_view name = path.substr(slash == std::string_view::npos ? 0 : slash + 1);
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return false;
  std::string ext(name.substr(dot + 1));
  for (auto& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext == "png" || ext == "jpg" || ext == "jpeg" || ext == "gif" || ext == "webp";
}

// The checks of a local reference, then the authorisation and the read.
// The file is opened below `root` without following any link, so that
// what was checked is what is read.
base::Result<std::string> load_local(const PublishRequest& request, std::string_view reference,
                                     const Authorizer& authorize) {
  if (reference.starts_with('/') || reference.starts_with('\\') ||
      reference.find_first_of("\\:") != std::string_view::npos)
    return cannot_read(reference, kUseRelativePath);
  if (request.path.empty() || request.path.front() != '/') return cannot_read(reference, kDocumentPathInvalid);
  auto resolved = resolve_local(request.path, reference);
  if (!resolved) return cannot_read(reference, resolved.error().to_string());
  const std::string& image = *resolved;
  // Works on the resolved path, so a reference with ".." is fine as long as it ends up under the
  // root. Passing also means that the root's components are a prefix of the image's, which the
  // iterator arithmetic below relies on.
  if (!path_inside(image, request.root)) return cannot_read(reference, kImageOutsideRoot);

  auto root_parts = components_of(request.root);
  auto image_parts = components_of(image);
  std::vector<std::string> below(image_parts.begin() + static_cast<long>(root_parts.size()), image_parts.end());
  // The reference led to the root folder itself.
  if (below.empty()) return cannot_read(reference, kImageInvalidOrLarge);
  fs::path partial = request.root;
  for (const auto& c : below) {
    if (c.starts_with('.')) return cannot_read(reference, kHiddenImage);
    partial /= c;
    struct stat st {};
    // lstat reports a link instead of following it, and it is asked at each level below the root,
    // so a linked folder on the way is refused like a linked file.
    if (::lstat(partial.c_str(), &st) != 0) return cannot_read(reference, errno_text(errno));
    if (S_ISLNK(st.st_mode)) return cannot_read(reference, kLinkedImage);
  }
  if (!publishable_extension(image)) return cannot_read(reference, kImageUnsupported);
  struct stat st {};
  if (::lstat(image.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
      static_cast<unsigned long long>(st.st_size) > kMaxImageBytes)
    return cannot_read(reference, kImageInvalidOrLarge);

  // Asked last, so a reference refused by the checks above never reaches the authorizer. The
  // answer must be the very same path; permission for another one does not count.
  auto authorised = RAZ_TRY(authorize(image));
  if (authorised != image) return base::fail(std::string(kAuthorisedPathDiffers));
  auto fd = RAZ_TRY(open_beneath(request.root, below));
  // The size limit is passed again because the file may have grown since the lstat.
  return read_regular(fd, kMaxImageBytes, kImageInvalidOrLarge);
}

#ifdef RAZ_TEST_SEAMS
// Reads "name=address,name=address". Entries without "=" are skipped, and a repeated name is kept
// each time, giving that host several addresses.
base::Result<std::vector<std::pair<std::string, std::string>>> parse_resolve_table(const char* text) {
  std::vector<std::pair<std::string, std::string>> out;
  std::string_view rest = text;
  while (!rest.empty()) {
    auto comma = rest.find(',');
    std::string_view entry = rest.substr(0, comma);
    rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
    auto eq = entry.find('=');
    if (eq == std::string_view::npos) continue;
    out.emplace_back(std::string(entry.substr(0, eq)), std::string(entry.substr(eq + 1)));
  }
  return out;
}
#endif

}  // namespace

const std::string& channel_base() {
  static const std::string base = std::string("https://") + RAZ_CHANNEL_HOST;
  return base;
}

// Compares whole components, so "/a/bc" is not inside "/a/b". A path equal to the root counts as
// inside, and an absolute path never matches a relative root.
bool path_inside(std::string_view path, std::string_view root) {
  if (path.empty() || root.empty() || (path.front() == '/') != (root.front() == '/')) return false;
  auto p = components_of(path);
  auto r = components_of(root);
  if (r.size() > p.size()) return false;
  for (size_t i = 0; i < r.size(); ++i)
    if (p[i] != r[i]) return false;
  return true;
}

// The environment can steer the client only in builds with RAZ_TEST_SEAMS; otherwise the default
// options are used.
base::Result<client::net::GuardedClient> command_guarded_client() {
  client::net::GuardOptions options;
#ifdef RAZ_TEST_SEAMS
  if (const char* ca = std::getenv("RAZ_TEST_CA_FILE")) options.ca_file = ca;
  if (const char* to = std::getenv("RAZ_TEST_CONNECT_TO")) {
    std::string_view rest = to;
    while (!rest.empty()) {
      auto comma = rest.find(',');
      if (auto entry = rest.substr(0, comma); !entry.empty()) options.connect_to.emplace_back(entry);
      rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
    }
  }
  if (const char* table = std::getenv("RAZ_TEST_RESOLVE")) {
    auto entries = RAZ_TRY(parse_resolve_table(table));
    // The table is captured by value because the client keeps the lookup after this function has
    // returned. Hosts not in the table go to the system's resolver.
    options.lookup = [entries](std::string_view host) -> base::Result<std::vector<std::string>> {
      std::vector<std::string> found;
      for (const auto& [name, address] : entries)
        if (name == host) found.push_back(address);
      if (!found.empty()) return found;
      return client::net::system_lookup(host);
    };
  }
#endif
  return client::net::build_guarded_client(std::move(options));
}

base::Result<PreparedImages> prepare_images(const PublishRequest& request, const client::net::GuardedClient& client,
                                            const Authorizer& authorize) {
  PreparedImages out;
  size_t total = 0;
  std::vector<Replacement> replacements;
  // Grouped by destination, so an image used five times is loaded once and its five ranges share
  // the result.
  for (const auto& [reference, ranges] : collect_markdown_images(request.body)) {
    if (reference.size() >= 11 && reference.starts_with("data:image/")) continue;
    std::string reference_hash = sha256_hex(reference);
    bool remote = reference.starts_with("https://");
    std::string name;
    // A remote reference with a known name is not downloaded again, and adds nothing to `images`
    // or to the total. Local references are read each time, since the file behind the same name
    // may have changed.
    if (auto known = request.known.find(reference_hash); remote && known != request.known.end()) {
      name = known->second;
    } else {
      std::string bytes;
      if (remote) {
        auto loaded = client::net::curl();
        if (!loaded) return base::fail(std::move(loaded).error());
        const client::net::Curl& c = **loaded;
        client::net::CurlUrl u(c);
        // Parsed first so that a malformed address gives the parser's message; failures of the
        // download itself are all reported as kRemoteImageFailed.
        CURLUcode rc = u.h ? c.url_set(u.h, CURLUPART_URL, reference.c_str(), 0) : CURLUE_OUT_OF_MEMORY;
        if (rc != CURLUE_OK) return base::fail(c.url_strerror(rc));
        auto downloaded = fetch_remote_image(client, reference);
        if (!downloaded) return base::fail(std::string(kRemoteImageFailed));
        bytes = std::move(downloaded->bytes);
      } else {
        bytes = RAZ_TRY(load_local(request, reference, authorize));
      }
      if (bytes.size() > kMaxImageBytes) return base::fail(std::string(kUnsupportedOrLarge));
      auto format = RAZ_TRY(detect_image_format(bytes));
      // detect_image_format accepts AVIF, but publishing does not.
      if (format == "avif") return base::fail(std::string(kUnsupportedOrLarge));
      name = sha256_hex(bytes);
      // Two references with the same bytes share one name and are stored and counted once. The
      // total counts raw bytes, not the longer base64 text.
      if (!out.images.contains(name)) {
        total += bytes.size();
        if (total > kMaxPublishTotal || out.images.size() >= kMaxPublishImages)
          return base::fail(std::string(kTooManyImages));
        out.images.emplace(name, base::base64_encode(bytes));
      }
    }
    // Filled for known references as well, so the result lists every remote image of this body.
    if (remote) out.remote[reference_hash] = name;
    // With its parentheses this fits all three range kinds: it replaces "(x.png "title")"
    // including the title, replaces the label in "![a][b]", and is inserted after "![a]".
    std::string media = "(" + channel_base() + "/" + request.code + "/media/" + name + ")";
    for (const auto& r : ranges) replacements.push_back({r, media});
  }
  // Done once at the end, because the ranges are offsets into the unchanged body.
  out.body = apply_replacements(request.body, std::move(replacements));
  return out;
}

// Parameters are taken by value, as a coroutine may outlast the caller's own strings.
asio::awaitable<base::Result<PreparedImages>> prepare_publish_images(dispatch::Caller caller,
                                                                     std::shared_ptr<AppState> state, std::string root,
                                                                     std::string path, std::string code,
                                                                     std::string body,
                                                                     std::map<std::string, std::string> known) {
  if (caller.label != "main" || !path_inside(path, root)) co_return base::fail(std::string(kPublishFolderInvalid));
  // Shared with the job, which runs on another thread and needs the request for as long as it
  // works.
  auto request = std::make_shared<PublishRequest>(
      PublishRequest{std::move(root), std::move(path), std::move(code), std::move(body), std::move(known)});
  auto job = base::run_blocking([request, state]() -> base::Result<PreparedImages> {
    auto client = RAZ_TRY(command_guarded_client());
    Authorizer authorize = [state](const std::string& image) -> base::Result<std::string> {
      // Waits for the service's answer, which is acceptable here because the authorizer runs
      // inside the blocking job.
      auto reply = runtime().block_on(state->service().request(protocol::op::AuthorizePath{image}));
      if (!reply) return base::unexpected(std::move(reply).error());
      // A reply that is not a path text cannot equal the image path.
      auto* text = std::get_if<protocol::output::Text>(&*reply);
      return text ? std::move(text->value) : std::string();
    };
    return prepare_images(*request, client, authorize);
  });
  auto result = co_await std::move(job);
  co_return result;
}

}  // namespace raz::app::channel
