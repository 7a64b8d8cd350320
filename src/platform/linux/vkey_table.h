// The system's virtual key codes, which scripts use, and the Linux kernel's (evdev) key
// codes; an X server's key code is the evdev code plus 8.
#pragma once

#include <cstdint>
#include <optional>

namespace lumetto::platform::linux_desktop {

inline constexpr unsigned kX11KeycodeOffset = 8;

// Nothing for a virtual key code that no key of a PC keyboard has (the Fn key, codes
// never assigned).
std::optional<std::uint16_t> evdevOfVirtualKey(std::uint16_t virtualKeyCode);
// Nothing for a key the system's keyboards do not have (Print, Pause, media keys ...).
std::optional<std::uint16_t> virtualKeyOfEvdev(std::uint16_t evdevCode);

// The same through the X server's numbering; X key codes run from 8 to 255.
std::optional<unsigned> x11KeycodeOfVirtualKey(std::uint16_t virtualKeyCode);
std::optional<std::uint16_t> virtualKeyOfX11Keycode(unsigned keycode);

}  // namespace lumetto::platform::linux_desktop
