// Virtual key codes and the X server's key codes (evdev + 8), both ways.

#include <gtest/gtest.h>

#include <optional>

#include "platform/linux/vkey_table.h"

namespace lumetto::platform::linux_desktop {
namespace {

// Every row is tried in both directions and against the evdev code, so a wrong number in either
// lookup fails with the key's name.
TEST(VirtualKeyTable, KeysThatMatterReachTheirXKeyCodes) {
  // X key codes as the evdev keymap names them (<AC01> is 38 ...).
  struct Case {
    const char* what;
    // Zero is a real key here ("a"), so a lookup cannot use it to mean "no key"; that is why the
    // results are optionals.
    std::uint16_t virtualKey;
    unsigned x11;
  } cases[] = {
      {"a", 0, 38},
      {"s", 1, 39},
      {"z", 6, 52},
      {"q", 12, 24},
      {"y", 16, 29},
      {"m", 46, 58},
      {"1", 18, 10},
      {"5", 23, 14},
      {"6", 22, 15},
      {"0", 29, 19},
      {"minus", 27, 20},
      {"equal", 24, 21},
      {"grave, left of 1", 50, 49},
      {"section, beside left shift", 10, 94},
      {"return", 36, 36},
      {"tab", 48, 23},
      {"space", 49, 65},
      {"delete (backspace)", 51, 22},
      {"forward delete", 117, 119},
      {"escape", 53, 9},
      {"left", 123, 113},
      {"right", 124, 114},
      {"down", 125, 116},
      {"up", 126, 111},
      {"home", 115, 110},
      {"end", 119, 115},
      {"page up", 116, 112},
      {"page down", 121, 117},
      {"help (insert)", 114, 118},
      {"f1", 122, 67},
      {"f2", 120, 68},
      {"f3", 99, 69},
      {"f4", 118, 70},
      {"f5", 96, 71},
      {"f6", 97, 72},
      {"f7", 98, 73},
      {"f8", 100, 74},
      {"f9", 101, 75},
      {"f10", 109, 76},
      {"f11", 103, 95},
      {"f12", 111, 96},
      {"f13", 105, 191},
      {"f14", 107, 192},
      {"f15", 113, 193},
      {"f16", 106, 194},
      {"f17", 64, 195},
      {"f18", 79, 196},
      {"f19", 80, 197},
      {"f20", 90, 198},
      {"command (left super)", 55, 133},
      {"right command", 54, 134},
      {"shift", 56, 50},
      {"right shift", 60, 62},
      {"option (left alt)", 58, 64},
      {"right option", 61, 108},
      {"control", 59, 37},
      {"right control", 62, 105},
      {"caps lock", 57, 66},
      {"keypad 0", 82, 90},
      {"keypad 1", 83, 87},
      {"keypad 7", 89, 79},
      {"keypad 8", 91, 80},
      {"keypad 9", 92, 81},
      {"keypad decimal", 65, 91},
      {"keypad multiply", 67, 63},
      {"keypad plus", 69, 86},
      {"keypad minus", 78, 82},
      {"keypad divide", 75, 106},
      {"keypad enter", 76, 104},
      {"keypad equals", 81, 125},
      {"keypad clear (num lock)", 71, 77},
      {"JIS yen", 93, 132},
      {"JIS underscore (ro)", 94, 97},
      {"JIS keypad comma", 95, 103},
      {"JIS eisu (muhenkan)", 102, 102},
      {"JIS kana (henkan)", 104, 100},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(x11KeycodeOfVirtualKey(c.virtualKey), std::optional<unsigned>(c.x11)) << c.what;
    EXPECT_EQ(virtualKeyOfX11Keycode(c.x11), std::optional<std::uint16_t>(c.virtualKey)) << c.what;
    // The evdev code is the X code less 8: "a" is 38 in X and 30 in evdev. The smallest X code in
    // the rows is 9, for escape, so the subtraction stays above zero.
    EXPECT_EQ(evdevOfVirtualKey(c.virtualKey), std::optional<std::uint16_t>(c.x11 - 8)) << c.what;
  }
}

TEST(VirtualKeyTable, EveryKeyReadsBackAsItself) {
  // Two virtual keys on one evdev code would make held keys ambiguous.
  int mapped = 0;
  // The counter is wider than the 16-bit key code on purpose: a std::uint16_t would wrap from
  // 0xFFFF to 0 and the loop would never end.
  for (unsigned vk = 0; vk < 0x10000; ++vk) {
    auto evdev = evdevOfVirtualKey(std::uint16_t(vk));
    if (!evdev) continue;
    ++mapped;
    // The reverse lookup can return one key per evdev code, so if two virtual keys shared a code,
    // at least one of them would fail here.
    EXPECT_EQ(virtualKeyOfEvdev(*evdev), std::optional<std::uint16_t>(vk)) << vk;
  }
  // Unmapped codes are skipped above, so an empty table would pass the loop; this lower bound
  // catches lost entries while leaving room for new ones.
  EXPECT_GE(mapped, 115);
}

// Both directions must answer with an empty optional, for gaps within the range as well as for
// values beyond it.
TEST(VirtualKeyTable, KeysWithoutAPartner) {
  struct Case {
    const char* what;
    std::uint16_t virtualKey;
  } virtualKeys[] = {
      {"fn", 63}, {"never assigned", 52}, {"no key", 0xFFFF}, {"past the table", 200}};
  for (const auto& c : virtualKeys)
    EXPECT_EQ(x11KeycodeOfVirtualKey(c.virtualKey), std::nullopt) << c.what;

  // Keycode 3 is less than the offset of 8, so an unchecked unsigned subtraction would wrap to a
  // huge index. At the other end, 300 less 8 is 292, which must not read past the table either.
  struct X11Case {
    const char* what;
    unsigned keycode;
  } keycodes[] = {{"below the offset", 3},
                  {"print", 107},
                  {"pause", 127},
                  {"scroll lock", 78},
                  {"past 255", 300}};
  for (const auto& c : keycodes)
    EXPECT_EQ(virtualKeyOfX11Keycode(c.keycode), std::nullopt) << c.what;
}

// Two X codes read as one virtual key here: 131 and 102 both give 102, and 130 and 100 both give
// 104. Going the other way, 102 and 104 yield only X codes 102 and 100, as the first test's rows
// require, so the round trip from a virtual key still holds.
TEST(VirtualKeyTable, AppleJapaneseLanguageKeysReadAsEisuAndKana) {
  // The kernel's Hanja and Hangul codes: read as the keys, never posted.
  EXPECT_EQ(virtualKeyOfX11Keycode(123 + 8), std::optional<std::uint16_t>(102));
  EXPECT_EQ(virtualKeyOfX11Keycode(122 + 8), std::optional<std::uint16_t>(104));
}

}  // namespace
}  // namespace lumetto::platform::linux_desktop
