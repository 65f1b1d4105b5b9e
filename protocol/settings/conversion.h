// How the service converts documents that are not plain text: the choice of
// converter, the MinerU converter's settings, local OCR and where converted
// output is stored.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "protocol/codec.h"

namespace raz::protocol {

// The converter that parses documents.
enum class DocumentParser { docling, mineru, vision };

enum class LocalOcrMode { automatic, off };

// Where MinerU runs.
enum class MineruProvider {
  p302,      // hosted by an outside AI API service
  official,  // the official MinerU service
  local,     // on the user's machine, through `local_command`
};

// The MinerU back end.
enum class MineruModelVersion { vlm, pipeline };

// The command that runs a MinerU installed on the user's machine.
inline constexpr std::string_view kMineruLocalCommand = "mineru";

// The MinerU converter settings. The access key travels beside the record;
// `has_key` only says that one is stored.
struct MineruConfig {
  bool enabled = false;
  MineruProvider provider = MineruProvider::p302;
  std::string base_url;
  bool has_key = false;
  uint64_t request_timeout_secs = 60;
  uint64_t task_timeout_secs = 1800;
  uint64_t poll_interval_secs = 2;
  uint64_t concurrency = 2;
  MineruModelVersion model_version = MineruModelVersion::vlm;
  std::string version = "2.5";
  std::string parse_method = "auto";
  bool ocr = true;
  bool table = true;
  bool formula = true;
  std::string local_command{kMineruLocalCommand};
  std::string local_tier = "standard";
  std::string local_flavor = "auto";
  friend bool operator==(const MineruConfig&, const MineruConfig&) = default;
};

MineruConfig default_mineru_settings();

// Where converted output is stored, tagged by "mode".
namespace conversion_storage {
struct AppData : UnitVariant {  // in the application's data directory
  friend bool operator==(const AppData&, const AppData&) = default;
};
struct Library : UnitVariant {  // in the document library itself
  friend bool operator==(const Library&, const Library&) = default;
};
struct Custom {  // in the directory given
  std::string directory;
  friend bool operator==(const Custom&, const Custom&) = default;
};
}  // namespace conversion_storage
using ConversionStorage =
    std::variant<conversion_storage::AppData, conversion_storage::Library, conversion_storage::Custom>;

template <>
struct EnumDef<DocumentParser> {
  static constexpr std::array<Name<DocumentParser>, 3> names{{
      {"docling", DocumentParser::docling},
      {"mineru", DocumentParser::mineru},
      {"vision", DocumentParser::vision},
  }};
};

template <>
struct EnumDef<LocalOcrMode> {
  static constexpr std::array<Name<LocalOcrMode>, 2> names{{
      {"auto", LocalOcrMode::automatic},
      {"off", LocalOcrMode::off},
  }};
};

template <>
struct EnumDef<MineruProvider> {
  static constexpr std::array<Name<MineruProvider>, 4> names{{
      {"302", MineruProvider::p302},
      {"302_opensource", MineruProvider::p302, false},  // accepted on input only
      {"official", MineruProvider::official},
      {"local", MineruProvider::local},
  }};
};

template <>
struct EnumDef<MineruModelVersion> {
  static constexpr std::array<Name<MineruModelVersion>, 2> names{{
      {"vlm", MineruModelVersion::vlm},
      {"pipeline", MineruModelVersion::pipeline},
  }};
};

template <>
struct RecordDef<MineruConfig> {
  static constexpr std::string_view expecting = "struct MineruConfig";
  static MineruConfig defaults() { return default_mineru_settings(); }
  static constexpr auto fields = std::tuple{
      defaulted("enabled", &MineruConfig::enabled),
      defaulted("provider", &MineruConfig::provider),
      defaulted("base_url", &MineruConfig::base_url),
      defaulted("has_key", &MineruConfig::has_key),
      defaulted("request_timeout_secs", &MineruConfig::request_timeout_secs),
      defaulted("task_timeout_secs", &MineruConfig::task_timeout_secs),
      defaulted("poll_interval_secs", &MineruConfig::poll_interval_secs),
      defaulted("concurrency", &MineruConfig::concurrency).as<UsizeCodec>(),
      defaulted("model_version", &MineruConfig::model_version),
      defaulted("version", &MineruConfig::version),
      defaulted("parse_method", &MineruConfig::parse_method),
      defaulted("ocr", &MineruConfig::ocr),
      defaulted("table", &MineruConfig::table),
      defaulted("formula", &MineruConfig::formula),
      defaulted("local_command", &MineruConfig::local_command),
      defaulted("local_tier", &MineruConfig::local_tier),
      defaulted("local_flavor", &MineruConfig::local_flavor),
  };
};

template <>
struct RecordDef<conversion_storage::Custom> {
  static constexpr auto fields = std::tuple{required("directory", &conversion_storage::Custom::directory)};
};

template <>
struct TaggedDef<ConversionStorage> {
  static constexpr std::string_view name = "ConversionStorage";
  static constexpr Tagging tagging = Tagging::internal;
  static constexpr std::string_view tag = "mode";
  static constexpr std::array<Name<size_t>, 3> names{{{"app_data", 0}, {"library", 1}, {"custom", 2}}};
};

}  // namespace raz::protocol
