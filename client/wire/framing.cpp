#include "client/wire/framing.h"

#include <algorithm>
#include <cstring>

#include "base/timer.h"

namespace raz::client {

namespace {

bool is_continuation(unsigned char b) { return b >= 0x80 && b <= 0xBF; }

base::Error socket_error(const std::error_code& ec) { return base::Error(ec.message()); }

}  // namespace

std::size_t chunk_end(std::string_view text, std::size_t start) {
  std::size_t end = std::min(text.size(), start + kChunkLimit);
  while (end < text.size() && end > start && is_continuation(static_cast<unsigned char>(text[end]))) --end;
  // Text that is not UTF-8 at all could have no boundary in reach; cut anyway.
  if (end == start) end = std::min(text.size(), start + kChunkLimit);
  return end;
}

base::Result<std::string> part_line(std::string_view chunk, bool last) {
  Part part{std::string(chunk), last};
  auto text = protocol::write_json(part);
  if (!text) return base::fail(text.error());
  std::string line = std::move(*text);
  line.push_back('\n');
  if (line.size() > kLineLimit) return base::fail(std::string(kLineTooLong));
  return line;
}

base::Result<std::vector<std::string>> frame_lines(std::string_view text) {
  if (text.size() > kMessageLimit) return base::fail(std::string(kSendTooLarge));
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (;;) {
    std::size_t end = chunk_end(text, start);
    bool last = end == text.size();
    lines.push_back(RAZ_TRY(part_line(text.substr(start, end - start), last)));
    if (last) break;
    start = end;
  }
  return lines;
}

base::Result<Part> read_part_line(std::string_view line) {
  if (line.size() > kLineLimit || line.empty() || line.back() != '\n')
    return base::fail(std::string(kLineIncomplete));
  auto part = protocol::read_json<Part>(line, protocol::ReadPath::wire);
  if (!part) return base::fail(base::Error(std::string(kBadPart)).caused_by(part.error().to_string()));
  return std::move(*part);
}

base::Result<bool> PartJoiner::add_line(std::string_view line) {
  Part part = RAZ_TRY(read_part_line(line));
  if (text_.size() + part.data.size() > kMessageLimit) return base::fail(std::string(kReceiveTooLarge));
  text_ += part.data;
  return part.last;
}

std::string PartJoiner::take() {
  std::string out = std::move(text_);
  text_.clear();
  return out;
}

base::Result<std::string> join_lines(const std::vector<std::string>& lines) {
  PartJoiner joiner;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    bool last = RAZ_TRY(joiner.add_line(lines[i]));
    if (last != (i + 1 == lines.size())) return base::fail(std::string(kStreamEndedInMessage));
  }
  if (lines.empty()) return base::fail(std::string(kStreamEndedInMessage));
  return joiner.take();
}

asio::awaitable<base::Result<void>> write_frame_text(asio::ip::tcp::socket& socket, std::string_view text) {
  if (text.size() > kMessageLimit) co_return base::fail(std::string(kSendTooLarge));
  std::size_t start = 0;
  for (;;) {
    std::size_t end = chunk_end(text, start);
    bool last = end == text.size();
    RAZ_CO_CHECK(auto line, part_line(text.substr(start, end - start), last));
    std::error_code ec;
    std::size_t n = co_await asio::async_write(socket, asio::buffer(line), asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return base::fail(socket_error(ec));
    if (n != line.size()) co_return base::fail(socket_error(asio::error::make_error_code(asio::error::eof)));
    if (last) break;
    start = end;
  }
  co_return base::Result<void>{};
}

asio::awaitable<base::Result<void>> write_frame(asio::ip::tcp::socket& socket, const protocol::Frame& frame) {
  RAZ_CO_CHECK(auto text, protocol::write_frame(frame));
  auto job = write_frame_text(socket, text);
  co_return co_await std::move(job);
}

asio::awaitable<base::Result<std::string>> LineReader::read_line(std::size_t max) {
  std::string line;
  for (;;) {
    if (begin_ < end_) {
      std::size_t room = max - line.size();
      std::size_t avail = std::min(end_ - begin_, room);
      const char* from = buffer_.data() + begin_;
      const void* nl = std::memchr(from, '\n', avail);
      std::size_t take = nl ? static_cast<const char*>(nl) - from + 1 : avail;
      line.append(from, take);
      begin_ += take;
      if (nl || line.size() >= max) co_return line;
    }
    std::error_code ec;
    std::size_t n = co_await socket_.async_read_some(asio::buffer(buffer_), asio::redirect_error(asio::use_awaitable, ec));
    if (ec == asio::error::eof) co_return line;
    if (ec) co_return base::fail(socket_error(ec));
    begin_ = 0;
    end_ = n;
  }
}

asio::awaitable<base::Result<std::optional<protocol::Frame>>> read_frame(LineReader& reader,
                                                                           base::Clock::duration part_gap) {
  PartJoiner joiner;
  for (;;) {
    base::Result<std::string> line;
    if (joiner.empty()) {
      auto job = reader.read_line(kLineLimit + 1);
      line = co_await std::move(job);
    } else {
      auto job = reader.read_line(kLineLimit + 1);
      auto timed = base::with_timeout(std::move(job), part_gap);
      auto got = co_await std::move(timed);
      if (!got) co_return base::fail(std::string(kPartTimeout));
      line = std::move(*got);
    }
    RAZ_CO_CHECK_VOID(line);
    if (line->empty()) {
      if (joiner.empty()) co_return std::optional<protocol::Frame>{};
      co_return base::fail(std::string(kStreamEndedInMessage));
    }
    RAZ_CO_CHECK(bool done, joiner.add_line(*line));
    if (!done) continue;
    std::string text = joiner.take();
    auto frame = reader.frames().read(text);
    if (!frame) co_return base::fail(base::Error(std::string(kBadFrame)).caused_by(frame.error().to_string()));
    co_return std::optional<protocol::Frame>(std::move(*frame));
  }
}

}  // namespace raz::client
