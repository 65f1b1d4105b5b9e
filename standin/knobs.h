// Test knobs of the stand-in service. They come only from environment
// variables whose names start with RAZ_STANDIN_, read once at start-up;
// without them the service behaves plainly. See README.md.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace raz::standin {

struct Knobs {
  std::string log_file;                        // RAZ_STANDIN_LOG
  uint64_t delay_ms = 0;                       // RAZ_STANDIN_DELAY_MS
  std::string delay_operation;                 // RAZ_STANDIN_DELAY_OPERATION (only it is delayed)
  std::string fail_operation;                  // RAZ_STANDIN_FAIL_OPERATION
  std::string fail_text = "stand-in failure";  // RAZ_STANDIN_FAIL_TEXT
  std::string drop_operation;                  // RAZ_STANDIN_DROP_OPERATION
  std::string bad_frame_operation;             // RAZ_STANDIN_BAD_FRAME_OPERATION
  std::optional<std::string> version;          // RAZ_STANDIN_VERSION ("" = no version)
  std::optional<uint32_t> protocol_version;    // RAZ_STANDIN_PROTOCOL_VERSION
  std::optional<std::string> build_id;         // RAZ_STANDIN_BUILD_ID
  std::optional<std::string> channel;          // RAZ_STANDIN_CHANNEL
  uint64_t handshake_ms = 10000;               // RAZ_STANDIN_HANDSHAKE_MS
  std::string tool_approval;                   // RAZ_STANDIN_TOOL_APPROVAL
  int kill_in_save = 0;                        // RAZ_STANDIN_KILL_IN_SAVE (a step of a settings save)
  std::string hold_operation;                  // RAZ_STANDIN_HOLD_OPERATION (held where it is answered)
  std::string hold_file;                       // RAZ_STANDIN_HOLD_FILE (its appearance ends the hold)
  std::vector<std::string> unit_reply;         // RAZ_STANDIN_UNIT_REPLY (names, ',' between them)
  std::vector<std::string> api_reply;          // RAZ_STANDIN_API_REPLY (names, ',' between them)

  // A success of `name` is answered with `unit` in place of its own result.
  bool answers_unit(std::string_view name) const;
  // A success of `name` is answered with `api` holding its own result's payload.
  bool answers_api(std::string_view name) const;
  uint64_t migrate_pause_ms = 0;  // RAZ_STANDIN_MIGRATE_PAUSE_MS (after each entry copied)
};

Knobs read_knobs();

}  // namespace raz::standin
