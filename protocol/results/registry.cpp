/*
 * Registers the result types with a Registry, each under a text name equal to its C++ type name. A
 * single function adds the two top-level types, Output and ResponseResult, and then the records
 * and enums found inside them, grouped by subject. The definitions arrive through results.h, which
 * gathers the result headers, so a type declared in a new header has to be included there before
 * it can be added here.
 */
#include "protocol/registry.h"

#include "protocol/results/results.h"

namespace raz::protocol {

// Runs inside raz::protocol, so a name such as IndexStatus or Conversation means the record itself
// and not the wrapper of the same name in the output namespace.
void register_result_types(Registry& r) {
  r.add<Output>("Output");
  // ResponseOk and ResponseErr get no entry of their own; they appear only as alternatives of this
  // variant.
  r.add<ResponseResult>("ResponseResult");
  r.add<ServiceInfo>("ServiceInfo");
  // snapshot and roots
  r.add<Snapshot>("Snapshot");
  r.add<FolderIndexOptions>("FolderIndexOptions");
  // files, documents, drafts, entries
  r.add<FileInfo>("FileInfo");
  r.add<Document>("Document");
  r.add<Draft>("Draft");
  r.add<Entry>("Entry");
  r.add<EntrySearch>("EntrySearch");
  r.add<QuickSearchPage>("QuickSearchPage");
  // The variant is added under its alias. Its two wrapper structs are not added, as they leave no
  // level of their own on the wire.
  r.add<QuickSearchHit>("QuickSearchHit");
  r.add<SearchPagination>("SearchPagination");
  // notes
  r.add<NoteState>("NoteState");
  r.add<NoteSummary>("NoteSummary");
  r.add<NoteSource>("NoteSource");
  r.add<NoteSourceStatus>("NoteSourceStatus");
  r.add<NoteDetail>("NoteDetail");
  // exploration
  r.add<ExploreDocument>("ExploreDocument");
  r.add<ExploreEdge>("ExploreEdge");
  r.add<EvidencePair>("EvidencePair");
  r.add<ExploreOverview>("ExploreOverview");
  r.add<ExploreGraph>("ExploreGraph");
  r.add<ExploreNeighbors>("ExploreNeighbors");
  r.add<ExploreEvidence>("ExploreEvidence");
  // document folding
  r.add<FoldResult>("FoldResult");
  r.add<FoldedUnit>("FoldedUnit");
  r.add<FoldedSection>("FoldedSection");
  // queries and summaries
  r.add<QueryOutput>("QueryOutput");
  r.add<Trace>("Trace");
  r.add<Term>("Term");
  r.add<SearchSummary>("SearchSummary");
  r.add<AnswerContext>("AnswerContext");
  r.add<ContextSummary>("ContextSummary");
  // conversations
  r.add<Conversation>("Conversation");
  r.add<Message>("Message");
  r.add<ChatImage>("ChatImage");
  // evidence and tool calls
  r.add<Candidate>("Candidate");
  r.add<SourceSpan>("SourceSpan");
  r.add<FigureRef>("FigureRef");
  r.add<ToolCallRecord>("ToolCallRecord");
  r.add<ToolProgress>("ToolProgress");
  r.add<ReasoningBlock>("ReasoningBlock");
  // indexing
  r.add<IndexStatus>("IndexStatus");
  r.add<IndexTask>("IndexTask");
  r.add<IndexSummary>("IndexSummary");
  r.add<IndexConversion>("IndexConversion");
  r.add<ConversionSegment>("ConversionSegment");
  r.add<SegmentProgress>("SegmentProgress");
  r.add<SegmentUnit>("SegmentUnit");
  r.add<ActiveSegment>("ActiveSegment");
  r.add<ConversionState>("ConversionState");
  r.add<IndexFailure>("IndexFailure");
  r.add<IndexHistory>("IndexHistory");
  r.add<IndexHistoryLog>("IndexHistoryLog");
  // converter
  r.add<DoclingStatus>("DoclingStatus");
  r.add<DoclingProfileStatus>("DoclingProfileStatus");
  // chat imports
  r.add<ChatCatalog>("ChatCatalog");
  r.add<ChatSession>("ChatSession");
  r.add<ChatImportIssue>("ChatImportIssue");
  r.add<ChatPreview>("ChatPreview");
  r.add<ChatImportItem>("ChatImportItem");
  r.add<ChatImportScheduleStatus>("ChatImportScheduleStatus");
  r.add<ChatImportRun>("ChatImportRun");
  // This is the schedule record; output::ChatImportSchedule is a different type that wraps
  // ChatImportScheduleStatus.
  r.add<ChatImportSchedule>("ChatImportSchedule");
}

}  // namespace raz::protocol
