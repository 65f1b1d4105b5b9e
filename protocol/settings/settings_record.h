// The user's whole configuration as the service keeps it. The desktop
// carries it between the service, the interface and the settings backup;
// it reads only `language` itself.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "protocol/codec.h"
#include "protocol/settings/conversion.h"
#include "protocol/settings/model.h"
#include "protocol/settings/model_proxy.h"
#include "protocol/settings/preferences.h"
#include "protocol/settings/runtime_settings.h"
#include "protocol/settings/tool_servers.h"

namespace raz::protocol {

// The initial values here are only part of the defaults: `default_settings` sets `mineru`,
// `updates`, `answer`, `vux`, `language` and `excluded` afterwards. A plain `Settings{}` is
// therefore not the default record, and code that wants the defaults must call that function.
struct Settings {
  RuntimeSettings runtime;
  ModelProxySettings model_proxy;
  MineruConfig mineru;
  std::optional<DocumentParser> document_parser;
  // Written only when true. An absent member reads as false, so leaving it out loses nothing.
  bool photo_vision = false;
  std::string document_parser_model;
  std::string document_parser_pdf_prompt;
  std::string document_parser_image_prompt;
  std::optional<LocalOcrMode> local_ocr;
  // Two sets of defaults meet here. Without an `updates` member the source is the website, from
  // `default_update_settings`; with `"updates":{}` the initial values of `UpdateSettings` apply
  // and the source is GitHub.
  UpdateSettings updates;
  bool convert_other_formats = false;
  std::optional<std::vector<std::string>> conversion_formats;  // unset differs from empty
  ConversionStorage conversion_storage;
  // Eight bits wide, so 256 in the JSON fails with "expected u8".
  uint8_t retrieval_version = 10;
  // Written as null while unset, unlike `document_parser` and `local_ocr`, which are then left
  // out.
  std::optional<std::string> credential_error;
  ModelConfig answer;
  // An absent member takes `vux_model_defaults`, but a present object fills its gaps with the
  // defaults of `ModelConfig`, which are the answer model's: `{"vux":{}}` reads as the answer
  // model's url, model and model list.
  ModelConfig vux;
  Retrieval retrieval;
  std::string theme = "light";
  // Empty in a plain `Settings{}`; `default_settings` fills it from the locale registry.
  std::string language;
  std::string start_page = "ask";
  EditorMode editor_open_mode = EditorMode::view;
  bool show_answer_sources = true;
  uint64_t editor_size = 15;
  bool show_hidden = false;
  bool show_index_details = false;
  bool watch = true;
  uint64_t index_workers = 8;
  uint64_t conversion_workers = 4;
  std::vector<std::string> excluded;
  FileTypes file_types;
  uint64_t timeout_secs = 120;
  uint64_t answer_context_tokens = 65536;
  uint64_t answer_output_tokens = 2048;
  uint64_t max_tool_calls = 20;
  bool search_summary_enabled = true;
  std::string search_summary_model;
  uint64_t search_summary_sources = 10;
  std::map<std::string, ModelProfile> model_profiles;
  std::vector<McpServer> mcp_servers;
  NoteSettings notes;
  std::optional<std::string> chat_import_folder;
  friend bool operator==(const Settings&, const Settings&) = default;
};

// The default settings record; its language is asked of the interface
// locale registry each time.
Settings default_settings();

template <>
struct RecordDef<Settings> {
  static constexpr std::string_view expecting = "struct Settings";
  // Calls `default_settings` instead of returning `{}`, since the member initialisers alone would
  // give an empty language and no excluded folders.
  static Settings defaults() { return default_settings(); }
  using S = Settings;
  // The 42 entries are in writing order, which is also the position in the array form, so an entry
  // put in the middle shifts the later elements of existing arrays. The qualifiers affect writing:
  // of the default record 35 members are written, because seven are unset, empty or false and
  // marked to be left out. The default member list in the settings tests must keep the same order.
  static constexpr auto fields = std::tuple{
      defaulted("runtime", &S::runtime),
      defaulted("model_proxy", &S::model_proxy),
      defaulted("mineru", &S::mineru),
      defaulted("document_parser", &S::document_parser).omit_if_unset(),
      defaulted("photo_vision", &S::photo_vision).only_if_true(),
      defaulted("document_parser_model", &S::document_parser_model).omit_if_empty(),
      defaulted("document_parser_pdf_prompt", &S::document_parser_pdf_prompt).omit_if_empty(),
      defaulted("document_parser_image_prompt", &S::document_parser_image_prompt).omit_if_empty(),
      defaulted("local_ocr", &S::local_ocr).omit_if_unset(),
      defaulted("updates", &S::updates),
      defaulted("convert_other_formats", &S::convert_other_formats),
      defaulted("conversion_formats", &S::conversion_formats).omit_if_unset(),
      defaulted("conversion_storage", &S::conversion_storage),
      defaulted("retrieval_version", &S::retrieval_version),
      defaulted("credential_error", &S::credential_error),
      defaulted("answer", &S::answer),
      defaulted("vux", &S::vux),
      defaulted("retrieval", &S::retrieval),
      defaulted("theme", &S::theme),
      defaulted("language", &S::language),
      defaulted("start_page", &S::start_page),
      defaulted("editor_open_mode", &S::editor_open_mode),
      defaulted("show_answer_sources", &S::show_answer_sources),
      defaulted("editor_size", &S::editor_size).as<UsizeCodec>(),
      defaulted("show_hidden", &S::show_hidden),
      defaulted("show_index_details", &S::show_index_details),
      defaulted("watch", &S::watch),
      defaulted("index_workers", &S::index_workers).as<UsizeCodec>(),
      defaulted("conversion_workers", &S::conversion_workers).as<UsizeCodec>(),
      defaulted("excluded", &S::excluded),
      defaulted("file_types", &S::file_types),
      defaulted("timeout_secs", &S::timeout_secs),
      defaulted("answer_context_tokens", &S::answer_context_tokens).as<UsizeCodec>(),
      defaulted("answer_output_tokens", &S::answer_output_tokens).as<UsizeCodec>(),
      defaulted("max_tool_calls", &S::max_tool_calls).as<UsizeCodec>(),
      defaulted("search_summary_enabled", &S::search_summary_enabled),
      defaulted("search_summary_model", &S::search_summary_model),
      defaulted("search_summary_sources", &S::search_summary_sources).as<UsizeCodec>(),
      defaulted("model_profiles", &S::model_profiles),
      defaulted("mcp_servers", &S::mcp_servers),
      defaulted("notes", &S::notes),
      defaulted("chat_import_folder", &S::chat_import_folder),
  };
};

}  // namespace raz::protocol
