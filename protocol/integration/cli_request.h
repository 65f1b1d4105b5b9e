// The requests of the command-line tool: the `Command` it sends inside the
// `cli` operation, with the literal and regular-expression match request.
// The service answers each with a `Response` (cli_reply.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "protocol/codec.h"
#include "protocol/integration/field_kinds.h"
#include "protocol/settings/model.h"

namespace raz::protocol::cli {

// The mode deep is what an absent "mode" key means in a Search command, so changing that default
// changes the meaning of commands that omit it.
enum class SearchMode { deep, fast };
enum class MatchMode { regex, fixed };
enum class OutputMode { lines, only_matching, files, count, quiet };

// One inclusion or exclusion rule; the last matching rule decides.
struct MatchFilter {
  // A rule built in C++ without setting this is an exclusion.
  bool include = false;
  // A glob: without "/" it matches a base name, with "/" a relative path.
  std::string pattern;
};

struct MatchOptions {
  bool ignore_case = false;
  bool word_regexp = false;
  bool line_regexp = false;
  bool invert_match = false;
  // Both context counts start at 0; they are required on the wire, so "no context" is sent as an
  // explicit 0.
  uint64_t before_context = 0;
  uint64_t after_context = 0;
  OutputMode output = OutputMode::lines;
  // Order carries meaning, so don't sort or merge the rules. With an exclusion of "*.md" followed
  // by an inclusion of "a.md", the file a.md matches both and is included; in the reverse order it
  // is excluded.
  std::vector<MatchFilter> filters;
};

struct MatchRequest {
  std::vector<FsPath> paths;
  std::vector<std::string> patterns;
  MatchMode mode = MatchMode::regex;
  // A value of 0 is not the same as unset and is passed on as 0. The Search command differs, as
  // its max_results is a plain number that must be given.
  std::optional<uint64_t> max_results;  // unset: no limit
  bool content = false;
  uint64_t timeout = 0;  // seconds
  MatchOptions options;
};

namespace command {
// Commands derived from UnitVariant carry no data and have no RecordDef; on the wire they are just
// the tag, as in {"command":"status"}.
struct Status : UnitVariant {};
struct List : UnitVariant {};
struct Check : UnitVariant {};
// Sets the auxiliary model role; unset values (and `enable` false) change
// nothing.
struct Configure {
  bool enable = false;
  std::optional<std::string> url;
  std::optional<std::string> model;
  // It travels to the service only; the Configured reply leaves the key out.
  std::optional<std::string> key;
  std::optional<AuthMode> auth_mode;
};
struct Add : UnitVariant {};
// A command of its own rather than an optional list on Add, so Add can stay without fields. The
// list is required here, though this record sets no minimum length.
struct AddWithTypes {
  std::vector<std::string> extensions;
};
struct Remove : UnitVariant {};
struct Search {
  std::vector<FsPath> paths;
  std::vector<std::string> exclude;
  std::string query;
  uint64_t max_results = 0;
  bool content = false;
  uint64_t timeout = 0;  // seconds
  // The wrapper makes the default look empty to the writer. With deep the key is left out; with
  // fast, "mode":"fast" is written.
  SkipDefault<SearchMode, SearchMode::deep> mode;
  std::optional<uint64_t> max_hops;
};
// As a newtype under an internal tag, the keys of MatchRequest stand directly beside
// "command":"match". A field called "command" in MatchRequest would therefore clash with the tag.
struct Match {
  static constexpr bool newtype = true;
  MatchRequest value;
};
}  // namespace command

using Command = std::variant<command::Status, command::List, command::Check, command::Configure, command::Add,
                             command::AddWithTypes, command::Remove, command::Search, command::Match>;

}  // namespace raz::protocol::cli

namespace raz::protocol {

template <>
struct EnumDef<cli::SearchMode> {
  static constexpr std::array<Name<cli::SearchMode>, 2> names{
      {{"deep", cli::SearchMode::deep}, {"fast", cli::SearchMode::fast}}};
};
template <>
struct EnumDef<cli::MatchMode> {
  static constexpr std::array<Name<cli::MatchMode>, 2> names{
      {{"regex", cli::MatchMode::regex}, {"fixed", cli::MatchMode::fixed}}};
};
template <>
struct EnumDef<cli::OutputMode> {
  using O = cli::OutputMode;
  static constexpr std::array<Name<O>, 5> names{{
      {"lines", O::lines},
      {"only_matching", O::only_matching},
      {"files", O::files},
      {"count", O::count},
      {"quiet", O::quiet},
  }};
};

template <>
struct RecordDef<cli::MatchFilter> {
  static constexpr std::string_view expecting = "struct MatchFilter";
  static constexpr auto fields =
      std::tuple{required("include", &cli::MatchFilter::include), required("pattern", &cli::MatchFilter::pattern)};
};
// All eight keys are required. The member defaults help C++ code that builds the options, but a
// sender can't rely on them by leaving a key out.
template <>
struct RecordDef<cli::MatchOptions> {
  using O = cli::MatchOptions;
  static constexpr std::string_view expecting = "struct MatchOptions";
  static constexpr auto fields = std::tuple{
      required("ignore_case", &O::ignore_case),
      required("word_regexp", &O::word_regexp),
      required("line_regexp", &O::line_regexp),
      required("invert_match", &O::invert_match),
      required("before_context", &O::before_context).as<UsizeCodec>(),
      required("after_context", &O::after_context).as<UsizeCodec>(),
      required("output", &O::output),
      required("filters", &O::filters),
  };
};
// Empty paths are left out on writing and an absent key reads as an empty list. The result limit
// goes through the optional number codec, while the timeout keeps the plain codec of its type.
template <>
struct RecordDef<cli::MatchRequest> {
  using M = cli::MatchRequest;
  static constexpr std::string_view expecting = "struct MatchRequest";
  static constexpr auto fields = std::tuple{
      default_empty("paths", &M::paths).omit_if_empty(),
      required("patterns", &M::patterns),
      required("mode", &M::mode),
      optional("max_results", &M::max_results).as<Opt<UsizeCodec>>(),
      required("content", &M::content),
      required("timeout", &M::timeout),
      required("options", &M::options),
  };
};

// For example, {"command":"configure","model":"m"} reads with enable false and the other values
// unset, so only the model changes.
template <>
struct RecordDef<cli::command::Configure> {
  using C = cli::command::Configure;
  // In the array form "auth_mode" alone may be left off the end.
  static constexpr auto fields = std::tuple{
      default_empty("enable", &C::enable),
      optional("url", &C::url),
      optional("model", &C::model),
      optional("key", &C::key),
      default_none("auth_mode", &C::auth_mode),
  };
};
template <>
struct RecordDef<cli::command::AddWithTypes> {
  static constexpr auto fields = std::tuple{required("extensions", &cli::command::AddWithTypes::extensions)};
};
// Two lists, two rules: empty paths are dropped on writing, while an empty exclude is still
// written as []. Both may be absent on reading. An unset max_hops is dropped, but a value of 0 is
// written.
template <>
struct RecordDef<cli::command::Search> {
  using S = cli::command::Search;
  static constexpr auto fields = std::tuple{
      default_empty("paths", &S::paths).omit_if_empty(),
      default_empty("exclude", &S::exclude),
      required("query", &S::query),
      required("max_results", &S::max_results).as<UsizeCodec>(),
      required("content", &S::content),
      required("timeout", &S::timeout),
      default_empty("mode", &S::mode).omit_if_empty(),  // "deep" is left out
      default_none("max_hops", &S::max_hops).omit_if_unset().as<Opt<UsizeCodec>>(),
  };
};
// Each number is a position in Command, so "add_with_types" gives 5 and selects
// command::AddWithTypes. Add new commands at the end of the variant, or renumber every later entry
// here, and enlarge the array to match.
template <>
struct TaggedDef<cli::Command> {
  static constexpr std::string_view name = "Command";
  static constexpr Tagging tagging = Tagging::internal;
  static constexpr std::string_view tag = "command";
  static constexpr std::array<Name<size_t>, 9> names{{
      {"status", 0},
      {"list", 1},
      {"check", 2},
      {"configure", 3},
      {"add", 4},
      {"add_with_types", 5},
      {"remove", 6},
      {"search", 7},
      {"match", 8},
  }};
};

}  // namespace raz::protocol
