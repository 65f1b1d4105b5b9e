/*
 * Decides whether an address may load in a window and hands other addresses to the desktop. The
 * navigation filter asks admits_navigation first and passes a refused address to
 * open_external_url, which parses it and checks its scheme before open_in_browser. About pages
 * take a separate path: a key is looked up in a bundled table, and the address found goes straight
 * to open_in_browser.
 */
#include "src/shell/external_links.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>

#include "src/shell/url/url.h"
#include "src/windows.h"

namespace raz::app {
namespace {

// The path takes no part, so one match admits every page of that origin.
bool same_origin(const shell::UrlParts& url, const shell::UrlParts& origin) {
  return url.scheme == origin.scheme && url.host == origin.host && url.port == origin.port;
}

// The about pages, in this order; fixed at build time.
constexpr std::string_view kAboutLinks = R"json({
  "project": "https://github.com/raz-zodu/raz-zodu",
  "company": "https://www.razzodu.com/",
  "docling": "https://www.docling.ai/",
  "morvo-console": "https://morvo.razzodu.com/console",
  "302-api-keys": "https://302.ai/api-keys/list"
})json";

}  // namespace

bool admits_navigation(const shell::UrlParts& url, bool development_origins, const shell::Context* context) {
  if (url.scheme.empty()) return false;
  if (url.scheme == shell::app_scheme && url.host == shell::app_host) return true;
  if ((url.scheme == "http" || url.scheme == "https") && url.host == shell::app_http_host) return true;
  // Both presence tests must precede the dereference: the context defaults to null, and the
  // development address may be unset.
  if (context && context->dev_url && same_origin(url, shell::split_url(*context->dev_url))) return true;
  if (url.scheme == "about" && !url.host && !url.port && (url.path == "blank" || url.path == "srcdoc")) return true;
  // Only the root path passes; a deeper page such as "/docs" is not admitted by this rule.
  if (url.scheme == "https" && url.host == kProductSiteHost && !url.port && url.path == "/") return true;
  if (development_origins && url.scheme == "http" && url.host == "127.0.0.1" && url.port &&
      (*url.port == 4175 || *url.port == 4184)) {
    return true;
  }
  return false;
}

shell::NavigationFilter navigation_filter(bool development_origins) {
  // The flag is captured by value because the filter is called after this function has returned.
  return [development_origins](shell::App& app, shell::Window&, const shell::NavigationRequest& request) {
    if (admits_navigation(request.parts, development_origins, &app.context())) return true;
    if (auto opened = open_external_url(app.desktop(), request.url); !opened)
      report_app_error(app, opened.error().to_string());
    // The window stays where it is whether or not the address could be opened elsewhere.
    return false;
  };
}

base::Result<void> open_in_browser(shell::Desktop& desktop, const std::string& text) {
  return shell::desktop_done(desktop.open_url(text), kBrowserFailed);
}

base::Result<void> open_external_url(shell::Desktop& desktop, std::string_view text) {
  auto url = RAZ_TRY(parse_url(text));
  if (url.scheme != "http" && url.scheme != "https" && url.scheme != "mailto")
    return base::fail(std::string(kUnsupportedLink));
  // The parsed form is opened rather than the caller's text, so the address handed over is the one
  // whose scheme was checked.
  return open_in_browser(desktop, url.href);
}

const AboutLinks& load_about_links() {
  // Kept for the life of the process; a function-local static is read once
  // even when two threads ask together.
  static const AboutLinks* links = [] {
    // The root refers into memory that the document owns, so the two are kept together and the
    // document must not be parsed again.
    auto* about = new AboutLinks;
    auto root = about->document.parse(kAboutLinks);
    if (!root) {
      std::fprintf(stderr, "bundled about links must be valid JSON\n");
      std::abort();
    }
    about->root = *root;
    return about;
  }();
  return *links;
}

base::Result<void> open_about_link(shell::Desktop& desktop, std::string target) {
  const auto& links = load_about_links();
  std::string_view address;
  simdjson::dom::object obj;
  if (links.root.get_object().get(obj) != simdjson::SUCCESS) return base::fail(std::string(kUnknownAboutLink));
  // Keys must match exactly, case included: "project" finds its page, while "Project" runs through
  // the table and ends in the unknown-link error.
  for (auto field : obj) {
    if (field.key == target && field.value.get_string().get(address) == simdjson::SUCCESS)
      return open_in_browser(desktop, std::string(address));
  }
  return base::fail(std::string(kUnknownAboutLink));
}

}  // namespace raz::app
