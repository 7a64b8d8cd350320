// Key names and characters to virtual key codes and back, and key names to menu key
// equivalents. The two tables read from the keyboard layout are built on first use and
// never again, so they keep the layout that was current then.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "host/value.h"
#include "platform/keyboard_layout.h"

namespace lumetto::events {

inline constexpr std::uint16_t kNoKeyCode = 0xFFFF;

class KeyTables {
 public:
  explicit KeyTables(const platform::KeyboardLayout& layout) : layout_(layout) {}

  // Key names match in any letter case, characters only as the layout types them
  // without modifiers; kNoKeyCode when the text names no key.
  std::uint16_t NSStringToKeyCode(std::string_view text);
  std::optional<std::string> keyCodeToNSString(std::uint16_t keyCode);
  // Any text that is no key name is its own key equivalent.
  std::string keyNameToNSStringForMenuItem(std::string_view text);

  // The tables under the system's names, built when first asked for.
  const std::map<std::string, std::uint16_t>& keyNameToKeyCodeDic();
  const std::map<std::string, std::uint16_t>& NSStringToKeyCodeDic();
  const std::map<std::uint16_t, std::string>& keyCodeToNSStringDic();
  const std::map<std::string, std::string>& keyNameToNSStringDic();

 private:
  void buildLayoutTables();

  const platform::KeyboardLayout& layout_;
  std::optional<std::map<std::string, std::uint16_t>> keyNameToKeyCode_;
  std::optional<std::map<std::string, std::uint16_t>> stringToKeyCode_;
  std::optional<std::map<std::uint16_t, std::string>> keyCodeToString_;
  std::optional<std::map<std::string, std::string>> keyNameToString_;
};

// A key text given by the script: a text as it is, a whole number as its digits (so
// keychar 1 means the 1 key); nothing for any other value.
std::optional<std::string> keyTextOf(const host::Value& v);

}  // namespace lumetto::events
