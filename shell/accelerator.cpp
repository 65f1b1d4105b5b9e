/*
 * Turns shortcut text into a modifier mask plus one key, and turns that pair back into canonical
 * text or an X keysym name. parse_accelerator cuts the text at each plus sign and looks each part
 * up first among the modifier names, then in a key table built on first use. The parsed value
 * keeps the table's own code name and not the user's wording, which is what makes two spellings
 * compare equal. The same table later maps that code to its keysym, so a key added there serves
 * both directions.
 */
#include "shell/accelerator.h"

#include <fmt/format.h>

#include <array>
#include <cctype>
#include <optional>
#include <vector>

namespace raz::shell {
namespace {

// The casts matter: tolower is undefined for a negative char, which non-ASCII bytes can be.
bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

struct ModifierName {
  std::string_view name;
  std::uint8_t bit;
};

constexpr std::array<ModifierName, 12> kModifierNames{{
    {"ALT", kAlt},
    {"OPTION", kAlt},
    {"CTRL", kControl},
    {"CONTROL", kControl},
    {"SHIFT", kShift},
    {"SUPER", kSuper},
    {"CMD", kSuper},
    {"COMMAND", kSuper},
    {"CMDORCTRL", kControl},
    {"CMDORCONTROL", kControl},
    {"COMMANDORCTRL", kControl},
    {"COMMANDORCONTROL", kControl},
}};

// One key: its `code` name, its X keysym and the other names it answers to.
struct KeyName {
  std::string code;
  std::string keysym;
  std::vector<std::string> aliases;
};

// Built once and never changed afterwards, so the pointers find_key hands out stay valid. Codes
// and aliases must stay unique without regard to case, since find_key returns the first match.
const std::vector<KeyName>& key_table() {
  static const std::vector<KeyName> table = [] {
    std::vector<KeyName> t;
    for (char c = 'A'; c <= 'Z'; ++c) {
      std::string lower(1, static_cast<char>(c - 'A' + 'a'));
      t.push_back({std::string("Key") + c, lower, {lower}});
    }
    for (char c = '0'; c <= '9'; ++c) {
      std::string d(1, c);
      t.push_back({"Digit" + d, d, {d}});
      // A bare 5 means the digit row; the keypad key needs Num5 or Numpad5.
      t.push_back({"Numpad" + d, "KP_" + d, {"Num" + d}});
    }
    for (int i = 1; i <= 24; ++i) {
      std::string f = fmt::format("F{}", i);
      t.push_back({f, f, {}});
    }
    const std::vector<KeyName> named = {
        {"Space", "space", {" "}},
        {"Enter", "Return", {"Return"}},
        {"Tab", "Tab", {}},
        {"Escape", "Escape", {"Esc"}},
        {"Backspace", "BackSpace", {}},
        {"Delete", "Delete", {"Del"}},
        {"Insert", "Insert", {}},
        {"Home", "Home", {}},
        {"End", "End", {}},
        {"PageUp", "Page_Up", {}},
        {"PageDown", "Page_Down", {}},
        {"ArrowUp", "Up", {"Up"}},
        {"ArrowDown", "Down", {"Down"}},
        {"ArrowLeft", "Left", {"Left"}},
        {"ArrowRight", "Right", {"Right"}},
        {"Minus", "minus", {"-"}},
        {"Equal", "equal", {"="}},
        {"BracketLeft", "bracketleft", {"["}},
        {"BracketRight", "bracketright", {"]"}},
        {"Backslash", "backslash", {"\\"}},
        {"Semicolon", "semicolon", {";"}},
        {"Quote", "apostrophe", {"'"}},
        {"Backquote", "grave", {"`"}},
        {"Comma", "comma", {","}},
        {"Period", "period", {"."}},
        {"Slash", "slash", {"/"}},
        {"NumpadAdd", "KP_Add", {"NumAdd"}},
        {"NumpadSubtract", "KP_Subtract", {"NumSubtract"}},
        {"NumpadMultiply", "KP_Multiply", {"NumMultiply"}},
        {"NumpadDivide", "KP_Divide", {"NumDivide"}},
        {"NumpadDecimal", "KP_Decimal", {"NumDecimal"}},
        {"NumpadEnter", "KP_Enter", {}},
        {"NumpadEqual", "KP_Equal", {}},
        {"PrintScreen", "Print", {}},
        {"ScrollLock", "Scroll_Lock", {}},
        {"Pause", "Pause", {}},
        {"ContextMenu", "Menu", {}},
        {"AudioVolumeUp", "XF86AudioRaiseVolume", {"VolumeUp"}},
        {"AudioVolumeDown", "XF86AudioLowerVolume", {"VolumeDown"}},
        {"AudioVolumeMute", "XF86AudioMute", {"VolumeMute"}},
        {"MediaPlayPause", "XF86AudioPlay", {"MediaPlay"}},
        {"MediaStop", "XF86AudioStop", {}},
        {"MediaTrackNext", "XF86AudioNext", {"MediaNextTrack"}},
        {"MediaTrackPrevious", "XF86AudioPrev", {"MediaPrevTrack"}},
    };
    t.insert(t.end(), named.begin(), named.end());
    return t;
  }();
  return table;
}

const KeyName* find_key(std::string_view name) {
  for (const auto& k : key_table()) {
    if (iequals(k.code, name)) return &k;
    for (const auto& a : k.aliases) {
      if (iequals(a, name)) return &k;
    }
  }
  return nullptr;
}

std::optional<std::uint8_t> find_modifier(std::string_view name) {
  for (const auto& m : kModifierNames) {
    if (iequals(m.name, name)) return m.bit;
  }
  return std::nullopt;
}

}  // namespace

std::string Accelerator::to_string() const {
  std::string s;
  // The call order below fixes the canonical order; mask 6 with Space gives Control+Shift+Space.
  // These names are also in kModifierNames, so the text of a parsed value parses back to the same
  // value.
  auto add = [&](std::uint8_t bit, std::string_view name) {
    if (modifiers & bit) {
      s += name;
      s += '+';
    }
  };
  add(kSuper, "Super");
  add(kControl, "Control");
  add(kAlt, "Alt");
  add(kShift, "Shift");
  s += key;
  return s;
}

std::string Accelerator::keysym() const {
  // A key that is not in the table, possible when the struct is filled by hand, is returned as it
  // stands.
  if (const KeyName* k = find_key(key)) return k->keysym;
  return key;
}

base::Result<Accelerator> parse_accelerator(std::string_view text) {
  // Caught first, or blank text would be reported as having an empty part.
  if (trim(text).empty()) return base::fail("the shortcut is empty");
  Accelerator acc;
  bool have_key = false;
  size_t start = 0;
  // The bound includes the end of the text so that a trailing plus yields one more, empty part:
  // for "A+" start becomes 2, equal to the size, and the text is refused. A strict bound would
  // accept it as plain A.
  while (start <= text.size()) {
    size_t plus = text.find('+', start);
    std::string_view raw = text.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start);
    std::string_view part = trim(raw);
    if (part.empty()) return base::fail(fmt::format("the shortcut \"{}\" has an empty part", text));
    if (auto bit = find_modifier(part)) {
      // Combining by OR makes a repeated modifier harmless: Ctrl+Control+A equals Ctrl+A.
      acc.modifiers |= *bit;
    } else if (const KeyName* k = find_key(part)) {
      // Refuses even the same key twice, as in A+A.
      if (have_key) return base::fail(fmt::format("the shortcut \"{}\" names more than one key", text));
      acc.key = k->code;
      have_key = true;
    } else {
      return base::fail(fmt::format("unknown key \"{}\" in the shortcut \"{}\"", part, text));
    }
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
  if (!have_key) return base::fail(fmt::format("the shortcut \"{}\" names no key", text));
  return acc;
}

}  // namespace raz::shell
