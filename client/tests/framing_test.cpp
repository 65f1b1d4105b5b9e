#include "client/wire/framing.h"

#include <gtest/gtest.h>

#include <future>

#include <string>
#include <vector>

#include "base/runtime.h"
#include "client/tests/loopback.h"
#include "protocol/json/writer.h"

namespace raz::client {
namespace {

using protocol::Frame;

std::string chunk_of(const std::string& line) {
  auto part = read_part_line(line);
  EXPECT_TRUE(part) << part.error().to_string();
  return part ? part->data : std::string();
}

TEST(FrameLines, CutsAtTheChunkLimitAndCharacterBoundaries) {
  {
    auto lines = frame_lines(std::string(32768, 'a'));
    ASSERT_TRUE(lines);
    ASSERT_EQ(lines->size(), 1u);
    EXPECT_TRUE(read_part_line((*lines)[0])->last);
  }
  {
    auto lines = frame_lines(std::string(32769, 'a'));
    ASSERT_TRUE(lines);
    ASSERT_EQ(lines->size(), 2u);
    EXPECT_FALSE(read_part_line((*lines)[0])->last);
    EXPECT_EQ(chunk_of((*lines)[1]), "a");
    EXPECT_TRUE(read_part_line((*lines)[1])->last);
  }
  // A character that would straddle the limit moves whole to the next
  // chunk, whatever its continuation bytes are (0x80 and 0xBF are the ends
  // of their range).
  struct Straddle {
    const char* title;
    size_t before;          // plain bytes before the character
    std::string character;  // its UTF-8 bytes
    size_t first;           // the length of the first chunk
  };
  for (const auto& c : std::vector<Straddle>{
           {"three_bytes_from_32767", 32767, "中", 32767},
           {"three_bytes_from_32766", 32766, "中", 32766},
           {"two_bytes_ending_bf", 32767, "\xCF\xBF", 32767},
           {"two_bytes_ending_80", 32767, "\xC2\x80", 32767},
           {"three_bytes_ending_bf_bf", 32766, "\xEF\xBF\xBF", 32766},
           {"four_bytes_from_32765", 32765, "\xF0\x9F\x98\xBF", 32765},
           {"two_bytes_ending_at_the_limit", 32766, "\xCF\xBF", 32768},
       }) {
    SCOPED_TRACE(c.title);
    std::string text = std::string(c.before, 'a') + c.character + "bc";
    auto lines = frame_lines(text);
    ASSERT_TRUE(lines);
    ASSERT_EQ(lines->size(), 2u);
    EXPECT_EQ(chunk_of((*lines)[0]).size(), c.first);
    EXPECT_EQ(chunk_of((*lines)[0]) + chunk_of((*lines)[1]), text);
  }
  {
    auto lines = frame_lines("");
    ASSERT_TRUE(lines);
    ASSERT_EQ(lines->size(), 1u);
    EXPECT_EQ((*lines)[0], "{\"data\":\"\",\"last\":true}\n");
  }
}

TEST(FrameLines, MessageLimit) {
  std::string text(kMessageLimit, 'a');
  EXPECT_TRUE(frame_lines(text));
  text.push_back('a');
  auto r = frame_lines(text);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "消息超过 64 MiB，请缩小文件或查询范围");
}

TEST(FrameLines, JoinRoundTrip) {
  std::string text;
  for (int i = 0; i < 30000; ++i) text += "字a\"\\é";
  auto lines = frame_lines(text);
  ASSERT_TRUE(lines);
  EXPECT_GT(lines->size(), 3u);
  for (const auto& l : *lines) EXPECT_LE(l.size(), kLineLimit);
  auto joined = join_lines(*lines);
  ASSERT_TRUE(joined);
  EXPECT_EQ(*joined, text);
}

TEST(PartLine, ReadingForms) {
  struct Case {
    std::string line;
    std::string data;  // expected chunk, or the failure text
    bool ok;
  };
  const std::vector<Case> cases = {
      {"{\"data\":\"ab\",\"last\":true}\n", "ab", true},
      {"{\"last\":true,\"data\":\"ab\"}\n", "ab", true},
      {" \t{\"data\":\"ab\",\"x\":[1,2],\"last\":false} \r\n", "ab", true},
      {"[\"ab\",true]\n", "ab", true},
      {"{\"data\":\"ab\"}\n", std::string(kBadPart), false},
      {"{\"data\":\"ab\",\"data\":\"c\",\"last\":true}\n", std::string(kBadPart), false},
      {"{\"data\":1,\"last\":true}\n", std::string(kBadPart), false},
      {"{\"data\":\"ab\",\"last\":true} x\n", std::string(kBadPart), false},
      {"{\"data\":\"ab\",\"last\":true}", std::string(kLineIncomplete), false},
      // Bytes that are not UTF-8 are read as U+FFFD, one for each.
      {"{\"data\":\"a\xff\xfe b\",\"last\":true}\n", "a\uFFFD\uFFFD b", true},
      {"{\"data\":\"\xe4\xb8\",\"last\":true}\n", "\uFFFD\uFFFD", true},
      {"{\"data\":\"\xed\xa0\x80\",\"last\":false}\n", "\uFFFD\uFFFD\uFFFD", true},
      {"\xff{\"data\":\"ab\",\"last\":true}\n", std::string(kBadPart), false},
  };
  for (const auto& c : cases) {
    auto r = read_part_line(c.line);
    if (c.ok) {
      ASSERT_TRUE(r) << c.line << r.error().to_string();
      EXPECT_EQ(r->data, c.data);
    } else {
      ASSERT_FALSE(r) << c.line;
      EXPECT_EQ(r.error().message(), c.data) << c.line;
      if (c.data == kBadPart) EXPECT_FALSE(r.error().causes().empty()) << c.line;
    }
  }
}

TEST(PartLine, LineLimit) {
  const std::string shell = "{\"data\":\"\",\"last\":true}\n";
  std::string line = "{\"data\":\"" + std::string(kLineLimit - shell.size(), 'a') + "\",\"last\":true}\n";
  ASSERT_EQ(line.size(), kLineLimit);
  EXPECT_TRUE(read_part_line(line));
  line.insert(10, "a");
  auto r = read_part_line(line);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "通信帧不完整或超过上限");
}

// The joiner takes the lines the framing writes without a parse; every
// line, written so or not, must come out as the record reader reads it: the
// same chunk and flag, or the same failure.
TEST(PartJoiner, ReadsEveryLineAsTheLineReaderDoes) {
  std::vector<std::string> lines = {
      "{\"data\":\"\",\"last\":false}\n",
      "{\"data\":\"ab\",\"last\":true}\n",
      "{\"data\":\"a\\\"b\\\\c\\/d\\b\\f\\n\\r\\t\",\"last\":false}\n",
      "{\"data\":\"\\\",\\\"last\\\":true}\",\"last\":false}\n",  // the closing, escaped, as data
      "{\"data\":\"\\u00e9\\ud83d\\ude00 \\u001f\",\"last\":true}\n",
      "{\"data\":\"\\ud800\",\"last\":true}\n",
      "{\"data\":\"\\u12\",\"last\":true}\n",
      "{\"data\":\"\\x\",\"last\":true}\n",
      "{\"data\":\"a\tb\",\"last\":true}\n",     // a raw control byte
      "{\"data\":\"a\x7f b\",\"last\":true}\n",  // DEL needs no escape
      "{\"data\":\"a\"b\",\"last\":true}\n",
      "{\"data\":\"a\",\"x\":\"b\",\"last\":true}\n",
      "{\"data\":\"ab\\\",\"last\":true}\n",  // an escape cut off by the closing
      "{\"data\":\"\xff\xfe\",\"last\":true}\n",
      "{\"data\":\"\xe4\xb8\",\"last\":true}\n",  // a character cut short
      "{\"data\":\"字é\",\"last\":true}\n",
      "{\"data\":\"ab\",\"last\":true}\r\n",
      "{\"data\":\"ab\",\"last\":tru}\n",
      "{\"data\":\"\",\"last\":true}\n",
      "{\"data\":\",\"last\":true}\n",
      "{\"data\":\"ab\",\"last\":true}",
  };
  // Escapes and special bytes on every side of the 16-byte blocks.
  for (size_t n = 0; n < 40; ++n) {
    lines.push_back("{\"data\":\"" + std::string(n, 'a') + "\\\"\\\\b\",\"last\":false}\n");
    lines.push_back("{\"data\":\"" + std::string(n, 'a') + "\\u0041\",\"last\":true}\n");
    lines.push_back("{\"data\":\"" + std::string(n, 'a') + "\"\",\"last\":true}\n");
    lines.push_back("{\"data\":\"" + std::string(n, 'a') + "\\\",\"last\":true}\n");
    lines.push_back("{\"data\":\"" + std::string(n, 'a') + "\x01\",\"last\":true}\n");
  }
  for (const auto& line : lines) {
    SCOPED_TRACE(line);
    auto part = read_part_line(line);
    PartJoiner joiner;
    auto added = joiner.add_line(line);
    ASSERT_EQ(added.has_value(), part.has_value());
    if (part) {
      EXPECT_EQ(*added, part->last);
      EXPECT_EQ(joiner.text(), part->data);
    } else {
      EXPECT_EQ(added.error().to_string(), part.error().to_string());
      EXPECT_TRUE(joiner.empty());
    }
  }
}

TEST(PartJoiner, ReceiveLimit) {
  PartJoiner j;
  std::string big(32768, 'a');
  auto line = *part_line(big, false);
  for (std::size_t i = 0; i < kMessageLimit / big.size(); ++i) ASSERT_TRUE(j.add_line(line));
  auto r = j.add_line(*part_line("a", true));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "消息超过 64 MiB");
}

// ---- over a socket ---------------------------------------------------------

class SocketFraming : public ::testing::Test {
 protected:
  void SetUp() override {
    rt.start();
    auto [a, b] = testing::loopback_pair(rt.context());
    client.emplace(std::move(a));
    server.emplace(std::move(b));
  }
  void raw_write(const std::string& bytes) { asio::write(*server, asio::buffer(bytes)); }

  base::Result<std::optional<Frame>> read_one(base::Clock::duration gap = kPartGap) {
    LineReader reader(*client);
    return read_in(reader, gap);
  }
  base::Result<std::optional<Frame>> read_in(LineReader& reader, base::Clock::duration gap = kPartGap) {
    auto r = rt.block_on(read_frame(reader, gap));
    EXPECT_TRUE(r.has_value() || !r.error().message().empty());
    return r;
  }

  base::Runtime rt{2, 2};
  std::optional<asio::ip::tcp::socket> client, server;
};

TEST_F(SocketFraming, WritesAndReadsFrames) {
  std::string big(100000, 'x');
  Frame request = protocol::frame::Request{"7", protocol::op::Snapshot{}};
  Frame cancel = protocol::frame::Cancel{big};
  auto w = rt.block_on([&]() -> asio::awaitable<base::Result<void>> {
    auto a = co_await write_frame(*server, request);
    if (!a) co_return a;
    co_return co_await write_frame(*server, cancel);
  }());
  ASSERT_TRUE(w) << w.error().to_string();
  server->shutdown(asio::socket_base::shutdown_send);

  LineReader reader(*client);
  auto first = read_in(reader);
  ASSERT_TRUE(first && *first);
  EXPECT_EQ(*protocol::write_frame(**first), *protocol::write_frame(request));
  auto second = read_in(reader);
  ASSERT_TRUE(second && *second);
  EXPECT_EQ(std::get<protocol::frame::Cancel>(**second).id, big);
  auto end = read_in(reader);
  ASSERT_TRUE(end);
  EXPECT_FALSE(end->has_value());
}

// One reader keeps its joiner and buffers from frame to frame: frames of
// very different sizes in a row each arrive whole, with either buffer size.
TEST_F(SocketFraming, FramesOfChangingSizeThroughOneReader) {
  const std::vector<size_t> sizes = {100000, 10, 250000, 250000, 3, 70000};
  std::vector<Frame> frames;
  for (size_t n : sizes) frames.push_back(protocol::frame::Cancel{std::string(n, 'y') + "\u00e9"});
  for (size_t buffer : {kReadBufferSize, kConnectionReadBufferSize}) {
    std::string bytes;
    for (auto& f : frames) ASSERT_TRUE(append_frame_lines(bytes, *protocol::write_frame(f)));
    auto writer = std::async(std::launch::async, [&] { raw_write(bytes); });
    LineReader reader(*client, buffer);
    for (size_t i = 0; i < frames.size(); ++i) {
      auto got = read_in(reader);
      ASSERT_TRUE(got && *got) << i;
      EXPECT_EQ(std::get<protocol::frame::Cancel>(**got).id, std::get<protocol::frame::Cancel>(frames[i]).id) << i;
    }
    writer.get();
  }
}

// Lines that arrive whole are read where they lie in the reading buffer,
// the others are gathered: with a small buffer, lines in the written form
// and lines in other forms (read by the parser, which needs its padding
// behind the text or a copy) end at every place in the buffer, its very end
// included, and every frame arrives as it was sent.
TEST_F(SocketFraming, LinesOfEveryFormAtEveryPlaceInTheBuffer) {
  std::vector<Frame> frames;
  for (size_t n : {1u, 40u, 90u, 333u, 7u, 1000u, 64u})
    frames.push_back(protocol::frame::Cancel{std::string(n, 'q') + "\"\\\u00e9"});
  std::string bytes;
  for (size_t i = 0; i < frames.size(); ++i) {
    auto text = *protocol::write_frame(frames[i]);
    if (i % 2 == 0) {
      ASSERT_TRUE(append_frame_lines(bytes, text));
      continue;
    }
    // The same frame in lines of 50 bytes of data, members the other way
    // round and spaced: not the written form.
    for (size_t at = 0; at < text.size(); at += 50) {
      std::string data;
      protocol::json::append_escaped(data, std::string_view(text).substr(at, 50));
      bytes += "{ \"last\": " + std::string(at + 50 >= text.size() ? "true" : "false") + ", \"data\": " + data + " }\n";
    }
  }
  for (size_t buffer : {61u, 97u, 256u}) {
    SetUp();
    auto writer = std::async(std::launch::async, [&] { raw_write(bytes); });
    LineReader reader(*client, buffer);
    for (size_t i = 0; i < frames.size(); ++i) {
      auto got = read_in(reader);
      ASSERT_TRUE(got && *got) << "buffer " << buffer << ", frame " << i << ": "
                               << (got ? std::string("end") : got.error().to_string());
      EXPECT_EQ(std::get<protocol::frame::Cancel>(**got).id, std::get<protocol::frame::Cancel>(frames[i]).id)
          << "buffer " << buffer << ", frame " << i;
    }
    writer.get();
  }
}

TEST_F(SocketFraming, StreamFaults) {
  struct Case {
    std::string bytes;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"{\"data\":\"{\\\"frame\\\"\",\"last\":false}\n", "分块传输未完成，连接已断开"},
      {"{\"data\":\"{\\\"frame\\\":\\\"nope\\\"}\",\"last\":true}\n", "通信消息格式无效"},
      {"not json\n", "通信帧格式无效"},
      {"{\"data\":\"\",\"last\":true}", "通信帧不完整或超过上限"},
      {std::string(kLineLimit + 5, ' ') + "\n", "通信帧不完整或超过上限"},
  };
  for (const auto& c : cases) {
    SetUp();
    raw_write(c.bytes);
    server->shutdown(asio::socket_base::shutdown_send);
    auto r = read_one();
    ASSERT_FALSE(r) << c.error;
    EXPECT_EQ(r.error().message(), c.error);
  }
}

TEST_F(SocketFraming, PartGap) {
  raw_write("{\"data\":\"{\",\"last\":false}\n");
  auto r = read_one(std::chrono::milliseconds(50));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "分块传输超时");
}

}  // namespace
}  // namespace raz::client
