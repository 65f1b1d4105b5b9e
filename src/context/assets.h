// Serving the embedded interface files under the application's own origin:
// look-up by path in the table, the fallbacks that make every route of the
// interface land on its entry page, media types, and the release policy on
// every HTML page.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "shell/shell.h"
#include "src/context/asset_table.h"

namespace raz::app {

// The decompressed bytes of the file at exactly `path`, or none. Each
// look-up decompresses the file's whole stored stream.
std::optional<std::vector<std::uint8_t>> lookup_asset(const AssetTable& table, std::string_view path);

// The 13 global script hashes (one per script file) followed by the page's
// own list.
std::vector<std::string_view> script_hashes_for(const AssetTable& table, std::string_view page);

// The media type of a file by its name's extension.
std::string_view media_type(std::string_view path);

struct ServedAsset {
  std::string path;  // the file that answers
  std::vector<std::uint8_t> bytes;
};

// The file that answers a request for `path` (its URL path, already
// decoded): the path itself, else with ".html", else with "/index.html",
// else "/index.html". None only when the table lacks even that.
std::optional<ServedAsset> resolve_asset(const AssetTable& table, std::string_view path);

// The whole response for a request URL of the application's origin. The
// query and fragment take no part in the look-up.
shell::SchemeResponse asset_response(const AssetTable& table, std::string_view url);

// The scheme handler of the application's origin over `table`. With
// RAZ_TRACE_ASSETS set in the environment, each request served is written
// to standard error as "asset PATH SECONDS" (monotonic clock), which the
// start-up measurement reads.
shell::SchemeHandler asset_handler(const AssetTable& table);

}  // namespace raz::app
