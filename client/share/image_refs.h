// Which local images travel with shared notes: the references written in a
// note (CommonMark images and HTML img elements), and the file of the share
// folder each one names, if any. Doubtful references are dropped quietly.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace raz::client::share {

std::vector<std::string> collect_image_references(std::string_view note);

// The image file (share folder + normalised path), none when dropped, or a
// file-system error that ends the build.
base::Result<std::optional<std::filesystem::path>> resolve_image_reference(std::string_view reference,
                                                                           const std::filesystem::path& note,
                                                                           const std::filesystem::path& share_folder);

}  // namespace raz::client::share
