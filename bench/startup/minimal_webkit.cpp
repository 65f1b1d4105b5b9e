// The yardstick for the application's start-up and memory: the least
// WebKitGTK program that shows one 1280 x 850 window whose page comes from a
// private scheme, as the application's pages do. With "--windows 2" it also
// keeps a second, hidden 720 x 480 window with a page of its own, as the
// application keeps its quick-search window (same web context, one user
// content manager per window), so that the memory of the two programs
// compares like with like. Each request it serves is written
// to standard error as "asset PATH SECONDS" (monotonic clock), and the end
// of the page load as "loaded SECONDS"; the page's script adds an image
// once it runs, whose request marks the page as shown.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "shell/gtk/renderer.h"

namespace {

constexpr const char* kPage = R"(<!doctype html>
<html lang="zh-CN"><head><meta charset="utf-8"><title>minimal</title>
<link rel="stylesheet" href="/assets/page.css">
<script type="module" src="/assets/page.js"></script>
</head><body><div id="app"></div></body></html>
)";
constexpr const char* kScript = R"(const img = document.createElement('img');
img.src = location.pathname === '/quick.html' ? '/assets/quick.svg' : '/assets/mark.svg';
img.width = 28;
const h = document.createElement('h1');
h.textContent = '最小程序';
document.getElementById('app').append(img, h);
)";
constexpr const char* kStyle = "body { font: 15px sans-serif; background: #f6f4ee; margin: 24px; }\n";
constexpr const char* kMark =
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 8 8"><rect width="8" height="8" fill="#147a70"/></svg>)";

double now() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

void serve(WebKitURISchemeRequest* request, gpointer) {
  std::string path = webkit_uri_scheme_request_get_path(request);
  const char* body = kPage;
  const char* type = "text/html; charset=utf-8";
  if (path == "/assets/page.js") {
    body = kScript;
    type = "text/javascript; charset=utf-8";
  } else if (path == "/assets/page.css") {
    body = kStyle;
    type = "text/css; charset=utf-8";
  } else if (path == "/assets/mark.svg" || path == "/assets/quick.svg") {
    body = kMark;
    type = "image/svg+xml";
  }
  std::fprintf(stderr, "asset %s %.6f\n", path.c_str(), now());
  GBytes* bytes = g_bytes_new_static(body, std::strlen(body));
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(std::strlen(body)));
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", type);
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

void on_load(WebKitWebView*, WebKitLoadEvent event, gpointer) {
  if (event == WEBKIT_LOAD_FINISHED) std::fprintf(stderr, "loaded %.6f\n", now());
}

GtkWidget* window_with_page(WebKitWebContext* context, int width, int height, const char* uri) {
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), width, height);
  GtkWidget* view =
      GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
  g_object_unref(content);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load), nullptr);
  gtk_container_add(GTK_CONTAINER(window), view);
  gtk_widget_show(view);
  gtk_widget_realize(window);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), uri);
  return window;
}

}  // namespace

int main(int argc, char** argv) {
  // The same renderer choice as the application.
  raz::shell::gtk::choose_renderer();
  gtk_init(&argc, &argv);
  int windows = 1;
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], "--windows") == 0) windows = std::atoi(argv[i + 1]) >= 2 ? 2 : 1;
  WebKitWebContext* context = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(context, "raz", serve, nullptr, nullptr);
  webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context), "raz");
  GtkWidget* main_window = window_with_page(context, 1280, 850, "raz://localhost/index.html");
  g_signal_connect(main_window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show(main_window);
  // The second window stays hidden, its page loaded.
  if (windows == 2) window_with_page(context, 720, 480, "raz://localhost/quick.html");
  gtk_main();
  return 0;
}
