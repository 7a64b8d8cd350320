// Global hot keys, registered with the system so that they fire whichever application is
// in front, and the applet's own key equivalents, which work only while it is active.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace lumetto::platform {

// Hot-key modifier masks in the system's own numbers (not the event-flag masks).
namespace hotkey_modifier {
inline constexpr std::uint32_t kCommand = 0x0100;
inline constexpr std::uint32_t kShift = 0x0200;
inline constexpr std::uint32_t kOption = 0x0800;
inline constexpr std::uint32_t kControl = 0x1000;
}  // namespace hotkey_modifier

using HotKeyId = std::uint32_t;

class HotKeyRegistrar {
 public:
  virtual ~HotKeyRegistrar() = default;
  // Answers false when the system refuses the combination (taken, or not a key it knows).
  virtual bool registerEventHotKey(HotKeyId id, std::uint32_t virtualKeyCode,
                                   std::uint32_t modifiers) = 0;
  virtual void unregisterEventHotKey(HotKeyId id) = 0;
  // Called on the main thread for each press (never for the release) of a registered key.
  virtual void setPressedHandler(std::function<void(HotKeyId)> handler) = 0;
};

// A key equivalent of one of the applet's menu items: the character (one-character UTF-8
// text, function keys in the private-use range) and the event-flag modifier mask.
struct KeyEquivalent {
  std::string character;
  std::uint64_t modifierMask = 0;
  bool operator==(const KeyEquivalent&) const = default;
};

class KeyEquivalents {
 public:
  virtual ~KeyEquivalents() = default;
  // Replaces the applet's key equivalents, in the order in which they are tried; the
  // handler gets the index of the one that was typed.
  virtual void setKeyEquivalents(std::vector<KeyEquivalent> list,
                                 std::function<void(std::size_t index)> typed) = 0;
};

}  // namespace lumetto::platform
