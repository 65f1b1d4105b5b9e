// The record engine: one generic reader and one generic writer that walk a
// record's declared field table, and the codecs of every value kind.
//
// A record is declared once:
//
//   template <> struct RecordDef<Root> {
//     static constexpr std::string_view expecting = "struct Root";
//     static constexpr auto fields = std::tuple{
//         required("path", &Root::path), ...};
//   };
//
// and every reading path, message and writing rule follows from the table.
// A record with a record default also declares `static Root defaults();`.
//
// Reading happens in one of three styles, which differ only where the
// messages and accepted forms of the wire, the interface and JSON text
// differ: a buffered part of a service frame, a parsed JSON value (keys
// given twice keep the last value) and JSON text (failures carry a
// position).
//
// This header gathers the engine's rooms (protocol/codec/): the reading
// context and styles, scalars, containers, records, enumerations and tagged
// variants, and holds the entry points below.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "protocol/codec/containers.h"
#include "protocol/codec/context.h"
#include "protocol/codec/enums.h"
#include "protocol/codec/records.h"
#include "protocol/codec/scalars.h"
#include "protocol/codec/tagged.h"

namespace raz::protocol {

// ---------------------------------------------------------------------------
// Entry points.

// Which reading path a text comes from.
enum class ReadPath : uint8_t { wire, interface, text };

// Reads a T from one already-parsed element.
template <class T>
bool read_element(Element e, T& out, ReadCtx& c) {
  return Codec<T>::read(e, out, c);
}

// The message of a failed read, with a position for JSON text.
std::string failure_text(const ReadCtx& c, std::string_view text, ReadPath path);

// A parser taken from the current thread's spare one (or a new one when the
// spare is in use), so that its buffers are sized once, not per read. It
// goes back to the spare of whichever thread ends the lease; buffers grown
// for one large text are not kept.
class ParserLease {
 public:
  ParserLease();
  ~ParserLease();
  ParserLease(ParserLease&&) noexcept = default;
  ParserLease& operator=(ParserLease&&) noexcept = default;
  json::Document& doc() { return *doc_; }

 private:
  std::unique_ptr<json::Document> doc_;
};

// Reads one JSON text as a T on the given path.
template <class T>
base::Result<T> read_json(std::string_view text, ReadPath path = ReadPath::wire) {
  ParserLease lease;
  json::Document& doc = lease.doc();
  auto root = doc.parse(text);
  if (!root) return base::unexpected(root.error());
  Style style = path == ReadPath::wire ? Style::buffered : path == ReadPath::interface ? Style::parsed : Style::text;
  ReadCtx c(style);
  T out{};
  if (!Codec<T>::read(*root, out, c)) return base::fail(failure_text(c, text, path));
  return out;
}

// Writes a text with `write(w)` into a writer that starts with the room of
// the last text written with `last` (texts of one kind, one after another),
// and a little more: a text like the one before it is not grown step by
// step, nor does it outgrow its room by the few bytes that short values are
// written ahead with (the string would double: for a 16 MiB document a
// fresh 33 MiB mapping, faulted in page by page, at every text). A text far
// smaller than its room gives the rest back. No more ahead than the
// largest frame.
template <class F>
base::Result<std::string> write_reserved(std::atomic<size_t>& last, bool pretty, F&& write) {
  constexpr size_t kMaxAhead = size_t{65} << 20;
  Writer w(pretty);
  const size_t ahead = last.load(std::memory_order_relaxed);
  if (ahead > 0) w.reserve(ahead + ahead / 64 + 64);
  write(w);
  if (w.failed()) return base::fail(w.error());
  std::string text = w.take();
  if (text.capacity() > 2 * text.size() + 4096) text.shrink_to_fit();
  last.store(std::min(text.size(), kMaxAhead), std::memory_order_relaxed);
  return text;
}

// Writes a T as compact JSON (or indented); fails only for a path that is
// not valid UTF-8. The text starts with the room of the last text written
// of its kind (write_reserved).
template <class T>
base::Result<std::string> write_json(const T& v, bool pretty = false) {
  static std::atomic<size_t> last_size{0};
  return write_reserved(last_size, pretty, [&v](Writer& w) { Codec<T>::write(v, w); });
}

// Appends T to a writer the caller owns.
template <class T>
void write_value(Writer& w, const T& v) {
  Codec<T>::write(v, w);
}

}  // namespace raz::protocol
