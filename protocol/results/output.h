// The result of one request to the service, and the response result that
// carries it: {"Ok":{"type":NAME,"data":PAYLOAD}} or {"Err":"text"}.
#pragma once

#include <string>
#include <variant>
#include <vector>

#include "protocol/codec.h"
#include "protocol/integration/cli_reply.h"
#include "protocol/results/chat_import.h"
#include "protocol/results/conversations.h"
#include "protocol/results/docling.h"
#include "protocol/results/explore.h"
#include "protocol/results/files.h"
#include "protocol/results/fold.h"
#include "protocol/results/index_history.h"
#include "protocol/results/index_status.h"
#include "protocol/results/notes.h"
#include "protocol/results/query.h"
#include "protocol/results/service_info.h"
#include "protocol/results/snapshot.h"
#include "protocol/settings/settings.h"
#include "protocol/settings/shared_records.h"

namespace raz::protocol {

// The kinds of result, one alternative each, in the order the wire
// numbers them: `Output{output::Text{"hello"}}`.
namespace output {

// A result kind that carries one payload; the position keeps kinds with
// the same payload type apart.
template <size_t Position, class T>
struct Payload {
  // Makes the wrapper vanish on the wire: the value itself becomes the "data" content, without a
  // "value" key.
  static constexpr bool newtype = true;
  // Types in this namespace reuse names from the enclosing one, so payloads such as
  // protocol::Document are qualified. Without the qualifier the name could mean the wrapper
  // instead of the record.
  T value;
};

using ChatCatalog = Payload<0, protocol::ChatCatalog>;
using ChatImportSchedule = Payload<1, ChatImportScheduleStatus>;
using ChatPreview = Payload<2, protocol::ChatPreview>;
using ChatImports = Payload<3, std::vector<ChatImportItem>>;
using Api = Payload<4, RawJson>;  // any JSON value, kept as read
using Docling = Payload<5, DoclingStatus>;
using IndexStatus = Payload<6, protocol::IndexStatus>;
using IndexHistory = Payload<7, std::vector<protocol::IndexHistory>>;
using IndexHistoryLog = Payload<8, protocol::IndexHistoryLog>;
using FolderIndexOptions = Payload<9, protocol::FolderIndexOptions>;
// Has no payload and so is no Payload alias. It fills position 10, between FolderIndexOptions at 9
// and Info at 11, and the numbering of the others has to leave that gap.
struct Unit : UnitVariant {};
using Info = Payload<11, ServiceInfo>;
using Snapshot = Payload<12, protocol::Snapshot>;
using Cli = Payload<13, cli::Response>;
using Access = Payload<14, protocol::Access>;
using Roots = Payload<15, std::vector<Root>>;
using Entries = Payload<16, std::vector<Entry>>;
using EntrySearch = Payload<17, protocol::EntrySearch>;
using QuickSearch = Payload<18, QuickSearchPage>;
using Files = Payload<19, std::vector<FileInfo>>;
using Document = Payload<20, protocol::Document>;
using Strings = Payload<21, std::vector<std::string>>;
using Text = Payload<22, std::string>;
using Drafts = Payload<23, std::vector<Draft>>;
using Settings = Payload<24, protocol::Settings>;
using McpTools = Payload<25, std::vector<McpToolInfo>>;
using Conversations = Payload<26, std::vector<protocol::Conversation>>;
using Conversation = Payload<27, protocol::Conversation>;
using Query = Payload<28, QueryOutput>;
using SearchSummary = Payload<29, protocol::SearchSummary>;
using DocumentFold = Payload<30, FoldResult>;
using Overview = Payload<31, ExploreOverview>;
using Graph = Payload<32, ExploreGraph>;
using Neighbors = Payload<33, ExploreNeighbors>;
using Evidence = Payload<34, ExploreEvidence>;
using Note = Payload<35, NoteDetail>;
using Notes = Payload<36, std::vector<NoteSummary>>;

}  // namespace output

using Output =
    std::variant<output::ChatCatalog, output::ChatImportSchedule, output::ChatPreview, output::ChatImports, output::Api,
                 output::Docling, output::IndexStatus, output::IndexHistory, output::IndexHistoryLog,
                 output::FolderIndexOptions, output::Unit, output::Info, output::Snapshot, output::Cli, output::Access,
                 output::Roots, output::Entries, output::EntrySearch, output::QuickSearch, output::Files,
                 output::Document, output::Strings, output::Text, output::Drafts, output::Settings, output::McpTools,
                 output::Conversations, output::Conversation, output::Query, output::SearchSummary,
                 output::DocumentFold, output::Overview, output::Graph, output::Neighbors, output::Evidence,
                 output::Note, output::Notes>;

// The outcome of a request: the service's result, or its error text.
struct ResponseOk {
  // Lets the Output stand directly under "Ok". A text result of hello is thus written
  // {"Ok":{"type":"text","data":"hello"}}.
  static constexpr bool newtype = true;
  Output value;
};
// Wraps the error text in a type of its own, so that a failure is chosen explicitly and a plain
// string is never taken for a result.
struct ResponseErr {
  static constexpr bool newtype = true;
  std::string value;
};
using ResponseResult = std::variant<ResponseOk, ResponseErr>;

// Writes the kind under "type" and its payload beside it under "data". Three things have to agree
// for each kind: its Payload position, its place in the Output variant and its number in this
// table.
template <>
struct TaggedDef<Output> {
  static constexpr std::string_view name = "Output";
  static constexpr Tagging tagging = Tagging::adjacent;
  static constexpr std::string_view tag = "type";
  static constexpr std::string_view content = "data";
  // output::Text is alternative 22 of the variant, so its row is {"text", 22}. Two swapped numbers
  // would still compile but label results with the wrong type. Adding a kind at the end keeps the
  // existing numbers; one put in the middle shifts all that follow. The 37 has to grow with the
  // list.
  static constexpr std::array<Name<size_t>, 37> names{{
      {"chat_catalog", 0},
      {"chat_import_schedule", 1},
      {"chat_preview", 2},
      {"chat_imports", 3},
      {"api", 4},
      {"docling", 5},
      {"index_status", 6},
      {"index_history", 7},
      {"index_history_log", 8},
      {"folder_index_options", 9},
      {"unit", 10},
      {"info", 11},
      {"snapshot", 12},
      {"cli", 13},
      {"access", 14},
      {"roots", 15},
      {"entries", 16},
      {"entry_search", 17},
      {"quick_search", 18},
      {"files", 19},
      {"document", 20},
      {"strings", 21},
      {"text", 22},
      {"drafts", 23},
      {"settings", 24},
      {"mcp_tools", 25},
      {"conversations", 26},
      {"conversation", 27},
      {"query", 28},
      {"search_summary", 29},
      {"document_fold", 30},
      {"overview", 31},
      {"graph", 32},
      {"neighbors", 33},
      {"evidence", 34},
      {"note", 35},
      {"notes", 36},
  }};
};

// Position 0 is ResponseOk and 1 is ResponseErr, in the order of the ResponseResult variant. The
// keys start with a capital, unlike the names of the output kinds, and a client has to match that
// spelling.
template <>
struct TaggedDef<ResponseResult> {
  static constexpr std::string_view name = "ResponseResult";
  static constexpr Tagging tagging = Tagging::external;
  // With external tagging the key itself tells success from failure, so there is no "type" field
  // at this level; that one belongs to the Output inside "Ok".
  static constexpr std::array<Name<size_t>, 2> names{{{"Ok", 0}, {"Err", 1}}};
};

}  // namespace raz::protocol
