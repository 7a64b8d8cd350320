// Simulated layouts, hot-key registrar and key equivalents.

#include "platform/sim/sim_keyboard.h"

#include "host/value.h"

#include <algorithm>

namespace lumetto::platform::sim {

namespace {

// What each key types alone on a US keyboard, by virtual key code; 0 types nothing.
// Control keys type their control characters, function keys the function-key unit.
// clang-format off
constexpr char16_t kUS[129] = {
    u'a', u's', u'd', u'f', u'h', u'g', u'z', u'x', u'c', u'v', 0,    u'b', u'q', u'w', u'e', u'r',    // 0
    u'y', u't', u'1', u'2', u'3', u'4', u'6', u'5', u'=', u'9', u'7', u'-', u'8', u'0', u']', u'o',  // 16
    u'u', u'[', u'i', u'p', u'\r', u'l', u'j', u'\'', u'k', u';', u'\\', u',', u'/', u'n', u'm', u'.',  // 32
    u'\t', u' ', u'`', 0x08, 0,   0x1B, 0,    0,    0,    0,    0,    0,    0,    0,    0,    0,     // 48
    0x10, u'.', 0,    u'*', 0,    u'+', 0,    0x1B, 0,    0,    0,    u'/', 0x03, 0,    u'-', 0x10,  // 64
    0x10, u'=', u'0', u'1', u'2', u'3', u'4', u'5', u'6', u'7', 0x10, u'8', u'9', 0,    0,    0,     // 80
    0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0,    0x10, 0,    0x10, 0x10, 0x10, 0,    0x10, 0,    0x10,  // 96
    0,    0x10, 0x05, 0x01, 0x0B, 0x7F, 0x10, 0x04, 0x10, 0x0C, 0x10, 0x1C, 0x1D, 0x1F, 0x1E, 0,    // 112
    0,                                                                                              // 128
};
// clang-format on

struct Difference {
  std::uint16_t code;
  char16_t unit;  // 0: types nothing (a dead key, or no key)
};

// The Japanese keyboard names its punctuation keys by what they type.
constexpr Difference kJIS[] = {
    {24, u'^'}, {30, u'['}, {33, u'@'}, {39, u':'}, {42, u']'}, {50, 0},
    {93, u'¥'}, {94, u'_'}, {95, u','}, {102, 0},   {104, 0},
};

// German: y and z swapped, umlauts, and two dead keys (circumflex and acute).
constexpr Difference kGerman[] = {
    {6, u'y'},  {16, u'z'}, {10, 0 /* ^ dead */}, {24, 0 /* ´ dead */}, {27, u'ß'}, {30, u'+'},
    {33, u'ü'}, {41, u'ö'}, {39, u'ä'},           {42, u'#'},           {44, u'-'}, {50, u'<'},
};

// Keys whose event characters are not what the layout types.
struct Special {
  std::uint16_t code;
  char16_t unit;
};
constexpr Special kSpecial[] = {
    {122, 0xF704}, {120, 0xF705}, {99, 0xF706},  {118, 0xF707}, {96, 0xF708},  {97, 0xF709},
    {98, 0xF70A},  {100, 0xF70B}, {101, 0xF70C}, {109, 0xF70D}, {103, 0xF70E}, {111, 0xF70F},
    {105, 0xF710}, {107, 0xF711}, {113, 0xF712}, {106, 0xF713}, {64, 0xF714},  {79, 0xF715},
    {80, 0xF716},  {126, 0xF700}, {125, 0xF701}, {123, 0xF702}, {124, 0xF703}, {115, 0xF729},
    {119, 0xF72B}, {116, 0xF72C}, {121, 0xF72D}, {114, 0xF746}, {117, 0xF728}, {51, 0x7F},
};

std::string utf8(char16_t u) {
  return host::utf8Character(u);
}

std::string lowerAscii(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return s;
}

}  // namespace

// The US table gives the starting value and the current layout's differences then overwrite it.
// Code 16 gives y on the US layout, z on the German one.
std::optional<char16_t> SimKeyboardLayout::translateKeyCode(std::uint16_t code) const {
  // kUS has 129 entries, so 128 is the last valid index and a larger code would read past the
  // array.
  if (code > 128) return std::nullopt;
  char16_t unit = kUS[code];
  auto apply = [&](const auto& table) {
    for (const auto& d : table)
      if (d.code == code) unit = d.unit;
  };
  if (layout_ == Layout::JIS) apply(kJIS);
  if (layout_ == Layout::German) apply(kGerman);
  // The zero test comes after the overrides because a layout can also take a character away. Code
  // 24 is = on the US layout, but the German table sets it to 0, so the dead key answers nothing.
  if (unit == 0) return std::nullopt;
  return unit;
}

// Names must match exactly, in lower case. An unknown name returns false and leaves the current
// layout in place.
bool SimKeyboardLayout::setLayout(const std::string& name) {
  if (name == "us")
    layout_ = Layout::US;
  else if (name == "jis")
    layout_ = Layout::JIS;
  else if (name == "german")
    layout_ = Layout::German;
  else
    return false;
  return true;
}

std::string SimKeyboardLayout::layoutName() const {
  switch (layout_) {
    case Layout::US:
      return "us";
    case Layout::JIS:
      return "jis";
    case Layout::German:
      return "german";
  }
  // Reached only if layout_ holds a value outside the enumeration; it gives every path a return
  // value.
  return "us";
}

// The special table is searched before the layout, so these keys give the same character in every
// layout. Key 123 yields 0xF702 here although kUS holds 0x1C for it, and key 51 yields 0x7F
// instead of 0x08. A key that types nothing gives an empty string, which match() treats as no
// match.
std::string charactersIgnoringModifiers(const SimKeyboardLayout& layout, std::uint16_t keyCode) {
  for (const auto& s : kSpecial)
    if (s.code == keyCode) return utf8(s.unit);
  auto unit = layout.translateKeyCode(keyCode);
  return unit ? utf8(*unit) : std::string();
}

// An id can be registered once until it is unregistered. The same combination under a second id is
// accepted, but press() then reaches only the older one.
bool SimHotKeyRegistrar::registerEventHotKey(HotKeyId id, std::uint32_t keyCode,
                                             std::uint32_t modifiers) {
  // Refusal is checked only here and on the exact pair of key code and modifiers, so a later
  // refuse() does not withdraw a registration already made.
  if (keyCode > 0xFFFF || refused_.count({keyCode, modifiers})) return false;
  for (const auto& r : registered_)
    if (r.id == id) return false;
  // Appending keeps the registrations in age order, which press() relies on to pick the older of
  // two equal combinations.
  registered_.push_back({id, keyCode, modifiers});
  return true;
}

void SimHotKeyRegistrar::unregisterEventHotKey(HotKeyId id) {
  std::erase_if(registered_, [id](const Registration& r) { return r.id == id; });
}

// Modifiers are compared for equality, so one extra modifier held prevents a match. A matching
// registration answers true even when no handler is set.
bool SimHotKeyRegistrar::press(std::uint32_t keyCode, std::uint32_t modifiers) {
  for (const auto& r : registered_) {
    if (r.keyCode != keyCode || r.modifiers != modifiers) continue;
    HotKeyId id = r.id;  // the handler may change the registrations
    if (pressed_) pressed_(id);
    // Return at once: the handler may have changed registered_, which would leave the loop's
    // reference and iterator dangling.
    return true;
  }
  return false;
}

// List and handler are replaced together, because the index handed to the handler has a meaning
// only for the list it came with.
void SimKeyEquivalents::setKeyEquivalents(std::vector<KeyEquivalent> list,
                                          std::function<void(std::size_t index)> typed) {
  list_ = std::move(list);
  typed_ = std::move(typed);
}

// The first entry that fits wins, so list order decides between duplicates.
std::optional<std::size_t> SimKeyEquivalents::match(const std::string& characters,
                                                    std::uint64_t modifierFlags) const {
  constexpr std::uint64_t kShift = 0x20000;
  // Only these four bits take part in the comparison. Other bits, in the typed flags or in an
  // entry's mask, are ignored.
  constexpr std::uint64_t kRelevant = 0x100000 | kShift | 0x80000 | 0x40000;
  auto key = [](std::string s) {
    // Both the typed characters and the entry's character pass through this, so return and newline
    // match in either direction.
    if (s == "\r") s = "\n";
    return lowerAscii(std::move(s));
  };
  const std::string typed = key(characters);
  // Without this check, a key that types nothing would match an entry whose character is empty.
  if (typed.empty()) return std::nullopt;
  for (std::size_t i = 0; i < list_.size(); ++i) {
    const KeyEquivalent& k = list_[i];
    std::uint64_t mask = k.modifierMask & kRelevant;
    // An upper-case entry implies shift. "S" with mask 0x100000 needs flags 0x120000, and plain
    // 0x100000 does not match it. The case of the typed text adds nothing: "S" typed with 0x100000
    // still matches an entry "s" with that mask.
    if (k.character.size() == 1 && k.character[0] >= 'A' && k.character[0] <= 'Z') mask |= kShift;
    if (key(k.character) == typed && mask == (modifierFlags & kRelevant)) return i;
  }
  return std::nullopt;
}

bool SimKeyEquivalents::type(const std::string& characters, std::uint64_t modifierFlags) {
  auto index = match(characters, modifierFlags);
  if (!index) return false;
  // The handler may replace the list, and with it this function: call a copy.
  auto typed = typed_;
  if (typed) typed(*index);
  // The key counts as taken once an entry matched, even if no handler is set.
  return true;
}

// Each modifier is translated bit by bit, since the two sets have their own constants; bits other
// than these four are dropped.
std::uint64_t modifierFlagsOfHotKeyModifiers(std::uint32_t m) {
  std::uint64_t flags = 0;
  if (m & hotkey_modifier::kCommand) flags |= modifier::kCommand;
  if (m & hotkey_modifier::kShift) flags |= modifier::kShift;
  if (m & hotkey_modifier::kOption) flags |= modifier::kAlternate;
  if (m & hotkey_modifier::kControl) flags |= modifier::kControl;
  return flags;
}

namespace {

// Holds modifier flags for the length of one key press.
class HeldFlags {
 public:
  // The flags are saved in the initializer list, before the body adds the new ones. Flags already
  // held stay on, and the destructor puts back the whole saved value, which also undoes changes
  // made to the flags during the press.
  HeldFlags(SimInput& input, std::uint64_t flags) : input_(input), saved_(input.flags) {
    input_.flags |= flags;
  }
  ~HeldFlags() { input_.flags = saved_; }
  // A copy would restore the flags a second time, possibly over newer ones.
  HeldFlags(const HeldFlags&) = delete;
  HeldFlags& operator=(const HeldFlags&) = delete;

 private:
  SimInput& input_;
  std::uint64_t saved_;
};

}  // namespace

// The converted flags go only to the input state. The registrar gets the hot-key modifiers
// unchanged, because it compares them with those given at registration.
bool pressHotKey(SimHotKeyRegistrar& registrar, SimInput& input, std::uint32_t keyCode,
                 std::uint32_t hotKeyModifiers) {
  // This must be a named local: it keeps the flags set until press(), and the handler it calls,
  // have returned.
  HeldFlags held(input, modifierFlagsOfHotKeyModifiers(hotKeyModifiers));
  return registrar.press(keyCode, hotKeyModifiers);
}

bool typeInApplet(SimKeyEquivalents& equivalents, const SimKeyboardLayout& layout, SimInput& input,
                  bool active, std::uint16_t keyCode, std::uint64_t modifierFlags) {
  // An inactive applet leaves the input flags untouched as well.
  if (!active) return false;  // the key goes to the application in front
  HeldFlags held(input, modifierFlags);
  // The key code becomes text through the current layout, so one physical key can trigger
  // different equivalents after a layout change.
  return equivalents.type(charactersIgnoringModifiers(layout, keyCode), modifierFlags);
}

}  // namespace lumetto::platform::sim
