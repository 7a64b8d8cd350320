// The current keyboard layout: which character a key types.
#pragma once

#include <cstdint>
#include <optional>

namespace lumetto::platform {

class KeyboardLayout {
 public:
  virtual ~KeyboardLayout() = default;
  // The UTF-16 unit that the key (a virtual key code) types when pressed alone: key down,
  // no modifiers, no dead key pending. Nothing for a key that types nothing, and for a
  // dead key, which only types with the key after it.
  virtual std::optional<char16_t> translateKeyCode(std::uint16_t virtualKeyCode) const = 0;
};

}  // namespace lumetto::platform
