#include "src/media_preview/media_preview.h"

#include "src/runtime.h"

namespace raz::app {
namespace {

asio::awaitable<void> media_task(shell::App* app, shell::SchemeRequest request, shell::SchemeResponder responder) {
  serve_media_preview(*app, std::move(request), std::move(responder));
  co_return;
}

}  // namespace

void serve_media_preview(shell::App&, shell::SchemeRequest, shell::SchemeResponder responder) {
  // No preview can be open before the preview commands exist: every
  // address names an unknown preview.
  shell::SchemeResponse response;
  response.status = 404;
  response.headers.emplace_back("Content-Type", "text/plain; charset=utf-8");
  response.body = shell::Bytes{};
  responder.respond(std::move(response));
}

void handle_media_request(shell::App& app, shell::SchemeRequest request, shell::SchemeResponder responder) {
  runtime().spawn(media_task(&app, std::move(request), std::move(responder)));
}

}  // namespace raz::app
