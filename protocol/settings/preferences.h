// Small parts of the settings: retrieval tuning, indexed file kinds, note
// saving, the editor's opening mode and the source of application updates.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "protocol/codec.h"

namespace raz::protocol {

struct Retrieval {
  uint64_t candidate_k = 50;
  uint64_t seed_k = 10;
  uint64_t expansion_term_limit = 20;
  uint64_t max_hops = 1;
  uint64_t top_k = 10;
  uint64_t chunk_chars = 512;
  std::optional<double> early_exit_score;
  friend bool operator==(const Retrieval&, const Retrieval&) = default;
};

// Which kinds of files are indexed.
struct FileTypes {
  bool markdown = true;
  bool text = true;
  bool code = false;
  bool config = false;
  friend bool operator==(const FileTypes&, const FileTypes&) = default;
};

struct NoteSettings {
  std::optional<std::string> folder;  // unset while none is chosen
  bool ask_location = false;
  friend bool operator==(const NoteSettings&, const NoteSettings&) = default;
};

// Whether a document opens for editing or for viewing.
enum class EditorMode { edit, view };

// Where the application looks for its own updates.
enum class UpdateSource { github, website };

// The project's page on GitHub.
inline constexpr std::string_view kProjectRepositoryUrl = "https://github.com/raz-zodu/raz-zodu";
// The update feed on the maker's web site.
inline constexpr std::string_view kUpdateFeedUrl = "https://www.razzodu.com/update/latest-v2.json";

// A new text holding the address of the project's GitHub page.
std::string project_repository_url();

struct UpdateSettings {
  UpdateSource source = UpdateSource::github;
  std::string github_url = project_repository_url();
  std::string website_url;
  bool follow_language = false;
  friend bool operator==(const UpdateSettings&, const UpdateSettings&) = default;
};

// The update settings of the default settings record, which differ from
// the defaults of an `updates` object that lacks members.
UpdateSettings default_update_settings();

template <>
struct RecordDef<Retrieval> {
  static constexpr std::string_view expecting = "struct Retrieval";
  static Retrieval defaults() { return {}; }
  static constexpr auto fields = std::tuple{
      defaulted("candidate_k", &Retrieval::candidate_k).as<UsizeCodec>(),
      defaulted("seed_k", &Retrieval::seed_k).as<UsizeCodec>(),
      defaulted("expansion_term_limit", &Retrieval::expansion_term_limit).as<UsizeCodec>(),
      defaulted("max_hops", &Retrieval::max_hops).as<UsizeCodec>(),
      defaulted("top_k", &Retrieval::top_k).as<UsizeCodec>(),
      defaulted("chunk_chars", &Retrieval::chunk_chars).as<UsizeCodec>(),
      defaulted("early_exit_score", &Retrieval::early_exit_score).omit_if_unset(),
  };
};

template <>
struct RecordDef<FileTypes> {
  static constexpr std::string_view expecting = "struct FileTypes";
  static FileTypes defaults() { return {}; }
  static constexpr auto fields = std::tuple{
      defaulted("markdown", &FileTypes::markdown),
      defaulted("text", &FileTypes::text),
      defaulted("code", &FileTypes::code),
      defaulted("config", &FileTypes::config),
  };
};

template <>
struct RecordDef<NoteSettings> {
  static constexpr std::string_view expecting = "struct NoteSettings";
  static NoteSettings defaults() { return {}; }
  static constexpr auto fields = std::tuple{
      defaulted("folder", &NoteSettings::folder),
      defaulted("ask_location", &NoteSettings::ask_location),
  };
};

template <>
struct EnumDef<EditorMode> {
  static constexpr std::array<Name<EditorMode>, 2> names{{
      {"edit", EditorMode::edit},
      {"view", EditorMode::view},
  }};
};

template <>
struct EnumDef<UpdateSource> {
  static constexpr std::array<Name<UpdateSource>, 2> names{{
      {"github", UpdateSource::github},
      {"website", UpdateSource::website},
  }};
};

template <>
struct RecordDef<UpdateSettings> {
  static constexpr std::string_view expecting = "struct UpdateSettings";
  static UpdateSettings defaults() { return {}; }
  static constexpr auto fields = std::tuple{
      defaulted("source", &UpdateSettings::source),
      defaulted("github_url", &UpdateSettings::github_url),
      defaulted("website_url", &UpdateSettings::website_url),
      defaulted("follow_language", &UpdateSettings::follow_language),
  };
};

}  // namespace raz::protocol
