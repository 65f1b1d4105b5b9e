#include "client/wire/framing.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "base/text.h"
#include "base/timer.h"
#include "protocol/json/escape_mask.h"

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

namespace {

// Reads one line into `part`, whose room is reused.
base::Result<void> read_part_into(std::string_view line, Part& part) {
  if (line.size() > kLineLimit || line.empty() || line.back() != '\n') return base::fail(std::string(kLineIncomplete));
  protocol::ParserLease lease;
  // Bytes that are not UTF-8 cost only their own characters, each read as
  // U+FFFD: one reply holding a stray byte (a binary file read as text) must
  // not end the link and every request waiting on it. The line's limit is
  // the one of the bytes that arrived.
  std::string repaired;
  if (!simdjson::validate_utf8(line.data(), line.size())) {
    repaired = base::utf8_lossy(line);
    line = repaired;
  }
  auto root = lease.doc().parse(line);
  if (!root) return base::fail(base::Error(std::string(kBadPart)).caused_by(root.error().to_string()));
  protocol::ReadCtx c(protocol::Style::buffered);
  if (!protocol::read_element(*root, part, c))
    return base::fail(
        base::Error(std::string(kBadPart)).caused_by(protocol::failure_text(c, line, protocol::ReadPath::wire)));
  return {};
}

}  // namespace

base::Result<Part> read_part_line(std::string_view line) {
  Part part;
  RAZ_TRY_VOID(read_part_into(line, part));
  return part;
}

namespace {

// The opening and the two closings of a line as the framing writes it.
constexpr std::string_view kPlainOpen = "{\"data\":\"";
constexpr std::string_view kPlainCloseMore = "\",\"last\":false}\n";
constexpr std::string_view kPlainCloseLast = "\",\"last\":true}\n";

// What each two-byte escape stands for (by its second byte); 0 for the
// bytes that make none. Taken from a table, so that data full of escapes
// of different kinds does not branch on each one.
constexpr std::array<char, 256> kUnescaped = [] {
  std::array<char, 256> t{};
  t['"'] = '"';
  t['\\'] = '\\';
  t['/'] = '/';
  t['b'] = '\b';
  t['f'] = '\f';
  t['n'] = '\n';
  t['r'] = '\r';
  t['t'] = '\t';
  return t;
}();

// Appends the unescaped content of a JSON string's body (the bytes between
// its quotes) to `out`. False, with `out` as it was, for anything but plain
// bytes and the two-byte escapes: a quote or control byte inside, a \u
// escape, an escape cut off by the end. `in` must have at least 16 bytes
// readable behind its end.
bool append_unescaped(std::string& out, std::string_view in) {
  const size_t base = out.size();
  const size_t n = in.size();
  bool ok = true;
  out.resize_and_overwrite(base + n + 16, [&](char* buf, size_t) {
    char* o = buf + base;
    const char* const p = in.data();
    size_t i = 0;  // the next input byte to copy
    // Sixteen input bytes at a time; each special byte among them is taken
    // from the one mask, so that a run of escapes does not wait for a load
    // and a compare per escape. Copies are sixteen bytes wide (there is room
    // behind the output, and the input's closing behind the body); only
    // the bytes up to the next special one are kept.
    while (i < n) {
      const size_t from = i;
      const size_t width = std::min<size_t>(16, n - from);
      unsigned m = protocol::json::escape_mask16(p + from);
      if (width < 16) m &= (1u << width) - 1;
      while (m != 0) {
        const size_t at = from + static_cast<size_t>(__builtin_ctz(m));
        std::memcpy(o, p + i, 16);
        o += at - i;
        if (p[at] != '\\' || at + 1 >= n) {
          ok = false;
          return base;
        }
        const char c = kUnescaped[static_cast<unsigned char>(p[at + 1])];
        if (c == 0) {
          ok = false;
          return base;
        }
        *o++ = c;
        i = at + 2;
        // The escaped byte may be special itself: it is taken, not scanned.
        m &= m - 1;
        m &= ~(2u << (at - from));
      }
      if (i < from + width) {
        std::memcpy(o, p + i, 16);
        o += from + width - i;
        i = from + width;
      }
    }
    return static_cast<size_t>(o - buf);
  });
  return ok;
}

}  // namespace

bool PartJoiner::add_written_line(std::string_view line, bool& last) {
  if (!line.starts_with(kPlainOpen)) return false;
  std::string_view close;
  if (line.ends_with(kPlainCloseMore)) {
    close = kPlainCloseMore;
    last = false;
  } else if (line.ends_with(kPlainCloseLast)) {
    close = kPlainCloseLast;
    last = true;
  } else {
    return false;
  }
  if (line.size() < kPlainOpen.size() + close.size()) return false;
  // The closing stands behind the body: room for its reads of 16 bytes at
  // a time.
  static_assert(kPlainCloseLast.size() >= 15);
  std::string_view body = line.substr(kPlainOpen.size(), line.size() - kPlainOpen.size() - close.size());
  // Escapes are ASCII: the body is valid UTF-8 exactly when its content is.
  if (!simdjson::validate_utf8(body.data(), body.size())) return false;
  const std::size_t before = text_.size();
  if (!append_unescaped(text_, body)) return false;
  if (text_.size() > kMessageLimit) {
    text_.resize(before);
    last = false;
    data_too_large_ = true;
  }
  return true;
}

bool PartJoiner::add_plain_line(std::string_view line, bool padded, bool& last) {
  if (line.size() > kLineLimit || line.empty() || line.back() != '\n') return false;
  if (add_written_line(line, last)) return true;
  if (!parser_) {
    parser_ = std::make_unique<simdjson::dom::parser>();
    if (parser_->allocate(kLineLimit + 1)) return false;
  }
  // A string with the padding behind it is parsed where it lies; any other
  // is copied by the parser.
  simdjson::dom::element root;
  if (parser_->parse(line.data(), line.size(), !padded).get(root)) return false;
  simdjson::dom::object obj;
  if (root.get_object().get(obj) || obj.size() != 2) return false;
  std::string_view data;
  bool have_data = false, have_last = false;
  for (auto m : obj) {
    if (m.key == "data" && !have_data) {
      if (m.value.get_string().get(data)) return false;
      have_data = true;
    } else if (m.key == "last" && !have_last) {
      if (m.value.get_bool().get(last)) return false;
      have_last = true;
    } else {
      return false;
    }
  }
  if (!have_data || !have_last) return false;
  if (text_.size() + data.size() > kMessageLimit) {
    last = false;
    data_too_large_ = true;
    return true;
  }
  text_ += data;
  return true;
}

base::Result<bool> PartJoiner::add_line(std::string_view line, bool padded) {
  bool last = false;
  if (add_plain_line(line, padded, last)) {
    if (data_too_large_) {
      data_too_large_ = false;
      return base::fail(std::string(kReceiveTooLarge));
    }
    return last;
  }
  RAZ_TRY_VOID(read_part_into(line, part_));
  if (text_.size() + part_.data.size() > kMessageLimit) return base::fail(std::string(kReceiveTooLarge));
  text_ += part_.data;
  return part_.last;
}

std::string PartJoiner::take() {
  std::string out = std::move(text_);
  text_.clear();
  return out;
}

void PartJoiner::restart(std::size_t expected) {
  expected = std::min(expected, kMessageLimit);
  if (text_.capacity() > 2 * expected + 65536) {
    std::string().swap(text_);
  } else {
    text_.clear();
  }
  text_.reserve(expected + simdjson::SIMDJSON_PADDING);
  if (part_.data.capacity() > 2 * kChunkLimit) std::string().swap(part_.data);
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

base::Result<void> append_frame_lines(std::string& out, std::string_view text) {
  if (text.size() > kMessageLimit) return base::fail(std::string(kSendTooLarge));
  std::size_t start = 0;
  for (;;) {
    std::size_t end = chunk_end(text, start);
    bool last = end == text.size();
    out += RAZ_TRY(part_line(text.substr(start, end - start), last));
    if (last) break;
    start = end;
  }
  return {};
}

asio::awaitable<base::Result<void>> write_frame_text(asio::ip::tcp::socket& socket, std::string_view text) {
  if (text.size() > kMessageLimit) co_return base::fail(std::string(kSendTooLarge));
  std::size_t start = 0;
  for (;;) {
    std::size_t end = chunk_end(text, start);
    bool last = end == text.size();
    RAZ_CO_CHECK(auto line, part_line(text.substr(start, end - start), last));
    std::error_code ec;
    std::size_t n =
        co_await asio::async_write(socket, asio::buffer(line), asio::redirect_error(asio::use_awaitable, ec));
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

void LineReader::adopt_buffered(LineReader& from) {
  std::size_t n = from.end_ - from.begin_;
  if (buffer_.size() < n) buffer_.resize(n);
  std::memcpy(buffer_.data(), from.buffer_.data() + from.begin_, n);
  begin_ = 0;
  end_ = n;
  from.begin_ = from.end_ = 0;
}

asio::awaitable<std::optional<base::Result<void>>> LineReader::read_line_into(
    std::string& line, std::size_t max, std::optional<base::Clock::duration> gap) {
  using Out = std::optional<base::Result<void>>;
  line.clear();
  line.reserve(max + simdjson::SIMDJSON_PADDING);
  for (;;) {
    if (begin_ < end_) {
      std::size_t room = max - line.size();
      std::size_t avail = std::min(end_ - begin_, room);
      const char* from = buffer_.data() + begin_;
      const void* nl = std::memchr(from, '\n', avail);
      std::size_t take = nl ? static_cast<const char*>(nl) - from + 1 : avail;
      line.append(from, take);
      begin_ += take;
      if (nl || line.size() >= max) co_return Out(base::Result<void>{});
    }
    std::error_code ec;
    std::size_t n = 0;
    if (gap) {
      // Only a wait for the socket is bounded; bytes already here are not.
      auto job = socket_.async_read_some(asio::buffer(buffer_), asio::redirect_error(asio::use_awaitable, ec));
      auto got = co_await base::with_timeout(std::move(job), *gap);
      if (!got) co_return std::nullopt;
      n = *got;
    } else {
      n = co_await socket_.async_read_some(asio::buffer(buffer_), asio::redirect_error(asio::use_awaitable, ec));
    }
    if (ec == asio::error::eof) co_return Out(base::Result<void>{});
    if (ec) co_return Out(base::fail(socket_error(ec)));
    begin_ = 0;
    end_ = n;
  }
}

std::optional<LineReader::BufferedLine> LineReader::take_buffered_line(std::size_t max) {
  const char* nl = buffered_newline(max);
  if (!nl) return std::nullopt;
  const char* from = buffer_.data() + begin_;
  const std::size_t take = static_cast<std::size_t>(nl - from) + 1;
  begin_ += take;
  return BufferedLine{std::string_view(from, take), buffer_.size() - begin_ >= simdjson::SIMDJSON_PADDING};
}

asio::awaitable<base::Result<std::string>> LineReader::read_line(std::size_t max) {
  std::string line;
  auto job = read_line_into(line, max);
  auto r = co_await std::move(job);
  RAZ_CO_CHECK_VOID(*r);
  co_return line;
}

asio::awaitable<base::Result<std::optional<protocol::Frame>>> read_frame(LineReader& reader,
                                                                         base::Clock::duration part_gap) {
  PartJoiner& joiner = reader.joiner();
  std::string& line = reader.line_buffer();
  joiner.restart(reader.last_frame_size());
  for (;;) {
    // A line that has arrived whole is read where it lies in the buffer (a
    // large frame's lines mostly have); one that is still coming is
    // gathered into the line buffer.
    bool done = false;
    if (auto buffered = reader.take_buffered_line(kLineLimit + 1)) {
      RAZ_CO_CHECK(done, joiner.add_line(buffered->text, buffered->padded));
    } else {
      std::optional<base::Clock::duration> gap;
      if (!joiner.empty()) gap = part_gap;
      auto job = reader.read_line_into(line, kLineLimit + 1, gap);
      auto got = co_await std::move(job);
      if (!got) co_return base::fail(std::string(kPartTimeout));
      RAZ_CO_CHECK_VOID(*got);
      if (line.empty()) {
        if (joiner.empty()) co_return std::optional<protocol::Frame>{};
        co_return base::fail(std::string(kStreamEndedInMessage));
      }
      RAZ_CO_CHECK(done, joiner.add_line(line, line.capacity() >= line.size() + simdjson::SIMDJSON_PADDING));
    }
    if (!done) continue;
    reader.last_frame_size() = joiner.text().size();
    auto frame = reader.frames().read(joiner.text(), joiner.padded());
    joiner.restart(reader.last_frame_size());
    if (!frame) co_return base::fail(base::Error(std::string(kBadFrame)).caused_by(frame.error().to_string()));
    co_return std::optional<protocol::Frame>(std::move(*frame));
  }
}

}  // namespace raz::client
