// The state of the Docling document converter and of its profiles.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "protocol/codec.h"
#include "protocol/results/evidence.h"
#include "protocol/settings/shared_records.h"

namespace raz::protocol {

// A format's name with its file extensions, written ["pdf",["pdf"]].
using FormatPair = std::pair<std::string, std::vector<std::string>>;

struct DoclingProfileStatus {
  // A default-made status already names the documents profile, so an id that someone forgets to
  // set looks like a valid entry for it.
  DoclingProfile id = DoclingProfile::documents;
  bool installed = false;
  std::vector<std::string> extensions;
};

struct DoclingStatus {
  bool installed = false;
  bool running = false;
  std::string stage;
  std::string message;
  uint64_t downloaded = 0;
  // total and percent are optional independently of each other, and percent is stored, not worked
  // out here from downloaded and total. Test total before dividing by it.
  std::optional<uint64_t> total;
  std::optional<double> percent;
  std::optional<std::string> error;
  uint32_t packages_done = 0;
  uint32_t packages_total = 0;
  std::vector<FormatPair> formats;
  std::vector<FormatPair> builtin_formats;
  std::vector<DoclingProfileStatus> profiles;
  // Holds bare profile ids, whereas profiles above pairs each id with its installed state and
  // extensions.
  std::vector<DoclingProfile> requested_profiles;
};

template <>
struct RecordDef<DoclingProfileStatus> {
  static constexpr std::string_view expecting = "struct DoclingProfileStatus";
  static constexpr auto fields = std::tuple{
      required("id", &DoclingProfileStatus::id),
      required("installed", &DoclingProfileStatus::installed),
      required("extensions", &DoclingProfileStatus::extensions),
  };
};

template <>
struct RecordDef<DoclingStatus> {
  static constexpr std::string_view expecting = "struct DoclingStatus";
  // A std::pair is not a record with named keys, so both format lists name List<PairCodec>
  // explicitly. Neither half of a FormatPair is a uint64_t, so PairCodec uses the ordinary codecs
  // for the string and for the list of extensions. An entry that is an empty array fails with
  // "invalid length 0, expected a tuple of size 2". profiles and requested_profiles need no such
  // override.
  static constexpr auto fields = std::tuple{
      required("installed", &DoclingStatus::installed),
      required("running", &DoclingStatus::running),
      required("stage", &DoclingStatus::stage),
      required("message", &DoclingStatus::message),
      required("downloaded", &DoclingStatus::downloaded),
      optional("total", &DoclingStatus::total),
      optional("percent", &DoclingStatus::percent),
      optional("error", &DoclingStatus::error),
      default_empty("packages_done", &DoclingStatus::packages_done),
      default_empty("packages_total", &DoclingStatus::packages_total),
      required("formats", &DoclingStatus::formats).as<List<PairCodec>>(),
      default_empty("builtin_formats", &DoclingStatus::builtin_formats).as<List<PairCodec>>(),
      default_empty("profiles", &DoclingStatus::profiles),
      default_empty("requested_profiles", &DoclingStatus::requested_profiles),
  };
};

}  // namespace raz::protocol
