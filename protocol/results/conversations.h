// Stored conversations: titled lists of questions with their answers,
// and the images, reasoning, evidence and tool calls of each answer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "protocol/codec.h"
#include "protocol/results/answer_context.h"
#include "protocol/results/evidence.h"

namespace raz::protocol {

// A width or height of 0 is also the default, so it cannot be told apart from a size that was
// never set.
struct ChatImage {
  std::string id;
  std::string name;
  uint32_t width = 0;
  uint32_t height = 0;
  std::string path;
};

// One question with its answer. Members that hold nothing are left out
// when written, so a message object has between 11 and 17 members.
struct Message {
  bool help = false;
  // Optional, so a message without a known creation time has none instead of a misleading 0.
  std::optional<int64_t> created_at;
  std::string question;
  std::string answer;
  std::vector<ChatImage> images;
  std::string reasoning;
  // Held beside the reasoning string under its own key. Each of the two is left out on its own
  // when empty, so a written message can have either, both or neither.
  std::vector<ReasoningBlock> reasoning_blocks;
  std::vector<Candidate> evidence;
  std::string model;
  std::vector<std::string> scope;
  std::vector<std::string> references;
  std::string status;
  std::optional<std::string> error;
  std::string retrieval_question;
  std::vector<ToolCallRecord> tool_calls;
  std::optional<AnswerContext> context;
  std::optional<std::string> note_path;
};

struct Conversation {
  std::string id;
  std::string title;
  // A message is addressed by its position in this list.
  std::vector<Message> messages;
  // Not optional like Message::created_at, so a value never set shows as 0.
  int64_t updated = 0;
  // Only a mark: setting it leaves the title and messages in the record, so code that lists
  // conversations has to test it.
  bool deleted = false;
};

template <>
struct RecordDef<ChatImage> {
  static constexpr std::string_view expecting = "struct ChatImage";
  static constexpr auto fields = std::tuple{
      required("id", &ChatImage::id),
      required("name", &ChatImage::name),
      default_empty("width", &ChatImage::width),
      default_empty("height", &ChatImage::height),
      required("path", &ChatImage::path),
  };
};

template <>
struct RecordDef<Message> {
  static constexpr std::string_view expecting = "struct Message";
  // Six entries have an omission rule: help, created_at, images, reasoning, reasoning_blocks and
  // note_path. That gives 17 - 6 = 11 members for the smallest object. error, tool_calls and
  // context have none, so they are written even when unset or empty. Adding an entry or changing a
  // rule moves the range given at the struct.
  static constexpr auto fields = std::tuple{
      default_empty("help", &Message::help).only_if_true(),
      default_none("created_at", &Message::created_at).omit_if_unset(),
      required("question", &Message::question),
      required("answer", &Message::answer),
      default_empty("images", &Message::images).omit_if_empty(),
      default_empty("reasoning", &Message::reasoning).omit_if_empty(),
      default_empty("reasoning_blocks", &Message::reasoning_blocks).omit_if_empty(),
      required("evidence", &Message::evidence),
      required("model", &Message::model),
      required("scope", &Message::scope),
      required("references", &Message::references),
      required("status", &Message::status),
      optional("error", &Message::error),
      required("retrieval_question", &Message::retrieval_question),
      default_empty("tool_calls", &Message::tool_calls),
      default_none("context", &Message::context),
      default_none("note_path", &Message::note_path).omit_if_unset(),
  };
};

// Conversation nests Message, which nests ChatImage, so the three definitions stand innermost
// first.
template <>
struct RecordDef<Conversation> {
  static constexpr std::string_view expecting = "struct Conversation";
  static constexpr auto fields = std::tuple{
      required("id", &Conversation::id),
      required("title", &Conversation::title),
      required("messages", &Conversation::messages),
      required("updated", &Conversation::updated),
      required("deleted", &Conversation::deleted),
  };
};

}  // namespace raz::protocol
