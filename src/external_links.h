// The "external-links" plug-in: a navigation filter that keeps both windows
// on the application's own pages. A navigation it admits loads in the
// window; any other does not happen.
#pragma once

#include <string_view>

#include "shell/shell.h"

namespace raz::app {

inline constexpr std::string_view kExternalLinksPlugin = "external-links";
// The product site's home page may load inside a window.
inline constexpr std::string_view kProductSiteHost = "www.razzodu.com";

// The rules, first match admits: the application's origin (its private
// scheme on "localhost", its reserved host over http and https, and the
// development address when the build loads it); "about:blank" and
// "about:srcdoc"; the product site's home page over https on the default
// port; with `development_origins`, http on 127.0.0.1 with port 4175 or
// 4184.
bool admits_navigation(const shell::UrlParts& url, bool development_origins,
                       const shell::Context* context = nullptr);

// The plug-in's hook, with its development-origins setting.
shell::NavigationFilter navigation_filter(bool development_origins);

}  // namespace raz::app
