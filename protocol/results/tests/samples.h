// Small sample texts shared by the result tests.
#pragma once

namespace raz::protocol::testing::sample {

// A candidate with nothing optional, as read and as written back.
inline constexpr const char* kCandidateIn =
    R"({"id":1,"document_id":2,"path":"a.md","title":"A","heading":"H","content":"text","start_line":1,"end_line":3,"source_ranges":[],"bm25":1.5,"score":0.25,"order":0,"hash":"h"})";
inline constexpr const char* kCandidate =
    R"({"id":1,"document_id":2,"path":"a.md","title":"A","heading":"H","content":"text","start_line":1,"end_line":3,"source_ranges":[],"source_spans":[],"bm25":1.5,"score":0.25,"order":0,"hash":"h"})";

}  // namespace raz::protocol::testing::sample
