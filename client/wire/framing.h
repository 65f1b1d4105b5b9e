// Frames travel between the application and the RAZ service as their
// compact JSON text, cut into chunks that each ride on one newline-ended
// JSON line {"data":"…","last":false}; the final line of a frame carries
// "last":true.
//
// The pure half (chunk_end, part_line, frame_lines, PartJoiner) works on
// texts and is what both ends of the link share; the socket half
// (write_frame, LineReader + read_frame) moves frames over a TCP socket.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/asio.h"
#include "base/clock.h"
#include "base/error.h"
#include "protocol/codec.h"
#include "protocol/wire/frame.h"

namespace raz::client {

inline constexpr std::size_t kMessageLimit = 67108864;  // one frame's JSON text
inline constexpr std::size_t kChunkLimit = 32768;       // "data" of one line
inline constexpr std::size_t kLineLimit = 131072;       // one line, newline included
inline constexpr std::chrono::seconds kPartGap{10};     // between lines of one frame
inline constexpr std::size_t kReadBufferSize = 8192;

// Messages of the framing.
inline constexpr std::string_view kSendTooLarge = "消息超过 64 MiB，请缩小文件或查询范围";
inline constexpr std::string_view kLineTooLong = "通信帧超过上限";
inline constexpr std::string_view kLineIncomplete = "通信帧不完整或超过上限";
inline constexpr std::string_view kBadPart = "通信帧格式无效";
inline constexpr std::string_view kReceiveTooLarge = "消息超过 64 MiB";
inline constexpr std::string_view kBadFrame = "通信消息格式无效";
inline constexpr std::string_view kPartTimeout = "分块传输超时";
inline constexpr std::string_view kStreamEndedInMessage = "分块传输未完成，连接已断开";

// One line of the framing.
struct Part {
  std::string data;
  bool last = false;
};

// ---- pure half -------------------------------------------------------------

// End (exclusive) of the chunk that starts at `start`: at most kChunkLimit
// bytes, moved back so that no UTF-8 character is cut.
std::size_t chunk_end(std::string_view text, std::size_t start);

// The line (newline included) carrying one chunk; fails with kLineTooLong.
base::Result<std::string> part_line(std::string_view chunk, bool last);

// Every line of one frame text, in order; fails with kSendTooLarge or
// kLineTooLong. (write_frame builds the same lines one at a time.)
base::Result<std::vector<std::string>> frame_lines(std::string_view text);

// Reads one line (newline included) as a Part: kLineIncomplete when it is
// too long or not ended by a newline, kBadPart with the reader's cause.
base::Result<Part> read_part_line(std::string_view line);

// Collects the chunks of one frame.
class PartJoiner {
 public:
  // Adds one line; gives true once the frame's final line has arrived.
  // Fails with the messages of read_part_line or kReceiveTooLarge.
  base::Result<bool> add_line(std::string_view line);
  bool empty() const { return text_.empty(); }
  // The joined frame text; the joiner starts afresh.
  std::string take();

 private:
  std::string text_;
};

// Joins complete lines into one frame text (all lines of exactly one frame).
base::Result<std::string> join_lines(const std::vector<std::string>& lines);

// ---- socket half -----------------------------------------------------------

// Writes one frame as its lines. Fails with the frame writer's error,
// kSendTooLarge, kLineTooLong, or the socket's error.
asio::awaitable<base::Result<void>> write_frame(asio::ip::tcp::socket& socket, const protocol::Frame& frame);
// The same for a frame text already written.
asio::awaitable<base::Result<void>> write_frame_text(asio::ip::tcp::socket& socket, std::string_view text);

// The buffered reading side of a socket (8192-byte buffer).
class LineReader {
 public:
  explicit LineReader(asio::ip::tcp::socket& socket) : socket_(socket), buffer_(kReadBufferSize) {}

  // The bytes up to and including the next newline, at most `max` bytes;
  // fewer (without the newline) when the stream ended; empty at the end.
  asio::awaitable<base::Result<std::string>> read_line(std::size_t max);

  asio::ip::tcp::socket& socket() { return socket_; }
  protocol::FrameReader& frames() { return frames_; }

 private:
  asio::ip::tcp::socket& socket_;
  std::vector<char> buffer_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  protocol::FrameReader frames_;
};

// One frame; nullopt when the peer closed the connection between frames.
// `part_gap` bounds every further line of a frame once data has arrived.
asio::awaitable<base::Result<std::optional<protocol::Frame>>> read_frame(
    LineReader& reader, base::Clock::duration part_gap = kPartGap);

}  // namespace raz::client

namespace raz::protocol {
template <>
struct RecordDef<client::Part> {
  static constexpr std::string_view expecting = "struct Part";
  static inline const auto fields = std::tuple{
      required("data", &client::Part::data),
      required("last", &client::Part::last),
  };
};
}  // namespace raz::protocol
