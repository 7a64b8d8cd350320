// Console commands for the keyboard, the mouse, activation and the screens: press a
// global hot key, type in the applet, move the mouse, replace the screen list.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "app/console.h"

namespace lumetto::app {

void addInputConsole(Console& console, platform::sim::SimDesktop& desktop,
                     host::QuenbyAppDelegate& delegate);

// A key combination as the console writes it: modifiers and a key joined by "+", the key
// by name ("f5", "space"), by the character it types, or as "code=N".
struct KeyCombination {
  std::uint16_t keyCode = 0;
  bool command = false, shift = false, option = false, control = false;
};
std::optional<KeyCombination> parseKeyCombination(const std::string& text,
                                                  const platform::KeyboardLayout& layout,
                                                  std::string* error);

}  // namespace lumetto::app
