// What the stand-in makes of the folders it is given: no index stands
// behind it, so listing, searching, reading and answering walk the roots'
// text files on demand. Small and slow by design; enough for the desktop
// to show real entries, passages and answers.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "protocol/results/results.h"
#include "protocol/settings/shared_records.h"

namespace raz::standin {

// What a path outside every root is refused with (the path follows).
inline constexpr std::string_view kOutsideLibrary = "路径不在知识库中：";

// A path the desktop may act on: an absolute path inside one of the roots
// that leads into one (through whatever links it holds), answered in its
// normal form; anything else is refused.
base::Result<std::string> authorize_path(const std::string& path, const std::vector<protocol::Root>& roots);

// The entries of a folder inside a root, folders first, then by name; a
// link among them only where it leads into a root.
base::Result<std::vector<protocol::Entry>> list_entries(const std::string& path, bool folder_times,
                                                        const std::vector<protocol::Root>& roots);

// Every text file of the roots (or of the roots in `scope`, when given).
std::vector<protocol::FileInfo> list_files(const std::vector<protocol::Root>& roots);

// Where `term` first occurs in `text`, the case of ASCII letters ignored
// and every other byte matched as it stands, as the searches match; npos
// when nowhere and for an empty term.
size_t find_ignoring_ascii_case(std::string_view text, std::string_view term);

// Files whose name or text holds the query (case-insensitive for ASCII).
protocol::EntrySearch search_entries(const std::string& query, const std::vector<std::string>& scope, uint64_t page,
                                     const std::vector<protocol::Root>& roots);
protocol::QuickSearchPage search_quick(const std::string& query, const std::vector<std::string>& scope, uint64_t page,
                                       const std::vector<protocol::Root>& roots);

// Lines that hold one of the terms, best first, at most `limit`.
std::vector<protocol::Candidate> find_passages(const std::vector<std::string>& terms,
                                               const std::vector<std::string>& scope,
                                               const std::vector<protocol::Root>& roots, size_t limit);

// The terms of a question: its words, and for a text without spaces the
// text itself.
std::vector<std::string> terms_of(const std::string& question);

// An answer written from the passages found, in the interface language
// `language` (a code of the settings: "zh-CN", "en", "zh-TW", "ja", "ko",
// "es"; another one reads as Simplified Chinese).
std::string answer_from(const std::string& question, const std::vector<protocol::Candidate>& passages,
                        std::string_view language = "zh-CN");

// The roots with the number of text files each holds.
std::vector<protocol::Root> with_counts(std::vector<protocol::Root> roots);

// The text files under the roots in scope (all roots when scope is empty),
// sorted, at most 200,000 entries walked a root. A symbolic link counts
// only where it leads into a root, as read_document has it; a folder it
// leads to is walked unless the walk is inside that folder already.
std::vector<std::filesystem::path> text_files(const std::vector<std::string>& scope,
                                              const std::vector<protocol::Root>& roots);
// Calls `read(path, text)` for each file of text_files(scope, roots), in
// that order, with its text (nullopt when it cannot be read or is larger
// than 1 MiB), read where the walk finds it; stops when `read` answers false.
void read_text_files(const std::vector<std::string>& scope, const std::vector<protocol::Root>& roots,
                     const std::function<bool(const std::string&, std::optional<std::string_view>)>& read);
// The whole text of a regular file of at most `largest` bytes that lies
// inside a root once opened (its links followed).
std::optional<std::string> read_text_inside(const std::filesystem::path& p, const std::vector<protocol::Root>& roots,
                                            uintmax_t largest = uintmax_t{1} << 20);
// The whole text of a regular file of at most `largest` bytes (1 MiB by
// default: the size up to which texts are searched).
std::optional<std::string> read_text(const std::filesystem::path& p, uintmax_t largest = uintmax_t{1} << 20);
// The root that holds `path` (lexically), if any.
std::optional<std::string> root_containing(const std::string& path, const std::vector<protocol::Root>& roots);
// `path` is `folder` or lies below it (lexically).
bool at_or_inside(const std::string& path, const std::string& folder);
// A text file inside a root.
base::Result<protocol::Document> read_document(const std::string& path, const std::vector<protocol::Root>& roots);

}  // namespace raz::standin
