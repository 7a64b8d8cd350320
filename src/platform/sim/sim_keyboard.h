// The simulated keyboard: switchable layouts, a hot-key registrar that can refuse a
// combination, and the applet's key equivalents, with driver calls to press a hot key and
// to type in the applet.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/hot_keys.h"
#include "platform/keyboard_layout.h"
#include "platform/sim/sim_input.h"

namespace lumetto::platform::sim {

class SimKeyboardLayout final : public KeyboardLayout {
 public:
  enum class Layout { US, JIS, German };

  std::optional<char16_t> translateKeyCode(std::uint16_t virtualKeyCode) const override;

  void setLayout(Layout layout) { layout_ = layout; }
  Layout layout() const { return layout_; }
  // "us", "jis" or "german"; false for another name.
  bool setLayout(const std::string& name);
  std::string layoutName() const;

 private:
  Layout layout_ = Layout::US;
};

// The character a key event carries without its modifiers, as applications see it:
// function and arrow keys in the private-use range, the rest from the layout.
std::string charactersIgnoringModifiers(const SimKeyboardLayout& layout, std::uint16_t keyCode);

class SimHotKeyRegistrar final : public HotKeyRegistrar {
 public:
  struct Registration {
    HotKeyId id;
    std::uint32_t keyCode;
    std::uint32_t modifiers;
  };

  bool registerEventHotKey(HotKeyId id, std::uint32_t virtualKeyCode,
                           std::uint32_t modifiers) override;
  void unregisterEventHotKey(HotKeyId id) override;
  void setPressedHandler(std::function<void(HotKeyId)> handler) override {
    pressed_ = std::move(handler);
  }

  // Driver: a combination the system refuses (as if another application held it).
  void refuse(std::uint32_t keyCode, std::uint32_t modifiers) {
    refused_.insert({keyCode, modifiers});
  }
  // Driver: the user presses the combination; answers whether a hot key fired. Of two
  // registrations of one combination the older one fires.
  bool press(std::uint32_t keyCode, std::uint32_t modifiers);
  const std::vector<Registration>& registrations() const { return registered_; }

 private:
  std::vector<Registration> registered_;
  std::set<std::pair<std::uint32_t, std::uint32_t>> refused_;
  std::function<void(HotKeyId)> pressed_;
};

class SimKeyEquivalents final : public KeyEquivalents {
 public:
  void setKeyEquivalents(std::vector<KeyEquivalent> list,
                         std::function<void(std::size_t index)> typed) override;

  // Driver: a key typed while the applet is active, with event-flag modifiers; answers
  // whether a key equivalent took it. Letters match in either case, an upper-case
  // equivalent asking for shift; return and newline are one key.
  bool type(const std::string& characters, std::uint64_t modifierFlags);
  // The index of the key equivalent that would take the key, without typing it.
  std::optional<std::size_t> match(const std::string& characters,
                                   std::uint64_t modifierFlags) const;
  const std::vector<KeyEquivalent>& list() const { return list_; }

 private:
  std::vector<KeyEquivalent> list_;
  std::function<void(std::size_t)> typed_;
};

// Driver: the user presses a key with hot-key modifiers held (the modifier flags show
// while the press is handled); answers whether a hot key fired.
bool pressHotKey(SimHotKeyRegistrar& registrar, SimInput& input, std::uint32_t keyCode,
                 std::uint32_t hotKeyModifiers);
// Driver: the user types a key with event-flag modifiers held while the applet is active
// (`active`); answers whether one of the applet's key equivalents took it.
bool typeInApplet(SimKeyEquivalents& equivalents, const SimKeyboardLayout& layout, SimInput& input,
                  bool active, std::uint16_t keyCode, std::uint64_t modifierFlags);
// Event-flag modifiers of hot-key modifiers.
std::uint64_t modifierFlagsOfHotKeyModifiers(std::uint32_t hotKeyModifiers);

}  // namespace lumetto::platform::sim
