// Agent artifacts: scanning the folders of AI agent applications for the
// files they left behind, listing what a scan found and taking it into a
// destination folder. The service does the work; these records only carry
// the request.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "protocol/codec.h"
#include "protocol/integration/field_kinds.h"

namespace raz::protocol::agent_artifacts {

// Declares the artifact requests and the tables that map them to JSON. Each action is a plain
// struct and Action is the variant of them; EnumDef gives the enumerators their names, RecordDef
// ties keys to members, and TaggedDef picks the alternative from the "type" key. Reading an Action
// resolves that key first and then fills the chosen struct from the same object. A new action
// therefore needs a struct, a place in the variant, a record definition and a name with the right
// index.
enum class ArtifactAgent { claude_code, codex, claude_desktop, workbuddy };
enum class ArtifactFormat { html, slides, word, spreadsheet, pdf, markdown, image };

// One agent's folder.
struct Source {
  ArtifactAgent agent = ArtifactAgent::claude_code;
  // The initial value only; the record definition below marks the key as required.
  bool enabled = false;
  // Unset: the service looks in the agent's usual place.
  std::optional<FsPath> directory;
};

// What to scan for and where the artifacts go.
struct Options {
  std::vector<Source> sources;
  std::vector<ArtifactFormat> formats;
  // An FsPath may hold any bytes in memory, but writing the request reports an error if they are
  // not valid UTF-8.
  FsPath destination;
};

namespace action {
struct Status {
  ArtifactAgent agent = ArtifactAgent::claude_code;
};
struct Scan {
  Options options;
};
struct Page {
  std::string scan;
  // Held as 64 bits; its field definition selects UsizeCodec.
  uint64_t page = 0;
};
struct Start {
  std::string scan;
  bool exclude_all = false;
  std::vector<std::string> exceptions;
  bool auto_sync = false;
};
struct Stop {
  ArtifactAgent agent = ArtifactAgent::claude_code;
};
}  // namespace action

using Action = std::variant<action::Status, action::Scan, action::Page, action::Start, action::Stop>;

}  // namespace raz::protocol::agent_artifacts

namespace raz::protocol {

template <>
struct EnumDef<agent_artifacts::ArtifactAgent> {
  using A = agent_artifacts::ArtifactAgent;
  // Five names for four enumerators: both "work-buddy" and "workbuddy" stand for workbuddy. The
  // false flag marks the hyphenated one as not for writing, so the other is the spelling sent out.
  static constexpr std::array<Name<A>, 5> names{{
      {"claude-code", A::claude_code},
      {"codex", A::codex},
      {"claude-desktop", A::claude_desktop},
      {"work-buddy", A::workbuddy, false},
      {"workbuddy", A::workbuddy},
  }};
};
template <>
struct EnumDef<agent_artifacts::ArtifactFormat> {
  using F = agent_artifacts::ArtifactFormat;
  static constexpr std::array<Name<F>, 7> names{{
      {"html", F::html},
      {"slides", F::slides},
      {"word", F::word},
      {"spreadsheet", F::spreadsheet},
      {"pdf", F::pdf},
      {"markdown", F::markdown},
      {"image", F::image},
  }};
};

template <>
struct RecordDef<agent_artifacts::Source> {
  using S = agent_artifacts::Source;
  static constexpr std::string_view expecting = "struct Source";
  // The directory is the only optional key, matching the std::optional member.
  static constexpr auto fields = std::tuple{
      required("agent", &S::agent),
      required("enabled", &S::enabled),
      optional("directory", &S::directory),
  };
};
template <>
struct RecordDef<agent_artifacts::Options> {
  using O = agent_artifacts::Options;
  static constexpr std::string_view expecting = "struct Options";
  static constexpr auto fields = std::tuple{
      required("sources", &O::sources),
      required("formats", &O::formats),
      required("destination", &O::destination),
  };
};

template <>
struct RecordDef<agent_artifacts::action::Status> {
  static constexpr auto fields = std::tuple{required("agent", &agent_artifacts::action::Status::agent)};
};
template <>
struct RecordDef<agent_artifacts::action::Scan> {
  static constexpr auto fields = std::tuple{required("options", &agent_artifacts::action::Scan::options)};
};
template <>
struct RecordDef<agent_artifacts::action::Page> {
  using P = agent_artifacts::action::Page;
  // UsizeCodec accepts the same range as the default uint64_t codec but makes errors say "usize".
  // A page of -1 is refused under that name.
  static constexpr auto fields = std::tuple{required("scan", &P::scan), required("page", &P::page).as<UsizeCodec>()};
};
template <>
struct RecordDef<agent_artifacts::action::Start> {
  using S = agent_artifacts::action::Start;
  // auto_sync is the only field here not declared required; its member starts as false.
  static constexpr auto fields = std::tuple{
      required("scan", &S::scan),
      required("exclude_all", &S::exclude_all),
      required("exceptions", &S::exceptions),
      default_empty("auto_sync", &S::auto_sync),
  };
};
template <>
struct RecordDef<agent_artifacts::action::Stop> {
  static constexpr auto fields = std::tuple{required("agent", &agent_artifacts::action::Stop::agent)};
};
template <>
struct TaggedDef<agent_artifacts::Action> {
  static constexpr std::string_view name = "Action";
  // Internal tagging puts the tag beside the fields: {"type":"page","scan":"a","page":2} resolves
  // to index 2 and fills action::Page from the same object.
  static constexpr Tagging tagging = Tagging::internal;
  static constexpr std::string_view tag = "type";
  // Each number is a position in the Action variant. Reordering or inserting alternatives means
  // renumbering here, because an index that is wrong but in range still compiles and selects
  // another struct.
  static constexpr std::array<Name<size_t>, 5> names{{
      {"status", 0},
      {"scan", 1},
      {"page", 2},
      {"start", 3},
      {"stop", 4},
  }};
};

}  // namespace raz::protocol
