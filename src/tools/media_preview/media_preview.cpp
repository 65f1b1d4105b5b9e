/*
 * Opens media files as previews and streams them in byte ranges. open_media_preview has the
 * service authorise a path, opens the file it names on the blocking pool and registers descriptor,
 * type and size under an id; when a step fails, nothing is registered. A request passes from
 * handle_media_request through media_task to serve_media_preview on the pool, where respond_media
 * finds the entry by the id in the URL and reads the range. The shared state is Previews, whose
 * entries own their descriptors, so a preview must be open before a request for it can succeed.
 */
#include "src/tools/media_preview/media_preview.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <vector>

#include <fmt/format.h>

#include "base/blocking_pool.h"
#include "protocol/wire/operation.h"
#include "src/app_state.h"
#include "src/dispatcher/relay.h"
#include "src/runtime.h"

namespace raz::app {

namespace {

void base_headers(shell::Headers& h, std::string_view mime) {
  h.emplace_back("Content-Type", std::string(mime));
  h.emplace_back("Accept-Ranges", "bytes");
  h.emplace_back("Cache-Control", "no-store");
}

// Carries no headers and an empty body, so the status is all that a refusal or a failed read tells
// the page.
shell::SchemeResponse bare(std::uint16_t status) {
  shell::SchemeResponse r;
  r.status = status;
  r.body = shell::Bytes{};
  return r;
}

// Reads at the offset without moving a shared position: replies for any
// previews, the same one included, read side by side.
base::Result<void> read_exactly(int fd, std::uint64_t offset, std::uint8_t* out, std::uint64_t length) {
  // pread may give fewer bytes than asked, so each round goes on at offset + done; an interrupted
  // call is simply repeated.
  std::uint64_t done = 0;
  while (done < length) {
    ssize_t n = ::pread(fd, out + done, length - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return base::fail(std::strerror(errno));
    }
    // Zero means the file is now shorter than the size taken when it was opened. Without this case
    // the loop would never end.
    if (n == 0) return base::fail("the file ended before the range did");
    done += static_cast<std::uint64_t>(n);
  }
  return {};
}

// Has no destructor, so the descriptor must be handed to an OpenPreview, which closes it. The mime
// view stays valid because it points at string literals.
struct OpenedFile {
  std::string_view mime;
  std::uint64_t size;
  int fd;
};

base::Result<OpenedFile> open_authorised(const std::string& path) {
  auto mime = media_type_for(path);
  if (!mime) return base::fail(std::string(kUnsupportedMedia));
  // The kind is checked before opening because open on a FIFO would wait for a writer.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return base::fail(std::string(kMediaUnavailable));
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return base::fail(std::strerror(errno));
  // The size is taken from the open descriptor, so it belongs to the very file that will be read.
  if (::fstat(fd, &st) != 0) {
    // Saved first, since close may overwrite errno.
    int e = errno;
    ::close(fd);
    return base::fail(std::strerror(e));
  }
  return OpenedFile{*mime, static_cast<std::uint64_t>(st.st_size), fd};
}

}  // namespace

OpenPreview::~OpenPreview() {
  if (fd_ >= 0) ::close(fd_);
}

shell::SchemeResponse respond_media(Previews& previews, const shell::SchemeRequest& request) {
  // The lock covers the lookup only: the entry (and its open file) stays
  // alive through this reply even when it is closed or replaced meanwhile.
  std::shared_ptr<const OpenPreview> found = previews.find(media_identifier(request.url));
  if (!found) return bare(404);
  const OpenPreview& entry = *found;

  shell::SchemeResponse reply;
  reply.status = 200;
  base_headers(reply.headers, entry.mime());
  // HEAD gives the full size with status 200 and ignores a Range header.
  if (request.method == "HEAD") {
    reply.headers.emplace_back("Content-Length", std::to_string(entry.size()));
    reply.body = shell::Bytes{};
    return reply;
  }
  auto header = shell::find_header(request.headers, "Range");
  std::uint64_t start = 0;
  std::uint64_t length = entry.size();
  // A large file requested without a Range is treated as "bytes=0-". For 5 MiB that gives status
  // 206, a length of 2097152 and "bytes 0-2097151/5242880".
  if (header || entry.size() > kMaxMediaReply) {
    std::string_view text = header ? *header : std::string_view("bytes=0-");
    auto range = parse_media_range(text, entry.size());
    if (!range) {
      reply.status = 416;
      reply.headers.emplace_back("Content-Range", fmt::format("bytes */{}", entry.size()));
      reply.body = shell::Bytes{};
      return reply;
    }
    start = range->first;
    // Both ends are inclusive, hence the - 1 here and the + 1 below. The parsed start is below the
    // file size, so the length is at least 1.
    std::uint64_t end = std::min(range->second, start + kMaxMediaReply - 1);
    length = end - start + 1;
    reply.status = 206;
    reply.headers.emplace_back("Content-Range", fmt::format("bytes {}-{}/{}", start, end, entry.size()));
  }
  // Sized to this reply, never to the 2 MiB a reply may reach.
  shell::Bytes body(length);
  if (auto read = read_exactly(entry.fd(), start, body.data(), length); !read) {
    std::fprintf(stderr, "%s%s\n", kMediaReadFailed.data(), read.error().to_string().c_str());
    // The reply built so far already has the status and headers of a success, so a fresh one is
    // sent.
    return bare(500);
  }
  reply.headers.emplace_back("Content-Length", std::to_string(length));
  reply.body = std::move(body);
  return reply;
}

asio::awaitable<base::Result<void>> open_media_preview(std::string path, std::string id,
                                                       std::shared_ptr<AppState> state,
                                                       std::shared_ptr<Previews> previews) {
  // The payload must read as a text, whatever kind carries it.
  RAZ_CO_TRY(std::string authorised, ask_payload(std::move(state), protocol::op::AuthorizePath{std::move(path)}));
  auto job = [p = std::move(authorised)] { return open_authorised(p); };
  RAZ_CO_TRY(auto opened, base::run_blocking(std::move(job)));
  auto entry = std::make_shared<OpenPreview>(opened.mime, opened.size, opened.fd);
  previews->insert(std::move(id), std::move(entry));
  co_return base::Result<void>{};
}

void serve_media_preview(shell::App& app, shell::SchemeRequest request, shell::SchemeResponder responder) {
  auto previews = app.state<Previews>();
  if (!previews) {
    responder.respond(bare(404));
    return;
  }
  responder.respond(respond_media(*previews, request));
}

namespace {

// The app travels as a plain pointer and must outlive the task. The reply goes out through the
// responder, so the job's own result is not needed.
asio::awaitable<void> media_task(shell::App* app, shell::SchemeRequest request, shell::SchemeResponder responder) {
  auto job = [app, request = std::move(request), responder = std::move(responder)]() mutable {
    serve_media_preview(*app, std::move(request), std::move(responder));
  };
  auto done = co_await base::run_blocking(std::move(job));
  (void)done;
}

}  // namespace

void handle_media_request(shell::App& app, shell::SchemeRequest request, shell::SchemeResponder responder) {
  runtime().spawn(media_task(&app, std::move(request), std::move(responder)));
}

base::Result<void> close_media_preview(std::string id, std::shared_ptr<Previews> previews) {
  previews->take(id);
  return {};
}

}  // namespace raz::app
