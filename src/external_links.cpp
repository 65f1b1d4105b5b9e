/*
 * Decides which navigations a window may load: `navigation_filter` wraps its flag in a callback,
 * and the parsed parts of each request run through the ordered tests of `admits_navigation`, where
 * one match is enough and falling through them all denies.
 */
#include "src/external_links.h"

namespace raz::app {
namespace {

bool same_origin(const shell::UrlParts& url, const shell::UrlParts& origin) {
  return url.scheme == origin.scheme && url.host == origin.host && url.port == origin.port;
}

}  // namespace

bool admits_navigation(const shell::UrlParts& url, bool development_origins, const shell::Context* context) {
  // Refused before any comparison, since an address without a scheme could otherwise equal a
  // development address that also split into empty parts.
  if (url.scheme.empty()) return false;
  if (url.scheme == shell::app_scheme && url.host == shell::app_host) return true;
  if ((url.scheme == "http" || url.scheme == "https") && url.host == shell::app_http_host) return true;
  if (context && context->dev_url && same_origin(url, shell::split_url(*context->dev_url))) return true;
  if (url.scheme == "about" && !url.host && !url.port && (url.path == "blank" || url.path == "srcdoc")) return true;
  if (url.scheme == "https" && url.host == kProductSiteHost && !url.port && url.path == "/") return true;
  // The port must be present before it is dereferenced: 4175 passes, while 4176 or no port falls
  // through to the denial.
  if (development_origins && url.scheme == "http" && url.host == "127.0.0.1" && url.port &&
      (*url.port == 4175 || *url.port == 4184)) {
    return true;
  }
  return false;
}

shell::NavigationFilter navigation_filter(bool development_origins) {
  // The flag is captured by value because the callback outlives this call.
  return [development_origins](shell::App& app, shell::Window&, const shell::NavigationRequest& request) {
    // A denied address is for the user's browser or mail program; handing
    // it over is the external-link opener's work.
    return admits_navigation(request.parts, development_origins, &app.context());
  };
}

}  // namespace raz::app
