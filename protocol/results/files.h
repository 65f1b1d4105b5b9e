// Indexed files, documents, drafts, directory entries and the pages of
// entry and quick searches.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "protocol/codec.h"
#include "protocol/results/evidence.h"

namespace raz::protocol {

// Describes a file without its text; Document carries the body and hash. index_status and
// index_error are separate optionals, so a status can be present without an error.
struct FileInfo {
  int64_t id = 0;
  std::string path;
  // Unset and an empty string are two different values here. The field table below applies
  // omit_if_unset, which concerns just the unset one.
  std::optional<std::string> source_path;
  std::string name;
  std::optional<std::string> index_status;
  std::optional<std::string> index_error;
};

// Repeats the id, path, source_path and name of FileInfo, but the two have separate field tables,
// so a change to a shared field has to be made in both.
struct Document {
  int64_t id = 0;
  std::string path;
  std::optional<std::string> source_path;
  std::string name;
  std::string body;
  std::string hash;
};

// Has no id, unlike Document, so a draft cannot be matched to a document by number.
struct Draft {
  std::string path;
  std::string name;
  std::string body;
  std::string hash;
  bool is_new = false;
};

// directory and symlink are independent flags, and the type allows both to be true for one entry.
struct Entry {
  std::string path;
  std::string name;
  bool directory = false;
  bool symlink = false;
  // Stays unset when no time is given, which keeps that case apart from a real value of 0.
  std::optional<uint64_t> modified_ms;
};

// Where one page stands within a whole result.
struct SearchPagination {
  uint64_t total = 0;
  uint64_t page = 0;
  // Starts at 0, so code that works out a page count has to check it before dividing. With total
  // 45 and page_size 20, rounding up gives 3 pages.
  uint64_t page_size = 0;
};

struct EntrySearch {
  std::vector<Entry> entries;
  SearchPagination pagination;
};

// A quick-search hit is either a retrieved chunk or a directory entry,
// written {"candidate":{...}} or {"entry":{...}}.
struct QuickSearchCandidate {
  // Marks the struct as a bare wrapper: the Candidate is written directly under the "candidate"
  // key, with no "value" level in between.
  static constexpr bool newtype = true;
  Candidate value;
};
struct QuickSearchEntry {
  static constexpr bool newtype = true;
  Entry value;
};
using QuickSearchHit = std::variant<QuickSearchCandidate, QuickSearchEntry>;

// The pagination places these hits within the whole result, so hits.size() is the size of this
// page and not the total.
struct QuickSearchPage {
  std::vector<QuickSearchHit> hits;
  SearchPagination pagination;
  std::vector<std::string> terms;
};

// Ties each wire key to a member through a member pointer. The key is a separate string, so
// renaming the C++ member leaves the wire format alone, while editing the string changes it.
template <>
struct RecordDef<FileInfo> {
  static constexpr std::string_view expecting = "struct FileInfo";
  static constexpr auto fields = std::tuple{
      required("id", &FileInfo::id),
      required("path", &FileInfo::path),
      default_none("source_path", &FileInfo::source_path).omit_if_unset(),
      required("name", &FileInfo::name),
      default_none("index_status", &FileInfo::index_status).omit_if_unset(),
      default_none("index_error", &FileInfo::index_error).omit_if_unset(),
  };
};

template <>
struct RecordDef<Document> {
  static constexpr std::string_view expecting = "struct Document";
  static constexpr auto fields = std::tuple{
      required("id", &Document::id),
      required("path", &Document::path),
      default_none("source_path", &Document::source_path).omit_if_unset(),
      required("name", &Document::name),
      required("body", &Document::body),
      required("hash", &Document::hash),
  };
};

template <>
struct RecordDef<Draft> {
  static constexpr std::string_view expecting = "struct Draft";
  static constexpr auto fields = std::tuple{
      required("path", &Draft::path), required("name", &Draft::name),     required("body", &Draft::body),
      required("hash", &Draft::hash), required("is_new", &Draft::is_new),
  };
};

// An entry with path "a/b", name "b", both flags false and no time is written as
// {"path":"a/b","name":"b","directory":false,"symlink":false}; modified_ms is left out.
template <>
struct RecordDef<Entry> {
  static constexpr std::string_view expecting = "struct Entry";
  static constexpr auto fields = std::tuple{
      required("path", &Entry::path),
      required("name", &Entry::name),
      required("directory", &Entry::directory),
      required("symlink", &Entry::symlink),
      default_none("modified_ms", &Entry::modified_ms).omit_if_unset(),
  };
};

template <>
struct RecordDef<SearchPagination> {
  static constexpr std::string_view expecting = "struct SearchPagination";
  static constexpr auto fields = std::tuple{
      required("total", &SearchPagination::total),
      required("page", &SearchPagination::page),
      required("page_size", &SearchPagination::page_size),
  };
};

template <>
struct RecordDef<EntrySearch> {
  static constexpr std::string_view expecting = "struct EntrySearch";
  static constexpr auto fields = std::tuple{
      required("entries", &EntrySearch::entries),
      required("pagination", &EntrySearch::pagination),
  };
};

// The numbers are positions in the QuickSearchHit variant: 0 is QuickSearchCandidate and 1 is
// QuickSearchEntry. Reordering the variant without changing this table would put hits under the
// wrong key.
template <>
struct TaggedDef<QuickSearchHit> {
  static constexpr std::string_view name = "QuickSearchHit";
  static constexpr Tagging tagging = Tagging::external;
  static constexpr std::array<Name<size_t>, 2> names{{{"candidate", 0}, {"entry", 1}}};
};

template <>
struct RecordDef<QuickSearchPage> {
  static constexpr std::string_view expecting = "struct QuickSearchPage";
  static constexpr auto fields = std::tuple{
      required("hits", &QuickSearchPage::hits),
      required("pagination", &QuickSearchPage::pagination),
      required("terms", &QuickSearchPage::terms),
  };
};

}  // namespace raz::protocol
