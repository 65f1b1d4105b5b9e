// The media previews: the managed state of the open previews, the commands
// that open one, and the responder of the private scheme "raz-media" that
// streams them to the pages in byte ranges of at most 2 MiB.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/asio.h"
#include "base/error.h"
#include "base/registry.h"
#include "shell/shell.h"

namespace raz::app {

class AppState;

inline constexpr std::string_view kMediaScheme = "raz-media";

inline constexpr std::string_view kUnsupportedMedia = "不支持此文件格式";
inline constexpr std::string_view kMediaUnavailable = "原文件不可用";
inline constexpr std::string_view kMediaReadFailed = "读取媒体预览失败：";

// The most one reply carries.
inline constexpr std::uint64_t kMaxMediaReply = 2 * 1024 * 1024;

// One open preview: its type, its length when registered and the file,
// opened then and closed with the entry.
class OpenPreview {
 public:
  OpenPreview() = default;
  OpenPreview(std::string_view mime, std::uint64_t size, int fd) : mime_(mime), size_(size), fd_(fd) {}
  ~OpenPreview();
  OpenPreview(const OpenPreview&) = delete;
  OpenPreview& operator=(const OpenPreview&) = delete;

  std::string_view mime() const { return mime_; }
  std::uint64_t size() const { return size_; }
  int fd() const { return fd_; }

 private:
  std::string_view mime_;
  std::uint64_t size_ = 0;
  int fd_ = -1;
};

// The open previews by id.
struct Previews : base::Registry<std::string, OpenPreview> {};

// The MIME type of a file name by its extension (ASCII case ignored), or
// none for any other.
std::optional<std::string_view> media_type_for(std::string_view path);

// The byte range [start, end] a Range header value asks of a file of
// `size` bytes, or none when it is malformed or cannot be satisfied.
std::optional<std::pair<std::uint64_t, std::uint64_t>> parse_media_range(std::string_view value, std::uint64_t size);

// The identifier a scheme URL names: its path with every leading "/"
// removed, undecoded, without the query.
std::string media_identifier(std::string_view url);

// The responder: one request (method, URL, headers) gives the whole reply.
// The previews' lock is held for the lookup only; the file is read at the
// range's offset without it.
shell::SchemeResponse respond_media(Previews& previews, const shell::SchemeRequest& request);

// Forgets an open media preview; an id without an entry is no error.
base::Result<void> close_media_preview(std::string id, std::shared_ptr<Previews> previews);

// Registers the file the service authorises for `path` under `id`.
asio::awaitable<base::Result<void>> open_media_preview(std::string path, std::string id,
                                                       std::shared_ptr<AppState> state,
                                                       std::shared_ptr<Previews> previews);

// Answers one request to "raz-media" through its responder.
void serve_media_preview(shell::App& app, shell::SchemeRequest request, shell::SchemeResponder responder);

// The scheme's handler: runs `serve_media_preview` on the blocking pool
// and returns at once.
void handle_media_request(shell::App& app, shell::SchemeRequest request, shell::SchemeResponder responder);

}  // namespace raz::app
