/*
 * Builds the application on the headless shell, passes test commands to its loop and waits for it
 * to catch up. The constructor starts the loop, the invoke calls block for their answer, and the
 * destructor stops the loop before the app is freed.
 */
#include "src/tests/harness.h"

#include <future>
#include <stdexcept>

#include "protocol/json/document.h"
#include "src/app_run.h"
#include "src/window_events.h"

namespace raz::app::testing {

Harness::Harness() {
  auto builder = assemble_application();
  const AssetTable& table = embedded_interface();
  auto context = build_context_on_own_thread(table);
  if (!context) throw std::runtime_error(context.error().to_string());
  serve_interface(builder, table);
  auto built = shell::headless::build(std::move(builder), std::move(*context));
  if (!built) throw std::runtime_error(built.error().to_string());
  app_ = std::move(*built);
  app_->start(handle_run_event);
}

Harness::~Harness() {
  // An exit with a code always goes ahead.
  app_->exit(0);
  app_->wait();
}

shell::headless::InvokeResult Harness::invoke(const std::string& command, const std::string& json,
                                              const std::string& window) {
  return app_->invoke_and_wait(window, command, shell::Payload::json(json));
}

shell::headless::InvokeResult Harness::invoke_bytes(const std::string& command, const std::string& bytes,
                                                    const std::string& window) {
  return app_->invoke_and_wait(window, command, shell::Payload::bytes(shell::Bytes(bytes.begin(), bytes.end())));
}

void Harness::settle() {
  // A handled task may post another behind the marker, so three rounds cover short chains of such
  // posts.
  for (int round = 0; round < 3; ++round) {
    auto done = std::make_shared<std::promise<void>>();
    auto future = done->get_future();
    // The task takes the last reference to the promise. If the loop drops the task unrun, the
    // promise breaks and get() throws instead of waiting forever.
    if (!app_->post([done = std::move(done)] { done->set_value(); })) return;
    try {
      future.get();
    } catch (const std::future_error&) {
      return;
    }
  }
}

std::string text_of(const std::string& json) {
  protocol::json::Document doc;
  auto root = doc.parse(json);
  std::string_view s;
  // The view points into the document's memory, so it is copied before doc goes away. Failed
  // parses and other kinds, such as 5, return the input unchanged.
  if (root && root->get_string().get(s) == simdjson::SUCCESS) return std::string(s);
  return json;
}

}  // namespace raz::app::testing
