// The loopback bridge between the web view's media elements and a private
// scheme: WebKit hands <audio>/<video> addresses to GStreamer, whose source
// element for the scheme (gst_media_source.cpp, in the web process) asks
// this bridge for each byte range. The bridge listens on 127.0.0.1 only,
// admits only requests that carry this run's random token, and answers
// each with the scheme's own handler, called on the main thread as for any
// scheme request.
#pragma once

#include <memory>
#include <string>

#include "base/error.h"
#include "shell/shell.h"

namespace raz::shell::gtk {

class GtkShellApp;

class MediaBridge {
 public:
  // Listens for `scheme` and sets the environment the web process reads:
  // the element's address (RAZ_GST_SOURCE), the plug-in folder
  // (GST_PLUGIN_PATH_1_0) and the scheme as a protocol WebKit may hand to
  // GStreamer (WEBKIT_GST_ALLOWED_URI_PROTOCOLS). Call before the first view.
  static Result<std::unique_ptr<MediaBridge>> start(GtkShellApp& app, const Builder::Scheme& scheme);
  ~MediaBridge();

 private:
  MediaBridge() = default;
  void serve();
  void answer(int fd);

  GtkShellApp* app_ = nullptr;
  const Builder::Scheme* scheme_ = nullptr;
  int listener_ = -1;
  std::string token_;
};

}  // namespace raz::shell::gtk
