// The stand-in's answers beyond listing and searching: the checks a real
// service makes before it takes a folder or a file name, saving a document
// against the hash it was read with, images as data addresses, the graph
// of related documents, and folding a document.
#pragma once

#include <atomic>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "protocol/results/explore.h"
#include "protocol/results/fold.h"
#include "protocol/results/results.h"
#include "protocol/settings/shared_records.h"
#include "protocol/wire/query.h"

namespace raz::standin {

// What a folder that is asked for and missing, or that is no folder, is
// refused with (the path follows).
inline constexpr std::string_view kFolderMissing = "文件夹不存在：";
inline constexpr std::string_view kNotAFolder = "不是文件夹：";

// A folder may become a root when its path is absolute, names an existing
// folder and is not a root already.
base::Result<void> check_new_root(const std::string& path, const std::vector<protocol::Root>& roots);

// Where a draft is kept: "drafts/<name>.md". A path given by the client is
// kept only when it has exactly that form; a name holding "/" or ".." is
// made into one file name, so a draft never lands outside its folder.
std::string draft_path(const protocol::Draft& draft);

// One file name from what a client asks for: its last element without
// separators; "", "." and ".." give `fallback`.
std::string safe_file_name(const std::optional<std::string>& requested, const std::string& fallback);

// Writes `body` to `path` (inside a root) when the file on disk still has
// `expected_hash` (or, with none given, in any case); a file changed
// meanwhile is left alone and the save refused.
base::Result<protocol::Document> save_document(const std::string& path, const std::string& body,
                                               const std::optional<std::string>& expected_hash,
                                               const std::vector<protocol::Root>& roots);

// An image inside a root as a "data:" address.
base::Result<std::string> load_image(const std::string& path, const std::vector<protocol::Root>& roots);

// The graph of the text files in `scope` ("" = all roots): two documents
// are related when they share words.
protocol::ExploreOverview explore_overview(const std::string& scope, const std::vector<protocol::Root>& roots);
// What a graph stopped by its caller answers.
inline constexpr std::string_view kGraphStopped = "关系图的计算已停止";

// The graph reads each file once and relates documents through an index of
// their words, so its work grows with the files; the stoppable form gives
// up with "关系图的计算已停止" soon after `stop` is set.
protocol::ExploreGraph explore_graph(const std::string& scope, const std::vector<protocol::Root>& roots);
base::Result<protocol::ExploreGraph> explore_graph(const std::string& scope, const std::vector<protocol::Root>& roots,
                                                   const std::atomic<bool>& stop);
// What the graph makes of documents given as (path, text), in that order
// (identifiers from 1): the graph without the walk, for the fuzz target.
protocol::ExploreGraph graph_of_texts(const std::vector<std::pair<std::string, std::string>>& texts);
base::Result<protocol::ExploreNeighbors> explore_neighbors(const std::string& scope, int64_t center, uint64_t offset,
                                                           const std::vector<protocol::Root>& roots);
base::Result<protocol::ExploreEvidence> explore_evidence(const std::string& scope, int64_t source, int64_t target,
                                                         const std::vector<protocol::Root>& roots);

// A takeaway (the first sentence) and a topic (the heading) per section
// and unit.
protocol::FoldResult fold_document(const protocol::FoldDocument& document);

}  // namespace raz::standin
