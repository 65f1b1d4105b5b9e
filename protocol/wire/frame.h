// `Frame`: one message between the desktop application and the RAZ
// service, internally tagged by "frame":
//   {"frame":"hello","protocol_version":2,"token":"..."}
//   {"frame":"request","id":"7","operation":{"operation":"info"}}
//   {"frame":"event","envelope":{"request_id":"7","event":{...}}}
// A frame is read from the whole text that the connection collected for it
// and written as compact JSON; writing fails only for a file-system path
// that is not valid UTF-8.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "base/error.h"
#include "protocol/codec.h"
#include "protocol/results/output.h"
#include "protocol/results/service_info.h"
#include "protocol/wire/events.h"
#include "protocol/wire/operation.h"

namespace raz::protocol {

namespace frame {
struct Hello {
  uint32_t protocol_version = 0;
  std::string token;  // a secret: never shown in messages or summaries
};
struct Welcome {
  ServiceInfo info;
};
struct Request {
  std::string id;
  Operation operation;
};
struct Cancel {
  std::string id;
};
struct Response {
  std::string id;
  ResponseResult result;
};
struct Event {
  EventEnvelope envelope;
};
}  // namespace frame

using Frame = std::variant<frame::Hello, frame::Welcome, frame::Request, frame::Cancel, frame::Response, frame::Event>;

// Reads the complete text of one frame. Failures are one message: the JSON
// reader's own (with " at line L column C"), a frame kind that is not one of
// the six (also with the position), or the first failure of the frame's
// members and records (without one).
base::Result<Frame> read_frame(std::string_view text);

// The same for a connection's stream of frames, reusing one parser.
class FrameReader {
 public:
  base::Result<Frame> read(std::string_view text) { return read(text, false); }
  // The same for a text with simdjson's padding readable behind it when
  // `padded`, which is then parsed where it lies.
  base::Result<Frame> read(std::string_view text, bool padded);

 private:
  json::Document doc_;
};

// Writes one frame as compact JSON.
base::Result<std::string> write_frame(const Frame& f);

// The same for a connection's stream of frames: the output is sized ahead
// from the frame written before, so that a run of large frames (document
// replies) does not grow each text step by step.
class FrameWriter {
 public:
  base::Result<std::string> write(const Frame& f);

 private:
  size_t capacity_ = 0;
};

// One line about a frame for logs ("request 7 run_query"): kinds, ids and
// names only, never a token, key, argument or payload.
std::string frame_summary(const Frame& f);

template <>
struct RecordDef<frame::Hello> {
  static constexpr auto fields = std::tuple{
      required("protocol_version", &frame::Hello::protocol_version),
      required("token", &frame::Hello::token),
  };
};
template <>
struct RecordDef<frame::Welcome> {
  static constexpr auto fields = std::tuple{required("info", &frame::Welcome::info)};
};
template <>
struct RecordDef<frame::Request> {
  static constexpr auto fields =
      std::tuple{required("id", &frame::Request::id), required("operation", &frame::Request::operation)};
};
template <>
struct RecordDef<frame::Cancel> {
  static constexpr auto fields = std::tuple{required("id", &frame::Cancel::id)};
};
template <>
struct RecordDef<frame::Response> {
  static constexpr auto fields =
      std::tuple{required("id", &frame::Response::id), required("result", &frame::Response::result)};
};
template <>
struct RecordDef<frame::Event> {
  static constexpr auto fields = std::tuple{required("envelope", &frame::Event::envelope)};
};

template <>
struct TaggedDef<Frame> {
  static constexpr std::string_view name = "Frame";
  static constexpr Tagging tagging = Tagging::internal;
  static constexpr std::string_view tag = "frame";
  static constexpr std::array<Name<size_t>, 6> names{{
      {"hello", 0},
      {"welcome", 1},
      {"request", 2},
      {"cancel", 3},
      {"response", 4},
      {"event", 5},
  }};
};

// The kind must be a name (never a variant index), and no failure shows
// the hello token or a secret of the operation.
template <>
struct Codec<Frame> {
  static bool read(Element e, Frame& out, ReadCtx& c);
  static void write(const Frame& v, Writer& w);
};

// Frame texts from the wire are read by read_frame, so that a wrong kind
// carries its position like the JSON reader's own messages.
template <>
base::Result<Frame> read_json<Frame>(std::string_view text, ReadPath path);

}  // namespace raz::protocol
