// The update manifest: {"version", "notes", "platforms": {key: {"url",
// "signature"}}}, as the check reads it (the package address only) and as
// the updater reads it (the address and the archive's signature).
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "base/error.h"
#include "protocol/codec.h"

namespace raz::app::updates {

// The only platform this build looks up.
inline constexpr std::string_view kPlatformKey = "linux-x86_64";

struct ManifestPackage {
  std::string url;
};

struct UpdateManifest {
  std::string version;
  std::string notes;
  std::map<std::string, ManifestPackage> platforms;
};

struct SignedPackage {
  std::string url;
  std::string signature;
};

struct ReleaseManifest {
  std::string version;
  std::string notes;
  std::map<std::string, SignedPackage> platforms;
};

// One JSON text; the reason is the JSON reader's (with its position).
base::Result<UpdateManifest> read_update_manifest(std::string_view text);
base::Result<ReleaseManifest> read_release_manifest(std::string_view text);

}  // namespace raz::app::updates

namespace raz::protocol {

template <>
struct RecordDef<app::updates::ManifestPackage> {
  static constexpr std::string_view expecting = "struct ManifestPackage";
  static constexpr auto fields = std::tuple{
      required("url", &app::updates::ManifestPackage::url),
  };
};

template <>
struct RecordDef<app::updates::UpdateManifest> {
  static constexpr std::string_view expecting = "struct UpdateManifest";
  static constexpr auto fields = std::tuple{
      required("version", &app::updates::UpdateManifest::version),
      default_empty("notes", &app::updates::UpdateManifest::notes),
      required("platforms", &app::updates::UpdateManifest::platforms),
  };
};

template <>
struct RecordDef<app::updates::SignedPackage> {
  static constexpr std::string_view expecting = "struct SignedPackage";
  static constexpr auto fields = std::tuple{
      required("url", &app::updates::SignedPackage::url),
      required("signature", &app::updates::SignedPackage::signature),
  };
};

template <>
struct RecordDef<app::updates::ReleaseManifest> {
  static constexpr std::string_view expecting = "struct ReleaseManifest";
  static constexpr auto fields = std::tuple{
      required("version", &app::updates::ReleaseManifest::version),
      default_empty("notes", &app::updates::ReleaseManifest::notes),
      required("platforms", &app::updates::ReleaseManifest::platforms),
  };
};

}  // namespace raz::protocol
