// The arguments of the three requests that import or install parts of the
// Docling document converter. Each is an object of one field with no array
// form; the operation reader and writer carry them under "args".
#pragma once

#include <string>
#include <vector>

#include "protocol/codec.h"
#include "protocol/settings/shared_records.h"

namespace raz::protocol::converter {

struct ImportDoclingComponentArgs {
  std::string path;  // passed on unchanged
};
struct InstallDoclingProfilesArgs {
  std::vector<DoclingProfile> profiles;
};
struct InstallDoclingFromResourceArgs {
  std::vector<DoclingProfile> profiles;
};

}  // namespace raz::protocol::converter

namespace raz::protocol {

template <>
struct RecordDef<converter::ImportDoclingComponentArgs> {
  static constexpr std::string_view expecting = "struct variant Operation::ImportDoclingComponent";
  static constexpr bool object_only = true;
  static constexpr auto fields = std::tuple{required("path", &converter::ImportDoclingComponentArgs::path)};
};
template <>
struct RecordDef<converter::InstallDoclingProfilesArgs> {
  static constexpr std::string_view expecting = "struct variant Operation::InstallDoclingProfiles";
  static constexpr bool object_only = true;
  static constexpr auto fields = std::tuple{required("profiles", &converter::InstallDoclingProfilesArgs::profiles)};
};
template <>
struct RecordDef<converter::InstallDoclingFromResourceArgs> {
  static constexpr std::string_view expecting = "struct variant Operation::InstallDoclingFromResource";
  static constexpr bool object_only = true;
  static constexpr auto fields = std::tuple{required("profiles", &converter::InstallDoclingFromResourceArgs::profiles)};
};

}  // namespace raz::protocol
