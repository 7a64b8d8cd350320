// The four key tables.

#include "events/key_tables.h"

#include <charconv>
#include <cmath>

namespace lumetto::events {

namespace {

// One UTF-16 unit as UTF-8; a lone surrogate cannot stand alone and is replaced.
std::string unitText(char16_t u) {
  return host::utf8Character(u);
}

}  // namespace

// Built on the first call and then kept. The keys must be lower case, since NSStringToKeyCode
// lower-cases the text before looking here.
const std::map<std::string, std::uint16_t>& KeyTables::keyNameToKeyCodeDic() {
  if (!keyNameToKeyCode_) {
    // The punctuation rows name the keys by what they type on a Japanese keyboard.
    // clang-format off
    keyNameToKeyCode_ = std::map<std::string, std::uint16_t>{
        {"tab", 48}, {"space", 49}, {"delete", 51}, {"esc", 53}, {"return", 36}, {"keypad enter", 76},
        {"home", 115}, {"end", 119}, {"pageup", 116}, {"pagedown", 121}, {"help", 114},
        {"left", 123}, {"right", 124}, {"down", 125}, {"up", 126},
        {"f1", 122}, {"f2", 120}, {"f3", 99}, {"f4", 118}, {"f5", 96}, {"f6", 97}, {"f7", 98},
        {"f8", 100}, {"f9", 101}, {"f10", 109},
        {"f11", 103}, {"f12", 111}, {"f13", 105}, {"f14", 107}, {"f15", 113}, {"f16", 106},
        {"f17", 64}, {"f18", 79}, {"f19", 80},
        {"-", 27}, {"^", 24}, {"\u00A5", 93}, {"\\", 93}, {"@", 33}, {"[", 30}, {";", 41},
        {":", 39}, {"]", 42},
        {",", 43}, {".", 47}, {"/", 44}, {"_", 94},
    };
    // clang-format on
  }
  return *keyNameToKeyCode_;
}

// Fills the two layout tables in one pass, so testing one of them is enough to know that both
// exist.
void KeyTables::buildLayoutTables() {
  if (stringToKeyCode_) return;
  stringToKeyCode_.emplace();
  keyCodeToString_.emplace();
  // Later codes overwrite earlier ones: a character typed by two keys maps to the higher.
  for (std::uint16_t code = 0; code <= 128; ++code) {
    auto unit = layout_.translateKeyCode(code);
    // Codes for which the layout gives no character are absent from both tables, which is why
    // keyCodeToNSString can return nothing.
    if (!unit) continue;
    std::string text = unitText(*unit);
    (*stringToKeyCode_)[text] = code;
    (*keyCodeToString_)[code] = text;
  }
}

const std::map<std::string, std::uint16_t>& KeyTables::NSStringToKeyCodeDic() {
  buildLayoutTables();
  return *stringToKeyCode_;
}

const std::map<std::uint16_t, std::string>& KeyTables::keyCodeToNSStringDic() {
  buildLayoutTables();
  return *keyCodeToString_;
}

// Maps key names to the characters a menu item takes as its key equivalent. Arrow, paging and
// function keys have no ordinary character and use AppKit's private-use code points.
const std::map<std::string, std::string>& KeyTables::keyNameToNSStringDic() {
  if (!keyNameToString_) {
    std::map<std::string, std::string> t{
        {"backspace", unitText(0x0008)}, {"delete", unitText(0x007F)},
        {"space", unitText(0x0020)},     {"esc", unitText(0x001B)},
        {"escape", unitText(0x001B)},    {"return", unitText(0x000A)},
        {"enter", unitText(0x0003)},     {"tab", unitText(0x0009)},
        {"help", unitText(0xF746)},      {"up", unitText(0xF700)},
        {"down", unitText(0xF701)},      {"left", unitText(0xF702)},
        {"right", unitText(0xF703)},     {"home", unitText(0xF729)},
        {"end", unitText(0xF72B)},       {"pageup", unitText(0xF72C)},
        {"pagedown", unitText(0xF72D)},
    };
    // The function keys are consecutive: f1 is 0xF704 and f18 is 0xF704 + 17 = 0xF715.
    for (int f = 1; f <= 18; ++f) t["f" + std::to_string(f)] = unitText(char16_t(0xF704 + f - 1));
    keyNameToString_ = std::move(t);
  }
  return *keyNameToString_;
}

std::uint16_t KeyTables::NSStringToKeyCode(std::string_view text) {
  const auto& byChar = NSStringToKeyCodeDic();
  const auto& byName = keyNameToKeyCodeDic();
  // Names come before the layout's characters, so "-" gives 27 whatever the current layout types
  // with that key. Names match in any letter case.
  if (auto it = byName.find(host::lowercase(text)); it != byName.end()) return it->second;
  // Characters are looked up with their case unchanged, so "A" is found only if the layout table
  // holds a capital A.
  if (auto it = byChar.find(std::string(text)); it != byChar.end()) return it->second;
  return kNoKeyCode;
}

std::optional<std::string> KeyTables::keyCodeToNSString(std::uint16_t keyCode) {
  const auto& t = keyCodeToNSStringDic();
  if (auto it = t.find(keyCode); it != t.end()) return it->second;
  return std::nullopt;
}

// Never fails: "F1" becomes the character 0xF704, and a text that is no key name, such as "s",
// comes back as it is.
std::string KeyTables::keyNameToNSStringForMenuItem(std::string_view text) {
  const auto& t = keyNameToNSStringDic();
  if (auto it = t.find(host::lowercase(text)); it != t.end()) return it->second;
  return std::string(text);
}

// Gives the text under which names and keys are compared. Texts pass unchanged and whole numbers
// become decimal digits, so 5 and 5.0 both give "5"; 5.5, infinities and other kinds of value give
// nothing.
std::optional<std::string> keyTextOf(const host::Value& v) {
  if (const std::string* t = v.text()) return *t;
  if (const host::Number* n = v.number()) {
    // Without this test a boolean would turn into the name "0" or "1".
    if (n->kind == host::NumberKind::Boolean) return std::nullopt;
    double d = n->asDouble();
    // The bound keeps the cast below within 64 bits, where a larger double would be undefined
    // behaviour, and within the range in which a double holds whole numbers exactly.
    if (!std::isfinite(d) || d != std::trunc(d) || std::fabs(d) > 1e15) return std::nullopt;
    char buf[32];
    // At most 16 digits and a sign are written, so the buffer always suffices and the error code
    // needs no check.
    auto r = std::to_chars(buf, buf + sizeof buf, std::int64_t(d));
    return std::string(buf, r.ptr);
  }
  return std::nullopt;
}

}  // namespace lumetto::events
