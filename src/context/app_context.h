// The application context the window shell is built from: who the
// application is, its two windows, the development settings, the default
// window icon, the permission grant of the pages and the updater settings.
// Every value is a constant of the build.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "raz/build_info.h"
#include "shell/shell.h"
#include "src/context/asset_table.h"

namespace raz::app {

inline constexpr std::string_view kProductName = "RAZ Zodu";
inline constexpr std::string_view kVersion = build::kVersion;
inline constexpr std::string_view kIdentifier = "com.raz.desktop";
inline constexpr std::string_view kPackageName = "raz-desktop";
// `<prefix>/share/raz-zodu` beside `<prefix>/bin/raz-zodu`.
inline constexpr std::string_view kResourceFolder = "raz-zodu";

inline constexpr std::string_view kMainWindow = "main";
inline constexpr std::string_view kQuickSearchWindow = "quick-search";
inline constexpr std::string_view kMainTitle = "RAZ Zodu";
inline constexpr std::string_view kQuickSearchTitle = "RAZ Zodu \u2014 Quick Search";

// A development build loads the interface from this loopback server instead
// of the embedded files; the embedded files come from the interface folder
// (relative to the source tree).
inline constexpr std::string_view kDevelopmentUrl = "http://127.0.0.1:1420/";
inline constexpr std::string_view kInterfaceFolder = "ui";

// The updater plug-in's settings: the update-signing public key (base64 of a
// two-line minisign public-key file), a signature that must state its
// version, and the Windows installer mode.
inline constexpr std::string_view kUpdaterPublicKey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXk6IEQ1MzkxNjIzNUExMDFCRTUKUldUbEd4QmFJeFk1MWI4ZmtVdkIv"
    "dTIxRjVFV1pMZ01kNzV3eFN5NWNiWjdGNlBrQ3N3ajJ5a3IK";
std::string updater_settings_json();

shell::Identity identity();
// "main" then "quick-search".
std::vector<shell::WindowConfig> window_configs();

// The default window icon: the page icon's pixels, 32 x 32 RGBA.
base::Result<shell::Image> default_window_icon(const AssetTable& table);

// Whether this build loads its windows from the development server.
bool development_build();

// The whole context. It cannot fail on the constants above; the table can
// lack a usable icon, which is a defect of the build.
base::Result<shell::Context> build_context(const AssetTable& table);

}  // namespace raz::app
