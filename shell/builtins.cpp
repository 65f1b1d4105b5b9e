// The shell's own plug-in commands that pages may call once granted:
// application information, window queries and window actions on the
// calling window (or the window named by "label"), events between pages,
// and the dialog plug-in's file and folder chooser.
#include <fmt/format.h>

#include <cstdlib>
#include <fstream>
#include <map>

#include "protocol/json/document.h"
#include "protocol/json/writer.h"
#include "shell/core.h"

namespace raz::shell::detail {
namespace {

namespace json = protocol::json;

using Args = json::Element;

// Gives nothing both when args is not an object and when the key is absent, so callers need no
// type check of their own. The returned element points into the parsed document and is valid only
// while that document lives.
std::optional<Args> member(Args args, std::string_view key) {
  if (!args.is_object()) return std::nullopt;
  Args v;
  if (args.at_key(key).get(v) != simdjson::SUCCESS) return std::nullopt;
  return v;
}

// Copies the text out of the document, so the result may outlive it. A member of another type
// counts as absent.
std::optional<std::string> string_member(Args args, std::string_view key) {
  auto v = member(args, key);
  std::string_view s;
  if (!v || v->get_string().get(s) != simdjson::SUCCESS) return std::nullopt;
  return std::string(s);
}

// True needs a real JSON true; a missing member, 1 or "true" all give false.
bool bool_member(Args args, std::string_view key) {
  auto v = member(args, key);
  bool b = false;
  return v && v->get_bool().get(b) == simdjson::SUCCESS && b;
}

void answer(Answer& a, Result<std::string> json_text) {
  if (json_text) {
    a.resolve(std::move(*json_text));
  } else {
    a.reject_message(json_text.error().to_string());
  }
}

std::string bool_json(bool b) { return b ? "true" : "false"; }

// Doubled braces are fmt's escape for one: 800 by 600 gives {"width":800,"height":600}.
std::string size_json(PhysicalSize s) { return fmt::format("{{\"width\":{},\"height\":{}}}", s.width, s.height); }
std::string position_json(PhysicalPosition p) { return fmt::format("{{\"x\":{},\"y\":{}}}", p.x, p.y); }

using WindowCommand = std::function<Result<std::string>(Window&)>;

// Wraps a Window getter so the table can hold getters of different result types under one
// signature. An error from the getter leaves through RAZ_TRY, so to_json sees only a value.
template <class T, class F>
WindowCommand query(Result<T> (Window::*get)(), F to_json) {
  return [get, to_json](Window& w) -> Result<std::string> {
    auto v = RAZ_TRY((w.*get)());
    return to_json(v);
  };
}

WindowCommand action(Result<void> (Window::*act)()) {
  return [act](Window& w) -> Result<std::string> {
    RAZ_TRY_VOID((w.*act)());
    // Answers are JSON text, so success without a value is the word null, not an empty string.
    return std::string("null");
  };
}

// std::less<> lets run_builtin look up a string_view without building a string.
const std::map<std::string, WindowCommand, std::less<>>& window_commands() {
  static const std::map<std::string, WindowCommand, std::less<>> table = {
      {"minimize", action(&Window::minimize)},
      {"close", action(&Window::close)},
      {"start_dragging", action(&Window::start_dragging)},
      {"toggle_maximize", action(&Window::toggle_maximize)},
      {"internal_toggle_maximize", action(&Window::toggle_maximize)},
      {"is_visible", query(&Window::is_visible, bool_json)},
      {"is_focused", query(&Window::is_focused, bool_json)},
      {"is_minimized", query(&Window::is_minimized, bool_json)},
      {"is_maximized", query(&Window::is_maximized, bool_json)},
      {"title", query(&Window::title, [](const std::string& t) { return json_string(t); })},
      {"scale_factor", query(&Window::scale_factor, [](double f) { return fmt::format("{}", f); })},
      {"outer_size", query(&Window::outer_size, size_json)},
      {"inner_size", query(&Window::inner_size, size_json)},
      {"outer_position", query(&Window::outer_position, position_json)},
      {"cursor_position",
       [](Window& w) -> Result<std::string> {
         auto c = RAZ_TRY(w.cursor_position());
         return fmt::format("{{\"x\":{},\"y\":{}}}", c.x, c.y);
       }},
  };
  return table;
}

// Reads all it needs from args before returning, because the parsed document belongs to
// run_builtin and ends with it; the callback captures no element for the same reason.
void run_dialog_open(App& app, Invocation& inv, Args args) {
  // Accepts the fields wrapped in "options" or standing directly in args.
  Args options = member(args, "options").value_or(args);
  FileDialog dialog;
  dialog.title = string_member(options, "title").value_or("");
  if (auto p = string_member(options, "defaultPath")) dialog.directory = *p;
  dialog.multiple = bool_member(options, "multiple");
  dialog.parent_window = inv.window;
  simdjson::dom::array filters;
  if (auto f = member(options, "filters"); f && f->get_array().get(filters) == simdjson::SUCCESS) {
    for (Args f : filters) {
      // A filter without a name or with no usable extensions is still added; extension entries
      // that are not strings are skipped.
      FileFilter filter;
      filter.name = string_member(f, "name").value_or("");
      simdjson::dom::array exts;
      if (auto e = member(f, "extensions"); e && e->get_array().get(exts) == simdjson::SUCCESS) {
        for (Args ext : exts) {
          std::string_view text;
          if (ext.get_string().get(text) == simdjson::SUCCESS) filter.extensions.emplace_back(text);
        }
      }
      dialog.filters.push_back(std::move(filter));
    }
  }
  // Taken before dialog is moved away at the end, for the callback to capture.
  bool multiple = dialog.multiple;
  FileDialogKind kind = bool_member(options, "directory") ? FileDialogKind::Folder : FileDialogKind::OpenFile;
  // inv.answer is moved from here on and must not be used again by the caller. Shared ownership
  // keeps the callback copyable and the answer alive for as long as the callback is.
  auto shared = std::make_shared<Answer>(std::move(inv.answer));
  auto chosen = [shared, multiple](std::vector<std::filesystem::path> paths) {
    if (paths.empty()) {
      shared->resolve("null");
      return;
    }
    json::Writer w;
    // For /a and /b the answer is ["/a","/b"] with multiple set and the bare string "/a" without
    // it.
    if (multiple) w.begin_array();
    for (const auto& p : paths) {
      w.string(p.string());
      if (!multiple) break;
    }
    if (multiple) w.end_array();
    shared->resolve(w.take());
  };
#ifdef RAZ_TEST_SEAMS
  // End-to-end tests answer the chooser of the real window from a file they
  // write before each click: one chosen path a line, none for a closed
  // chooser. What the page asked for is left beside it, in "<file>.asked".
  if (const char* answers = std::getenv("RAZ_TEST_OPEN_DIALOG_ANSWER"); answers && *answers) {
    std::ofstream(std::string(answers) + ".asked", std::ios::trunc) << json::to_compact(options);
    std::vector<std::filesystem::path> paths;
    std::ifstream in(answers);
    for (std::string line; std::getline(in, line);)
      if (!line.empty()) paths.emplace_back(line);
    // Goes through the same callback as the real chooser, so tests get answers of the same form.
    chosen(std::move(paths));
    return;
  }
#endif
  app.show_file_dialog(kind, std::move(dialog), std::move(chosen));
}

}  // namespace

// Returns true once the invocation has been dealt with, a rejection or a pending dialog included,
// and false with the answer untouched when no command here matches. The payload is parsed before
// the plug-in and command are matched, so malformed JSON is rejected even for an unknown command.
bool run_builtin(App& app, Invocation& inv) {
  std::string_view key = inv.command;
  // The command must begin with "plugin:", since the prefix is cut off unchecked.
  // "plugin:window|title" then splits at the bar into window and title.
  key.remove_prefix(std::string_view("plugin:").size());
  size_t bar = key.find('|');
  if (bar == std::string_view::npos) return false;
  std::string_view plugin = key.substr(0, bar);
  std::string_view command = key.substr(bar + 1);

  json::Document doc;
  std::string empty = "{}";
  // A payload that is not JSON counts as an empty object, so commands without arguments still run.
  const std::string& text = inv.payload.is_json() ? inv.payload.json_text() : empty;
  auto parsed = doc.parse(text);
  if (!parsed) {
    inv.answer.reject_message(parsed.error().to_string());
    return true;
  }
  Args args = *parsed;

  if (plugin == "app") {
    const Identity& id = app.context().identity;
    if (command == "name") return inv.answer.resolve(json_string(id.product_name)), true;
    if (command == "version") return inv.answer.resolve(json_string(id.version)), true;
    if (command == "identifier") return inv.answer.resolve(json_string(id.identifier)), true;
    return false;
  }
  if (plugin == "window") {
    auto& table = window_commands();
    auto it = table.find(command);
    if (it == table.end()) return false;
    std::string label = string_member(args, "label").value_or(inv.window);
    Window* w = app.window(label);
    if (!w) {
      inv.answer.reject_message(fmt::format("window not found: {}", label));
      return true;
    }
    answer(inv.answer, it->second(*w));
    return true;
  }
  if (plugin == "event" && (command == "emit" || command == "emit_to")) {
    auto event = string_member(args, "event");
    if (!event) {
      inv.answer.reject_message("missing field `event`");
      return true;
    }
    std::string payload = "null";
    if (auto p = member(args, "payload")) payload = json::to_compact(*p);
    Result<void> sent;
    if (command == "emit") {
      sent = app.emit(*event, payload);
    } else {
      // The target may be a plain string or an object with a label: "main" and {"label":"main"}
      // are the same.
      std::optional<std::string> target = string_member(args, "target");
      if (!target) {
        if (auto t = member(args, "target")) target = string_member(*t, "label");
      }
      if (!target) {
        inv.answer.reject_message("missing field `target`");
        return true;
      }
      sent = app.emit_to(*target, *event, payload);
    }
    if (sent) {
      inv.answer.resolve("null");
    } else {
      inv.answer.reject_message(sent.error().to_string());
    }
    return true;
  }
  if (plugin == "dialog" && command == "open") {
    run_dialog_open(app, inv, args);
    return true;
  }
  return false;
}

}  // namespace raz::shell::detail
