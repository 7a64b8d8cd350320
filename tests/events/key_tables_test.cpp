// Key names, characters and key codes in both directions, menu key equivalents, and the
// held modifiers, on the simulated layouts.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "events/key_tables.h"
#include "events/modifier_keys.h"
#include "platform/sim/sim_input.h"
#include "platform/sim/sim_keyboard.h"

namespace lumetto {
namespace {

using events::KeyTables;
using events::kNoKeyCode;
using platform::sim::SimKeyboardLayout;
using Layout = SimKeyboardLayout::Layout;

// One lookup from text to key code on a given layout. kNoKeyCode as the code means that the text
// must find no key.
struct CodeCase {
  Layout layout;
  const char* text;
  std::uint16_t code;
};

// Looks up names and characters in a fixed precedence: key names first, then the punctuation
// names, then what the layout types. The German "-" shows the order: it gives 27, although key 27
// types "ß" on that layout.
TEST(KeyTables, TextToKeyCode) {
  // On the US layout "1" is typed by both key 18 and key 83, and the higher code, 83, is the
  // answer. "A" finds nothing because it needs shift, whereas the name "TAB" matches in any letter
  // case.
  const CodeCase cases[] = {
      // Key names in any letter case; the menu-only name "escape" is no key here.
      {Layout::US, "tab", 48},
      {Layout::US, "TAB", 48},
      {Layout::US, "Tab", 48},
      {Layout::US, "keypad enter", 76},
      {Layout::US, "PageUp", 116},
      {Layout::US, "F5", 96},
      {Layout::US, "f19", 80},
      {Layout::US, "escape", kNoKeyCode},
      {Layout::US, "f20", kNoKeyCode},
      // The punctuation names win over whatever the layout types.
      {Layout::US, ".", 47},
      {Layout::US, ",", 43},
      {Layout::German, "-", 27},
      {Layout::US, "\u00A5", 93},
      {Layout::US, "\\", 93},
      {Layout::German, "^", 24},
      // Characters exactly as typed without modifiers; the highest code wins.
      {Layout::US, "a", 0},
      {Layout::US, "A", kNoKeyCode},
      {Layout::US, "1", 83},
      {Layout::US, "=", 81},
      {Layout::US, "", kNoKeyCode},
      {Layout::US, "\u00DF", kNoKeyCode},
      {Layout::German, "\u00DF", 27},
      {Layout::German, "\u00FC", 33},
      {Layout::German, "y", 6},
      {Layout::German, "z", 16},
      {Layout::German, "\u00B4", kNoKeyCode},  // a dead key types nothing
      {Layout::JIS, "a", 0},
      {Layout::JIS, "@", 33},
      {Layout::JIS, "'", kNoKeyCode},
  };
  for (const auto& c : cases) {
    SimKeyboardLayout layout;
    layout.setLayout(c.layout);
    // The tables are made anew for each case and first used after setLayout, since they hold on to
    // the layout of their first use.
    KeyTables tables(layout);
    EXPECT_EQ(tables.NSStringToKeyCode(c.text), c.code) << c.text << " on " << layout.layoutName();
  }
}

// One lookup in the other direction, from key code to the text typed without modifiers.
struct CharCase {
  Layout layout;
  std::uint16_t code;
  const char* text;  // null: the key types nothing
};

// This direction does not simply invert the other: 18 and 83 both give "1", while "1" gives 83
// alone. Codes without text, including 0xFFFF, the largest the type can hold, must give an empty
// optional and not an empty string.
TEST(KeyTables, KeyCodeToText) {
  const CharCase cases[] = {
      {Layout::US, 0, "a"},        {Layout::US, 18, "1"},         {Layout::US, 83, "1"},
      {Layout::US, 55, nullptr},   {Layout::US, 129, nullptr},    {Layout::US, 0xFFFF, nullptr},
      {Layout::German, 6, "y"},    {Layout::German, 10, nullptr}, {Layout::German, 33, "\u00FC"},
      {Layout::JIS, 93, "\u00A5"}, {Layout::JIS, 24, "^"},
  };
  for (const auto& c : cases) {
    SimKeyboardLayout layout;
    layout.setLayout(c.layout);
    KeyTables tables(layout);
    auto text = tables.keyCodeToNSString(c.code);
    if (c.text)
      EXPECT_EQ(text, std::optional<std::string>(c.text)) << c.code;
    else
      EXPECT_EQ(text, std::nullopt) << c.code;
  }
}

// Names become the single character a menu item expects. The function keys run in sequence from F1
// at U+F704, so F5 is U+F708 and F18 is U+F715. F19 has no equivalent and comes back unchanged, as
// do plain characters and the empty string.
TEST(KeyTables, MenuKeyEquivalents) {
  SimKeyboardLayout layout;
  KeyTables tables(layout);
  const std::pair<const char*, const char*> cases[] = {
      {"F5", "\uF708"},    {"f1", "\uF704"},   {"f18", "\uF715"}, {"f19", "f19"},
      {"escape", "\x1B"},  {"Esc", "\x1B"},    {"return", "\n"},  {"enter", "\x03"},
      {"backspace", "\b"}, {"delete", "\x7F"}, {"up", "\uF700"},  {"PageDown", "\uF72D"},
      {"help", "\uF746"},  {"x", "x"},         {"A", "A"},        {"", ""},
  };
  for (const auto& [name, equivalent] : cases)
    EXPECT_EQ(tables.keyNameToNSStringForMenuItem(name), equivalent) << name;
  // Pins the number of key names, so adding or losing one in the table shows up here even if no
  // case above names it.
  EXPECT_EQ(tables.keyNameToKeyCodeDic().size(), 47u);
}

// The layout is read once, at the first lookup, and later switches are not followed. Code that
// needs a new layout has to make new tables.
TEST(KeyTables, TheLayoutTablesKeepTheLayoutOfTheirFirstUse) {
  SimKeyboardLayout layout;
  KeyTables tables(layout);
  EXPECT_EQ(tables.NSStringToKeyCode("y"), 16);
  layout.setLayout(Layout::German);
  EXPECT_EQ(tables.NSStringToKeyCode("y"), 16);
  EXPECT_EQ(tables.NSStringToKeyCode("\u00FC"), kNoKeyCode);
  // The direction from code to text had not been used before the switch, yet it answers from the
  // US layout too: key 6 is "z" there and "y" on the German one.
  EXPECT_EQ(tables.keyCodeToNSString(6), std::optional<std::string>("z"));
}

// One state of the input devices and the names expected for it: modifier flags, codes of held keys
// and numbers of held mouse buttons.
struct ModsCase {
  std::uint64_t flags;
  std::vector<std::uint16_t> keys;
  std::vector<int> buttons;
  std::vector<std::string> names;
};

// The order of the names is set by the function, not by the order in which keys or buttons are
// reported, so scripts can compare lists directly.
TEST(ModifierKeys, NamesInTheFixedOrder) {
  namespace m = platform::modifier;
  // Keys 104 and 102 are given in that order but come out as "eisuu", "kana"; key 0 is held as
  // well and adds no name. Buttons count from zero, so 3 gives "mouseButton4" and 7 gives
  // "mouseButton8".
  const ModsCase cases[] = {
      {0, {}, {}, {}},
      {m::kShift | m::kCommand, {}, {}, {"command", "shift"}},
      {m::kAlphaShift | m::kSecondaryFn | m::kAlternate | m::kShift | m::kCommand | m::kControl,
       {},
       {},
       {"control", "command", "shift", "option", "fn", "caps"}},
      {0, {104, 102, 0}, {}, {"eisuu", "kana"}},
      {0,
       {},
       {7, 3, 2, 1, 0},
       {"mouseButtonLeft", "mouseButtonRight", "mouseButtonCenter", "mouseButton4",
        "mouseButton8"}},
      {m::kControl, {102}, {1}, {"control", "eisuu", "mouseButtonRight"}},
  };
  for (const auto& c : cases) {
    platform::sim::SimInput input;
    input.flags = c.flags;
    input.keysDown = c.keys;
    input.buttonsDown = c.buttons;
    host::List expected(c.names.begin(), c.names.end());
    EXPECT_EQ(events::getModsArray(input), expected) << c.flags;
  }
}

}  // namespace
}  // namespace lumetto
