// Frames travel between the application and the RAZ service as their
// compact JSON text, cut into chunks that each ride on one newline-ended
// JSON line {"data":"…","last":false}; the final line of a frame carries
// "last":true.
//
// The pure half (chunk_end, part_line, frame_lines, PartJoiner) works on
// texts and is what both ends of the link share; the socket half
// (write_frame, LineReader + read_frame) moves frames over a TCP socket.
#pragma once

#include <simdjson.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <memory>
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
// The reading buffer of the application's own connection: a large reply
// arrives in a few dozen reads instead of thousands, each of them a wait
// for the sender (with 64 KiB, a 16 MiB reply took half as long again).
inline constexpr std::size_t kConnectionReadBufferSize = 262144;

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
  base::Result<bool> add_line(std::string_view line) { return add_line(line, false); }
  // The same for a line with simdjson's padding readable behind it.
  base::Result<bool> add_line(std::string_view line, bool padded);
  bool empty() const { return text_.empty(); }
  // The joined frame text; the joiner starts afresh.
  std::string take();

  // For a joiner kept across the frames of one stream: the text joined so
  // far, and starting afresh with room for a frame of `expected` bytes (the
  // size of the frame before), so that a run of large frames is not grown
  // chunk by chunk; a buffer far larger than that is let go.
  std::string_view text() const { return text_; }
  // Whether simdjson's padding is readable behind text() (its room is
  // reserved with it), so that the frame is parsed where it lies.
  bool padded() const { return text_.capacity() >= text_.size() + simdjson::SIMDJSON_PADDING; }
  void restart(std::size_t expected);

 private:
  // The common line, an object of exactly "data" (a string) and "last" (a
  // boolean), read straight into the text; false when the line is anything
  // else, which the record reader then reads with its exact messages.
  bool add_plain_line(std::string_view line, bool padded, bool& last);
  // The line exactly as part_line writes it, {"data":"…","last":…} with
  // only two-byte escapes in the data, unescaped straight into the text
  // without a parse; false for any other line.
  bool add_written_line(std::string_view line, bool& last);

  std::string text_;
  Part part_;                                      // the line being read, reused from line to line
  std::unique_ptr<simdjson::dom::parser> parser_;  // for plain lines, made on first use
  bool data_too_large_ = false;
};

// Joins complete lines into one frame text (all lines of exactly one frame).
base::Result<std::string> join_lines(const std::vector<std::string>& lines);

// Appends every line of one frame text to `out`; fails as frame_lines.
base::Result<void> append_frame_lines(std::string& out, std::string_view text);

// ---- socket half -----------------------------------------------------------

// Writes one frame as its lines. Fails with the frame writer's error,
// kSendTooLarge, kLineTooLong, or the socket's error.
asio::awaitable<base::Result<void>> write_frame(asio::ip::tcp::socket& socket, const protocol::Frame& frame);
// The same for a frame text already written.
asio::awaitable<base::Result<void>> write_frame_text(asio::ip::tcp::socket& socket, std::string_view text);

// The buffered reading side of a socket (8192-byte buffer unless told
// otherwise). The frame reader, the line buffer and the chunk joiner are
// kept from frame to frame.
class LineReader {
 public:
  explicit LineReader(asio::ip::tcp::socket& socket, std::size_t buffer_size = kReadBufferSize)
      : socket_(socket), buffer_(buffer_size) {}

  // The bytes up to and including the next newline, at most `max` bytes;
  // fewer (without the newline) when the stream ended; empty at the end.
  asio::awaitable<base::Result<std::string>> read_line(std::size_t max);
  // The same into `line` (its room reused, with simdjson's padding behind
  // the longest line); with `gap`, waiting for more bytes of the line is
  // bounded by it (nullopt when the time ran out).
  asio::awaitable<std::optional<base::Result<void>>> read_line_into(
      std::string& line, std::size_t max, std::optional<base::Clock::duration> gap = std::nullopt);

  // The next line (newline included) when all of it, at most `max` bytes,
  // is buffered already: a view into the buffer, valid until the next read
  // of the socket, and whether simdjson's padding is readable behind it.
  // nullopt when a read would be needed (read_line_into does the rest).
  struct BufferedLine {
    std::string_view text;
    bool padded = false;
  };
  std::optional<BufferedLine> take_buffered_line(std::size_t max);
  // Whether a whole line is buffered already (the next line read waits for
  // no socket read).
  bool has_buffered_line() const { return buffered_newline(end_ - begin_) != nullptr; }

  // Takes over the bytes `from` has buffered and not handed out yet (a
  // socket moved to another reader after its handshake).
  void adopt_buffered(LineReader& from);

  asio::ip::tcp::socket& socket() { return socket_; }
  protocol::FrameReader& frames() { return frames_; }
  PartJoiner& joiner() { return joiner_; }
  std::string& line_buffer() { return line_; }
  // The size of the last frame read (sizes the joiner for the next).
  std::size_t& last_frame_size() { return last_frame_size_; }

 private:
  // The end of the next line if it lies within the first `max` bytes
  // buffered, else null.
  const char* buffered_newline(std::size_t max) const {
    const std::size_t avail = std::min(end_ - begin_, max);
    return avail ? static_cast<const char*>(std::memchr(buffer_.data() + begin_, '\n', avail)) : nullptr;
  }

  asio::ip::tcp::socket& socket_;
  std::vector<char> buffer_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  protocol::FrameReader frames_;
  PartJoiner joiner_;
  std::string line_;
  std::size_t last_frame_size_ = 0;
};

// One frame; nullopt when the peer closed the connection between frames.
// `part_gap` bounds every further line of a frame once data has arrived.
asio::awaitable<base::Result<std::optional<protocol::Frame>>> read_frame(LineReader& reader,
                                                                         base::Clock::duration part_gap = kPartGap);

}  // namespace raz::client

namespace raz::protocol {
template <>
struct RecordDef<client::Part> {
  static constexpr std::string_view expecting = "struct Part";
  static constexpr auto fields = std::tuple{
      required("data", &client::Part::data),
      required("last", &client::Part::last),
  };
};
}  // namespace raz::protocol
