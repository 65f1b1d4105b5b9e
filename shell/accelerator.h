// Keyboard accelerators of global shortcuts: "CommandOrControl+Shift+Space"
// and the like, parsed into a set of modifiers and one key.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace raz::shell {

// Modifier bits of an accelerator, as the keyboard of this platform has them.
enum Modifier : std::uint8_t {
  kAlt = 1,
  kControl = 2,
  kShift = 4,
  kSuper = 8,
};

// A parsed accelerator: the modifiers and the key's name in the W3C UI
// Events `code` vocabulary ("KeyA", "Digit1", "Space", "F5", "ArrowUp",
// "NumpadAdd", "AudioVolumeUp", ...). Two texts that parse to the same value
// name the same shortcut, whatever their wording.
struct Accelerator {
  std::uint8_t modifiers = 0;
  std::string key;

  friend bool operator==(const Accelerator&, const Accelerator&) = default;

  // "Control+Shift+Space": the canonical text, modifiers in a fixed order.
  std::string to_string() const;
  // The X keysym name of the key ("space", "a", "F5", "Up", "KP_Add").
  std::string keysym() const;
};

// Parses modifier names and exactly one key joined by "+". Each part is
// trimmed and matched without regard to case. Modifier names:
//   ALT, OPTION                      -> Alt
//   CTRL, CONTROL                    -> Control
//   SHIFT                            -> Shift
//   SUPER, CMD, COMMAND              -> Super (the logo key)
//   CMDORCTRL, CMDORCONTROL,
//   COMMANDORCTRL, COMMANDORCONTROL  -> Control (this platform's command key)
// The key is a single letter, digit or punctuation character, or a `code`
// name (a few common aliases are accepted too: "Esc", "Return", "Up", ...).
base::Result<Accelerator> parse_accelerator(std::string_view text);

}  // namespace raz::shell
