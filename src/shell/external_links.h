// The "external-links" plug-in and the way links leave the application. A
// navigation the filter admits loads in the window; any other does not
// happen, and its address goes to the user's browser or mail program when
// it is an http, https or mailto address.
#pragma once

#include <filesystem>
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
bool admits_navigation(const shell::UrlParts& url, bool development_origins, const shell::Context* context = nullptr);

// The plug-in's hook, with its development-origins setting. A denied
// address is handed to `open_external_url`; its failure reaches the pages
// as "app-error".
shell::NavigationFilter navigation_filter(bool development_origins);

// Hands the text to the desktop's browser (Desktop::open_url): the system's
// error text when the opener cannot start, "无法在浏览器中打开链接" when it
// fails or refuses the text.
base::Result<void> open_in_browser(shell::Desktop& desktop, const std::string& text);

// Parses the text as an absolute URL and opens its serialisation when the
// scheme is http, https or mailto; else "不支持的外部链接". A text that is
// not an absolute URL fails with the parser's message.
base::Result<void> open_external_url(shell::Desktop& desktop, std::string_view text);

// The about pages, read once: "project", "company", "docling",
// "morvo-console", "302-api-keys".
struct AboutLinks {
  protocol::json::Document document;
  protocol::json::Element root;
};
const AboutLinks& load_about_links();
// The address of an about page by its exact key.
base::Result<void> open_about_link(shell::Desktop& desktop, std::string target);

}  // namespace raz::app
