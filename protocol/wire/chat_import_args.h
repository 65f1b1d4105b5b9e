// Which chat application an import reads (`ChatSource`) and which page of
// its sessions to list (`ChatListQuery`). The interface's chat-import
// commands read the same forms.
#pragma once

#include <cstdint>
#include <string>

#include "protocol/codec.h"

namespace raz::protocol {

enum class ChatSource { claude, claude_desktop, codex, workbuddy };

// Every member has a default, so {} and [] are the first page, unfiltered.
struct ChatListQuery {
  uint64_t page = 0;
  std::string search;   // empty: no search
  std::string project;  // empty: every project
  friend bool operator==(const ChatListQuery&, const ChatListQuery&) = default;
};

template <>
struct EnumDef<ChatSource> {
  static constexpr std::array<Name<ChatSource>, 4> names{{
      {"claude", ChatSource::claude},
      {"claude_desktop", ChatSource::claude_desktop},
      {"codex", ChatSource::codex},
      {"workbuddy", ChatSource::workbuddy},
  }};
};

template <>
struct RecordDef<ChatListQuery> {
  static constexpr std::string_view expecting = "struct ChatListQuery";
  static constexpr auto fields = std::tuple{
      default_empty("page", &ChatListQuery::page).as<UsizeCodec>(),
      default_empty("search", &ChatListQuery::search),
      default_empty("project", &ChatListQuery::project),
  };
};

}  // namespace raz::protocol
