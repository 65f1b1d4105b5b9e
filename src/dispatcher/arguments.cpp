#include "src/dispatcher/arguments.h"

namespace raz::app::dispatch {
namespace {

thread_local std::unique_ptr<protocol::json::Document> t_parser;

}  // namespace

Call::~Call() {
  // Buffers grown for one large payload are not kept for the thread's life.
  if (parser_ && !t_parser && parser_->capacity() <= (8u << 20)) t_parser = std::move(parser_);
}

std::optional<protocol::json::Element> Call::member(std::string_view key) {
  if (!invocation_.payload.is_json()) return std::nullopt;
  if (!parser_) {
    parser_ = t_parser ? std::move(t_parser) : std::make_unique<protocol::json::Document>();
    auto parsed = parser_->parse(invocation_.payload.json_text());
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
