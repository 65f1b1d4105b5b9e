// The media previews: the managed state of the open previews and the
// handler of the private scheme "raz-media" that streams them to the pages.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "shell/shell.h"

namespace raz::app {

inline constexpr std::string_view kMediaScheme = "raz-media";

// One open preview (it may hold an open file); defined with the preview
// commands. Removing an entry releases it and closes its file.
class OpenPreview;

struct Previews {
  std::mutex mutex;
  std::map<std::string, std::shared_ptr<OpenPreview>> entries;
};

// Answers one request to "raz-media" through its responder.
void serve_media_preview(shell::App& app, shell::SchemeRequest request, shell::SchemeResponder responder);

// The scheme's handler: starts `serve_media_preview` as a task of its own
// on the asynchronous runtime and returns at once.
void handle_media_request(shell::App& app, shell::SchemeRequest request, shell::SchemeResponder responder);

}  // namespace raz::app
