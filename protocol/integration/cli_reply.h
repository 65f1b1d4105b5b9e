// The replies of the service to the command-line tool: the `Response`
// carried by the result `cli`, with its payload records.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "protocol/codec.h"
#include "protocol/settings/model.h"
#include "protocol/settings/shared_records.h"

namespace raz::protocol::cli {

// How a path is covered by the registered roots.
enum class Coverage { included, partial, excluded, none };

struct Status {
  // This stays 0 until the code that builds the reply sets it; SearchOutput and MatchOutput carry
  // their own copy under the same key.
  uint32_t protocol_version = 0;
  bool connected = false;
  bool enabled = false;  // command-line access is on
  bool vux_configured = false;
};

// The reply to a check of one path. The roots are listed beside the coverage, so a reader gets
// both the verdict and the registered folders in one message.
struct CheckOutput {
  // The extensions enabled at that folder, given when it is "included".
  std::optional<std::vector<std::string>> extensions;
  std::string path;
  Coverage coverage = Coverage::none;
  bool index_ready = false;
  bool enabled = false;
  uint64_t indexed_files = 0;
  std::vector<Root> roots;
};

struct AddOutput {
  std::string path;
  // Plain text with no table of names behind it, unlike Coverage, so the codec accepts whatever
  // status text is sent.
  std::string index_status;
  bool cli_authorized = false;
};

// One passage, or one matched range with its context.
struct SearchResult {
  // An empty heading is left out on writing, and an absent key reads back as empty, so the two
  // cases can't be told apart by the receiver.
  std::string heading;
  std::string path;  // for display, relative to the tool's working directory
  std::string absolute_path;
  uint64_t start_line = 0;
  uint64_t end_line = 0;
  // Unset and empty differ here: an unset content drops the key, while an empty text is still
  // written as "".
  std::optional<std::string> content;
  std::vector<uint64_t> matched_lines;
};

// This is the reply to a search and shares SearchResult with MatchOutput, so a change to that
// record alters both replies.
struct SearchOutput {
  uint32_t protocol_version = 0;
  std::string scope;
  std::vector<std::string> scopes;
  std::vector<SearchResult> results;
  bool truncated = false;
  std::vector<std::string> warnings;
};

struct MatchFile {
  std::string path;
  std::string absolute_path;
  // A count of 0 is a real value and is written; only an unset count drops the key. Test whether
  // it is set, not whether it is nonzero.
  std::optional<uint64_t> count;
};

struct MatchOutput {
  uint32_t protocol_version = 0;
  std::string scope;
  std::vector<std::string> scopes;
  std::vector<SearchResult> results;
  std::vector<MatchFile> files;
  // It is kept apart from the lists, so a reply can report a match even when both results and
  // files are empty.
  bool matched = false;
  bool truncated = false;
};

namespace reply {
// The wrappers in this namespace give each reply its own type, even where the payload is a plain
// text or list. With newtype set, the payload takes the place of the wrapper and no "value" key
// appears.
struct Status {
  static constexpr bool newtype = true;
  // The cli:: prefix is needed: inside this struct a bare Status would name the wrapper itself,
  // which is still incomplete at this point.
  cli::Status value;
};
// Here "data" is the JSON array of roots itself, not an object that holds one.
struct Roots {
  static constexpr bool newtype = true;
  std::vector<Root> value;
};
struct Checked {
  static constexpr bool newtype = true;
  CheckOutput value;
};
// The auxiliary model role after the change; the key is never part of it.
struct Configured {
  static constexpr bool newtype = true;
  ModelConfig value;
};
struct Added {
  static constexpr bool newtype = true;
  AddOutput value;
};
// Unlike its neighbours this is no newtype: it has a named field and its own RecordDef, giving
// {"type":"removed","data":{"path":"..."}}.
struct Removed {
  std::string path;
};
struct Search {
  static constexpr bool newtype = true;
  SearchOutput value;
};
struct Matches {
  static constexpr bool newtype = true;
  MatchOutput value;
};
// The message is the bare text under "data", as in {"type":"error","data":"no such folder"}.
struct Error {
  static constexpr bool newtype = true;
  std::string value;
};
}  // namespace reply

using Response = std::variant<reply::Status, reply::Roots, reply::Checked, reply::Configured, reply::Added,
                              reply::Removed, reply::Search, reply::Matches, reply::Error>;

}  // namespace raz::protocol::cli

namespace raz::protocol {

// These texts are the wire form of Coverage. A new enumerator needs a pair here and a larger array
// size, since the enum itself doesn't supply its text.
template <>
struct EnumDef<cli::Coverage> {
  using C = cli::Coverage;
  static constexpr std::array<Name<C>, 4> names{{
      {"included", C::included},
      {"partial", C::partial},
      {"excluded", C::excluded},
      {"none", C::none},
  }};
};

template <>
struct RecordDef<cli::Status> {
  using S = cli::Status;
  static constexpr std::string_view expecting = "struct Status";
  static constexpr auto fields = std::tuple{
      required("protocol_version", &S::protocol_version),
      required("connected", &S::connected),
      required("enabled", &S::enabled),
      required("vux_configured", &S::vux_configured),
  };
};
// The key "extensions" is dropped when unset, so such an object begins with "path". A set but
// empty list is still written as [], which keeps "no extensions" distinct from "not given".
template <>
struct RecordDef<cli::CheckOutput> {
  using C = cli::CheckOutput;
  static constexpr std::string_view expecting = "struct CheckOutput";
  static constexpr auto fields = std::tuple{
      default_none("extensions", &C::extensions).omit_if_unset(),
      required("path", &C::path),
      required("coverage", &C::coverage),
      required("index_ready", &C::index_ready),
      required("enabled", &C::enabled),
      required("indexed_files", &C::indexed_files).as<UsizeCodec>(),
      required("roots", &C::roots),
  };
};
template <>
struct RecordDef<cli::AddOutput> {
  using A = cli::AddOutput;
  static constexpr std::string_view expecting = "struct AddOutput";
  static constexpr auto fields = std::tuple{
      required("path", &A::path),
      required("index_status", &A::index_status),
      required("cli_authorized", &A::cli_authorized),
  };
};
// A result with no heading, no content and no matched lines is written with four keys: path,
// absolute_path, start_line and end_line. List<UsizeCodec> applies the number codec to each
// element of matched_lines, in line with the two line fields.
template <>
struct RecordDef<cli::SearchResult> {
  using S = cli::SearchResult;
  static constexpr std::string_view expecting = "struct SearchResult";
  static constexpr auto fields = std::tuple{
      default_empty("heading", &S::heading).omit_if_empty(),
      required("path", &S::path),
      required("absolute_path", &S::absolute_path),
      required("start_line", &S::start_line).as<UsizeCodec>(),
      required("end_line", &S::end_line).as<UsizeCodec>(),
      optional("content", &S::content).omit_if_unset(),
      default_empty("matched_lines", &S::matched_lines).omit_if_empty().as<List<UsizeCodec>>(),
  };
};
// "scopes" and "warnings" may both be absent on reading, but they are written differently: empty
// scopes still appear as [], while empty warnings are left out.
template <>
struct RecordDef<cli::SearchOutput> {
  using S = cli::SearchOutput;
  static constexpr std::string_view expecting = "struct SearchOutput";
  static constexpr auto fields = std::tuple{
      required("protocol_version", &S::protocol_version),
      required("scope", &S::scope),
      default_empty("scopes", &S::scopes),
      required("results", &S::results),
      required("truncated", &S::truncated),
      default_empty("warnings", &S::warnings).omit_if_empty(),
  };
};
// The codec is wrapped in Opt because the member is an optional number; plain UsizeCodec suits the
// bare uint64_t fields elsewhere.
template <>
struct RecordDef<cli::MatchFile> {
  using M = cli::MatchFile;
  static constexpr std::string_view expecting = "struct MatchFile";
  static constexpr auto fields = std::tuple{
      required("path", &M::path),
      required("absolute_path", &M::absolute_path),
      optional("count", &M::count).omit_if_unset().as<Opt<UsizeCodec>>(),
  };
};
// Both "results" and "files" are required, so a reply that fills one of them must still send the
// other as an empty list.
template <>
struct RecordDef<cli::MatchOutput> {
  using M = cli::MatchOutput;
  static constexpr std::string_view expecting = "struct MatchOutput";
  static constexpr auto fields = std::tuple{
      required("protocol_version", &M::protocol_version),
      required("scope", &M::scope),
      default_empty("scopes", &M::scopes),
      required("results", &M::results),
      required("files", &M::files),
      required("matched", &M::matched),
      required("truncated", &M::truncated),
  };
};
template <>
struct RecordDef<cli::reply::Removed> {
  // The reply's fields stand directly in its data: an object, never an array.
  static constexpr std::string_view expecting = "struct variant Response::Removed";
  static constexpr bool object_only = true;
  static constexpr auto fields = std::tuple{required("path", &cli::reply::Removed::path)};
};
// The variant name stands under "type" and its payload under "data". The numbers are positions in
// Response: "checked" gives 2, which is reply::Checked. The order of the variant and this table
// must change together, because a swapped number would read a payload as another reply's record.
template <>
struct TaggedDef<cli::Response> {
  static constexpr std::string_view name = "Response";
  static constexpr Tagging tagging = Tagging::adjacent;
  static constexpr std::string_view tag = "type";
  static constexpr std::string_view content = "data";
  static constexpr std::array<Name<size_t>, 9> names{{
      {"status", 0},
      {"roots", 1},
      {"checked", 2},
      {"configured", 3},
      {"added", 4},
      {"removed", 5},
      {"search", 6},
      {"matches", 7},
      {"error", 8},
  }};
};

}  // namespace raz::protocol
