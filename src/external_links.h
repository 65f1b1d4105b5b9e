// The "external-links" plug-in and the way links leave the application. A
// navigation the filter admits loads in the window; any other does not
// happen, and its address goes to the user's browser or mail program when
// it is an http, https or mailto address.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "protocol/json/document.h"
#include "shell/shell.h"

namespace raz::app {

inline constexpr std::string_view kExternalLinksPlugin = "external-links";
// The product site's home page may load inside a window.
inline constexpr std::string_view kProductSiteHost = "www.razzodu.com";

inline constexpr std::string_view kUnsupportedLink = "不支持的外部链接";
inline constexpr std::string_view kBrowserFailed = "无法在浏览器中打开链接";
inline constexpr std::string_view kUnknownAboutLink = "未知的关于页面链接";

// The rules, first match admits: the application's origin (its private
// scheme on "localhost", its reserved host over http and https, and the
// development address when the build loads it); "about:blank" and
// "about:srcdoc"; the product site's home page over https on the default
// port; with `development_origins`, http on 127.0.0.1 with port 4175 or
// 4184.
bool admits_navigation(const shell::UrlParts& url, bool development_origins,
                       const shell::Context* context = nullptr);

// The plug-in's hook, with its development-origins setting. A denied
// address is handed to `open_external_url`; its failure reaches the pages
// as "app-error".
shell::NavigationFilter navigation_filter(bool development_origins);

// The system opener: `xdg-open` with one argument, waited for. It is given
// only a parsed URL or an absolute path, never text that could read as an
// option. With RAZ_OPENER_LOG=FILE in the environment nothing is opened:
// each target is appended to FILE as one line instead (for tests and
// developer tools that must not start a browser).
using Opener = std::function<base::Result<void>(const std::string& target)>;
// Replaces the opener (tests); an empty function restores the system one.
void set_opener(Opener opener);

// Hands the text to the opener: the system's error text when it cannot
// start, "无法在浏览器中打开链接" when it fails.
base::Result<void> open_in_browser(const std::string& text);

// Parses the text as an absolute URL and opens its serialisation when the
// scheme is http, https or mailto; else "不支持的外部链接". A text that is
// not an absolute URL fails with the parser's message.
base::Result<void> open_external_url(std::string_view text);

// The about pages, read once: "project", "company", "docling",
// "morvo-console", "302-api-keys".
struct AboutLinks {
  protocol::json::Document document;
  protocol::json::Element root;
};
const AboutLinks& load_about_links();
// The address of an about page by its exact key.
base::Result<void> open_about_link(std::string target);

}  // namespace raz::app
