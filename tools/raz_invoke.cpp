// raz-invoke: runs the real application assembly on the headless window
// shell and invokes one command as the interface of a window would.
//
//   raz-invoke [--window main|quick-search] [--bytes] COMMAND [JSON]
//
// JSON is the argument object (default {}); with --bytes its bytes go as a
// raw-bytes payload instead. Prints every interface event a window received
// as "event WINDOW NAME PAYLOAD", then "ok: JSON" or "error: MESSAGE", and
// exits 0 or 1. The application resolves its data directory as it always
// does (RAZ_DATA_DIR first).
#include <cstdio>
#include <cstring>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "protocol/json/document.h"
#include "shell/headless/headless.h"
#include "src/app_run.h"
#include "src/context/app_context.h"
#include "src/window_events.h"

namespace shell = raz::shell;

namespace {

int usage() {
  std::fprintf(stderr, "usage: raz-invoke [--window main|quick-search] [--bytes] COMMAND [JSON]\n");
  return 2;
}

// A rejection is a JSON string in this application; anything else is shown
// as the JSON it is.
std::string message_of(const std::string& json) {
  raz::protocol::json::Document doc;
  auto root = doc.parse(json);
  std::string_view text;
  if (root && root->get_string().get(text) == simdjson::SUCCESS) return std::string(text);
  return json;
}

// Waits until the loop has carried out what was handed to it so far, or has
// ended. (The sentinel owns its promise alone, so a loop that ends with it
// still queued breaks the promise instead of leaving the wait hanging.)
void settle(shell::headless::HeadlessApp& app) {
  for (int round = 0; round < 2; ++round) {
    auto done = std::make_shared<std::promise<void>>();
    auto future = done->get_future();
    if (!app.post([done = std::move(done)] { done->set_value(); })) return;
    try {
      future.get();
    } catch (const std::future_error&) {
      return;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::string window(raz::app::kMainWindow);
  bool bytes = false;
  std::vector<std::string> rest;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--window" && i + 1 < argc) {
      window = argv[++i];
    } else if (a == "--bytes") {
      bytes = true;
    } else if (a == "--help" || a == "-h") {
      return usage();
    } else {
      rest.push_back(a);
    }
  }
  if (rest.empty() || rest.size() > 2) return usage();
  std::string command = rest[0];
  std::string args = rest.size() == 2 ? rest[1] : "{}";

  auto builder = raz::app::assemble_application();
  const auto& table = raz::app::embedded_interface();
  auto context = raz::app::build_context_on_own_thread(table);
  if (!context) {
    std::fprintf(stderr, "%s\n", context.error().to_string().c_str());
    return raz::app::kStartFailureStatus;
  }
  raz::app::serve_interface(builder, table);
  auto built = shell::headless::build(std::move(builder), std::move(*context));
  if (!built) {
    std::fprintf(stderr, "%s: %s\n", std::string(raz::app::kCannotStart).c_str(), built.error().to_string().c_str());
    return raz::app::kStartFailureStatus;
  }
  auto& app = **built;
  app.start(raz::app::handle_run_event);

  shell::Payload payload =
      bytes ? shell::Payload::bytes(shell::Bytes(args.begin(), args.end())) : shell::Payload::json(args);
  shell::headless::InvokeResult result = app.invoke_and_wait(window, command, std::move(payload));
  settle(app);

  std::vector<std::string> labels;
  for (const auto& w : app.context().windows) labels.push_back(w.label);
  for (const auto& label : labels) {
    auto state = app.window_state(label);
    if (!state) continue;
    for (const auto& e : state->received) {
      std::printf("event %s %s %s\n", label.c_str(), e.event.c_str(), e.payload.c_str());
    }
  }
  if (result.resolved) {
    std::printf("ok: %s\n", result.json.c_str());
  } else {
    std::printf("error: %s\n", message_of(result.json).c_str());
  }
  std::fflush(stdout);
  // The command may have ended the loop already (quit_application).
  app.exit(0);
  app.wait();
  raz::app::end_process(result.resolved ? 0 : 1);
}
