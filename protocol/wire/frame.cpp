/*
 * Turns frame text into a Frame and back, and describes a frame in one line for logs. Reading
 * parses the text, picks a variant by its kind, then fills that variant's record from the other
 * members. The text readers and Codec<Frame> meet in read_frame_element, which pairs read_members
 * with a rule on what a failure may show. Writing goes through the tagged codec, and FrameWriter
 * keeps only a size from one call to the next.
 */
#include "protocol/wire/frame.h"

#include <fmt/format.h>

#include <algorithm>

#include "protocol/wire/secrets.h"

namespace raz::protocol {
using wire::json_array;
using wire::json_object;

namespace {

using FrameCodec = TaggedCodec<Frame>;
// Reading looks for this tag while writing goes through FrameCodec, so it must equal
// TaggedDef<Frame>::tag or written frames could not be read back.
constexpr std::string_view kTag = "frame";

// The kind is a JSON string naming one of the six kinds; unlike other tags,
// never a variant index.
bool read_kind(Element e, size_t& index, ReadCtx& c) {
  if (e.type() != ElementType::STRING) return fail_type(c, e, "variant identifier");
  auto name = e.get_string().value_unsafe();
  int i = FrameCodec::index_of(name);
  // A negative index means that no kind has this name; "cancel", for example, gives 3.
  if (i < 0) return c.fail(msg::unknown_variant(name, FrameCodec::all_names()));
  index = static_cast<size_t>(i);
  return true;
}

// Builds the chosen alternative apart and moves it into `out` only once its fields are read, so a
// failure here leaves `out` as it was.
template <class ReadFields>
bool read_variant(size_t index, Frame& out, ReadFields&& read_fields) {
  return FrameCodec::visit_index(index, [&]<size_t I>() {
    using A = typename FrameCodec::template Alt<I>;
    A a{};
    if (!read_fields(a, FrameCodec::variant_naming(I))) return false;
    out.template emplace<I>(std::move(a));
    return true;
  });
}

// `kind_failed` is set only when the kind's value is refused; a missing or repeated tag leaves it
// false, and read_with then adds no position.
bool read_members(Element e, Frame& out, ReadCtx& c, bool& kind_failed) {
  if (e.type() == ElementType::OBJECT) {
    auto obj = e.get_object().value_unsafe();
    bool have = false;
    size_t index = 0;
    uint32_t pos = 0;
    // The kind is read where it stands; every other member waits for it.
    for (auto m : obj) {
      // Counts every member, not just tags, because the path goes by position: in
      // {"id":"7","frame":"x"} the kind stands at 1.
      uint32_t here = pos++;
      if (m.key != kTag) continue;
      c.push(here);
      // A repeated tag fails unless `c` is collapsed; then the later one wins, so "hello" followed
      // by "cancel" ends with index 3.
      if (have && !c.collapsed()) return c.fail(msg::duplicate_field(kTag));
      if (!read_kind(m.value, index, c)) {
        kind_failed = true;
        return false;
      }
      c.pop();
      have = true;
    }
    if (!have) return c.fail(msg::missing_field(kTag), true);
    ReadCtx::StyleScope buffered(c, Style::buffered);
    return read_variant(index, out, [&]<class A>(A& a, const Naming& naming) {
      return RecordCodec<A>::read_object(obj, a, c, naming, kTag);
    });
  }
  if (e.type() == ElementType::ARRAY) {
    auto arr = e.get_array().value_unsafe();
    // Must come before arr.begin() is read, since an empty array has no first element.
    if (arr.size() == 0) return c.fail(msg::missing_field(kTag), true);
    size_t index = 0;
    c.push(0);
    if (!read_kind(*arr.begin(), index, c)) {
      kind_failed = true;
      return false;
    }
    c.pop();
    ReadCtx::StyleScope buffered(c, Style::buffered);
    return read_variant(index, out, [&]<class A>(A& a, const Naming& naming) {
      // The fields start at element 1, behind the kind: ["cancel","7"] gives a Cancel with id "7".
      return RecordCodec<A>::read_array(arr, a, c, naming, 1);
    });
  }
  return fail_type(c, e, "internally tagged enum Frame");
}

// Whether `e` is a hello frame, whose token may also stand in an array.
bool is_hello(Element e) {
  auto hello = [](Element kind) {
    return kind.type() == ElementType::STRING && kind.get_string().value_unsafe() == "hello";
  };
  if (e.type() == ElementType::OBJECT) {
    for (auto m : json_object(e))
      if (m.key == kTag) return hello(m.value);
  } else if (e.type() == ElementType::ARRAY) {
    for (Element first : json_array(e)) return hello(first);
  }
  return false;
}

bool read_frame_element(Element e, Frame& out, ReadCtx& c, bool& kind_failed) {
  return wire::read_guarded(
      e, c,
      [&] {
        if (!is_hello(e)) return wire::Redaction{};
        // Starts at 0, where an operation starts at 1, because the token can stand directly in the
        // frame's own array, as in ["hello",2,"..."].
        return wire::Redaction{.everything = c.collapsed(), .positional_from = 0};
      },
      [&](ReadCtx& s) { return read_members(e, out, s, kind_failed); });
}

base::Result<Frame> read_with(json::Document& doc, std::string_view text, bool padded = false) {
  auto root = doc.parse(text, padded);
  if (!root) return base::unexpected(root.error());
  ReadCtx c(Style::buffered);
  Frame f;
  bool kind_failed = false;
  if (!read_frame_element(*root, f, c, kind_failed)) {
    std::string message = c.message();
    if (kind_failed) message += json::position_suffix(json::locate(text, c.fail_path(), false));
    return base::fail(std::move(message));
  }
  return f;
}

}  // namespace

bool Codec<Frame>::read(Element e, Frame& out, ReadCtx& c) {
  // The flag is dropped here: without the source text, the position of a refused kind cannot be
  // worked out.
  bool kind_failed = false;
  return read_frame_element(e, out, c, kind_failed);
}

void Codec<Frame>::write(const Frame& v, Writer& w) { FrameCodec::write(v, w); }

base::Result<Frame> read_frame(std::string_view text) {
  json::Document doc;
  return read_with(doc, text);
}

base::Result<Frame> FrameReader::read(std::string_view text, bool padded) { return read_with(doc_, text, padded); }

base::Result<std::string> write_frame(const Frame& f) { return write_json(f); }

base::Result<std::string> FrameWriter::write(const Frame& f) {
  // No more ahead than the largest frame the connection carries.
  constexpr size_t kMaxAhead = size_t{65} << 20;
  Writer w;
  w.reserve(capacity_);
  Codec<Frame>::write(f, w);
  // Returning here leaves `capacity_` alone, so the next frame still reserves the size of the last
  // one written.
  if (w.failed()) return base::fail(w.error());
  std::string text = w.take();
  // A small frame after a large one does not keep the large buffer.
  if (text.capacity() > 2 * text.size() + 4096) text.shrink_to_fit();
  capacity_ = std::min(text.size(), kMaxAhead);
  return text;
}

template <>
base::Result<Frame> read_json<Frame>(std::string_view text, ReadPath path) {
  if (path == ReadPath::wire) return read_frame(text);
  json::Document doc;
  auto root = doc.parse(text);
  if (!root) return base::unexpected(root.error());
  ReadCtx c(path == ReadPath::interface ? Style::parsed : Style::text);
  Frame out;
  if (!Codec<Frame>::read(*root, out, c)) return base::fail(failure_text(c, text, path));
  return out;
}

std::string frame_summary(const Frame& f) {
  return std::visit(
      [](const auto& v) -> std::string {
        using T = std::remove_cvref_t<decltype(v)>;
        if constexpr (std::is_same_v<T, frame::Hello>) {
          return fmt::format("hello (protocol {})", v.protocol_version);
        } else if constexpr (std::is_same_v<T, frame::Welcome>) {
          return fmt::format("welcome (protocol {}, build {}, pid {})", v.info.protocol_version, v.info.build_id,
                             v.info.pid);
        } else if constexpr (std::is_same_v<T, frame::Request>) {
          return fmt::format("request {} {}", v.id, operation_name(v.operation));
        } else if constexpr (std::is_same_v<T, frame::Cancel>) {
          return fmt::format("cancel {}", v.id);
        } else if constexpr (std::is_same_v<T, frame::Response>) {
          if (const auto* ok = std::get_if<ResponseOk>(&v.result))
            return fmt::format("response {} ok {}", v.id, TaggedCodec<Output>::wire_name(ok->value.index()));
          // The error's own content is left out of the summary; only a success adds the name of
          // its output.
          return fmt::format("response {} error", v.id);
        } else {
          // Only Event reaches this branch; a new kind of frame without an `envelope` would stop
          // compiling here.
          const auto& env = v.envelope;
          if (env.request_id) return fmt::format("event {} for {}", event_name(env.event), *env.request_id);
          return fmt::format("event {}", event_name(env.event));
        }
      },
      f);
}

}  // namespace raz::protocol
