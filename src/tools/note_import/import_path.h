// Relative paths named by the interface inside an import session: plain
// names only, never absolute, never "..", never starting with ".".
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace raz::app {

inline constexpr std::string_view kImportPathInvalid = "导入文件路径无效";

base::Result<std::string> validate_import_path(const std::string& text);

}  // namespace raz::app
