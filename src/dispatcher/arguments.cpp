#include "src/dispatcher/arguments.h"

namespace raz::app::dispatch {
std::optional<protocol::json::Element> Call::member(std::string_view key) {
  if (!invocation_.payload.is_json()) return std::nullopt;
  if (!parser_) {
    parser_.emplace();
    auto parsed = parser_->doc().parse(invocation_.payload.json_text());
    // A payload that does not parse has no keys, like one that is no object.
    if (parsed) root_ = *parsed;
  }
  if (!root_ || !root_->is_object()) return std::nullopt;
  std::optional<protocol::json::Element> found;
  simdjson::dom::object object = root_->get_object().value_unsafe();
  for (auto m : object) {
    if (m.key == key) found = m.value;
  }
  return found;
}

}  // namespace raz::app::dispatch
