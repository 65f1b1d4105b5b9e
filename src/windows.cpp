/*
 * Brings the main window forward and sends interface events from native code. Emission is best
 * effort: both emit functions return nothing and pass the outcome to one reporter, so a failed
 * send never reaches the caller.
 */
#include "src/windows.h"

#include <cstdio>

#include "protocol/wire/events.h"
#include "src/context/app_context.h"

namespace raz::app {
namespace {

void report_emit_failure(std::string_view event, const base::Result<void>& sent) {
  if (sent) return;
  std::string error = sent.error().to_string();
  // The name is a view that need not end in a zero byte, so its length goes along as the
  // precision.
  std::fprintf(stderr, "%.*s: %s\n", static_cast<int>(event.size()), event.data(), error.c_str());
}

}  // namespace

base::Result<void> show_main_window(shell::App& app) {
  shell::Window* main = app.window(kMainWindow);
  if (!main) return base::fail("主窗口不存在");
  RAZ_TRY_VOID(main->show());
  RAZ_TRY_VOID(main->unminimize());
  RAZ_TRY_VOID(main->focus());
  return {};
}

void emit_all(shell::App& app, std::string_view event, std::string_view json_payload) {
  report_emit_failure(event, app.emit(event, json_payload));
}

void emit_one(shell::App& app, std::string_view label, std::string_view event, std::string_view json_payload) {
  report_emit_failure(event, app.emit_to(label, event, json_payload));
}

// Under the name the service's own errors are forwarded with.
void report_app_error(shell::App& app, std::string_view text) {
  emit_all(app, protocol::event_name_of<protocol::event::AppError>, shell::json_string(text));
}

}  // namespace raz::app
