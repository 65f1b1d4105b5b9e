// The image helpers of channel publishing and subscriptions: the image
// references of a Markdown text with the byte ranges to rewrite, the
// format and size of image bytes, and downloads read with a size limit.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/sha256.h"
#include "client/network/http_client.h"
#include "client/public_http/guarded_client.h"

namespace raz::app::channel {

namespace net = ::raz::client::net;

inline constexpr size_t kMaxImageBytes = 8 * 1024 * 1024;
inline constexpr unsigned long long kMaxImagePixels = 48'000'000;

inline constexpr std::string_view kImageUnsupported = "图片格式不支持";
inline constexpr std::string_view kImageDimensions = "图片尺寸异常";
inline constexpr std::string_view kImageRequestFailed = "图片请求失败";
inline constexpr std::string_view kImageTooLarge = "图片超过 8 MiB";
inline constexpr std::string_view kImageAddressInvalid = "图片地址无效";
inline constexpr std::string_view kUnknownFormat = "The image format could not be determined";

// [start, end) in bytes of the Markdown text.
struct ByteRange {
  size_t start = 0;
  size_t end = 0;
  friend bool operator==(const ByteRange&, const ByteRange&) = default;
};

// Every image of the text (CommonMark, no extensions), grouped by its
// destination after reference resolution, with the ranges that hold its
// link part: for an inline image the parenthesised destination and title,
// for a full or collapsed reference the bracketed label, for a shortcut
// reference the empty range after its last "]". An image whose place in
// the text cannot be told for certain is left out, so that a rewrite never
// touches the wrong bytes.
std::map<std::string, std::vector<ByteRange>> collect_markdown_images(std::string_view text);

// The replacements applied from the largest start down, so that earlier
// offsets stay valid; one whose range reaches past the text or into a range
// with a larger start is skipped. Linear in the text and the replacements.
struct Replacement {
  ByteRange range;
  std::string text;
};
std::string apply_replacements(std::string_view text, std::vector<Replacement> replacements);

// "avif", "png", "jpg", "gif" or "webp" for an image of a publishable
// format and sensible dimensions, else the message.
base::Result<std::string> detect_image_format(std::string_view bytes);

struct Downloaded {
  std::string bytes;
  std::string extension;
};

// A download failure, and whether it came from the HTTP client (its
// transport, or an error status: `status` set) or from the checks after it.
struct ImageFailure {
  base::Error error;
  bool from_client = false;
  long status = 0;
};
template <class T>
using ImageResult = base::expected<T, ImageFailure>;

// "404 Not Found": the status code and its reason phrase, or the code
// alone when it has no common phrase.
std::string status_text(long status);

// Sends the request with `send` and reads the reply with the limit: an
// error status (400-599) is the client's status error, another status
// outside 200-299 is kImageRequestFailed, a body above 8 MiB is stopped
// with kImageTooLarge, and the bytes must pass detect_image_format.
using Sender = std::function<base::Result<net::Response>(net::Request)>;
ImageResult<Downloaded> download_image_limited(const Sender& send, net::Request request);

// Plain https only (kImageAddressInvalid otherwise), then GET through the
// guarded client with the limit.
ImageResult<Downloaded> fetch_remote_image(const net::GuardedClient& client, std::string_view url);

// Lower-case hexadecimal SHA-256.
using base::sha256_hex;

}  // namespace raz::app::channel
