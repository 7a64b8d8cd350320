// The pointer, held keys and buttons as the X server has them, and synthetic input through
// its XTEST extension. Points are in the top-left convention with the origin at the top left
// of the primary monitor.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <set>

#include "platform/input_synthesis.h"
#include "platform/linux/x11_connection.h"
#include "platform/screens.h"

namespace lumetto::platform::linux_desktop {

// The process that owns the active window, as the window manager announces it
// (_NET_ACTIVE_WINDOW and that window's _NET_WM_PID); nothing without a window manager
// that says.
std::optional<int> activeWindowProcessIdentifier(X11Connection& connection);

// Event flags of an X modifier state: Super is command, Alt (Mod1) option, Lock caps lock.
std::uint64_t modifierFlagsOfX11State(unsigned state);

class X11InputState final : public InputState {
 public:
  explicit X11InputState(X11Connection& connection) : x_(connection) {}
  Point mouseLocation() const override;
  std::uint64_t modifierFlags() const override;
  bool isKeyDown(std::uint16_t virtualKeyCode) const override;
  // Left, right and middle; the core protocol does not report the further buttons.
  bool isMouseButtonDown(int button) const override;

 private:
  X11Connection& x_;
};

// Keys go wherever the X server sends typing; a key meant for one process is posted only
// while that process owns the active window. What this object pressed it also releases
// when it goes, so no key or button stays down in the server.
class XTestInputSynthesis final : public InputSynthesis {
 public:
  XTestInputSynthesis(X11Connection& connection,
                      std::function<std::optional<int>()> frontmostProcessIdentifier);
  ~XTestInputSynthesis() override;
  XTestInputSynthesis(const XTestInputSynthesis&) = delete;
  XTestInputSynthesis& operator=(const XTestInputSynthesis&) = delete;

  bool postKeyboardEvent(const KeyboardTarget& target, std::uint16_t virtualKeyCode,
                         bool keyDown) override;
  // A press with modifier flags holds the modifier keys around the press only.
  bool postMouseEvent(const MouseEvent& event) override;

  bool available() const { return available_; }

 private:
  bool fakeKey(unsigned keycode, bool down);
  bool fakeButton(unsigned button, bool down);
  bool fakeMotion(Point location);

  X11Connection& x_;
  std::function<std::optional<int>()> frontmost_;
  bool available_ = false;
  std::set<unsigned> keysDown_;     // X key codes
  std::set<unsigned> buttonsDown_;  // X buttons
};

}  // namespace lumetto::platform::linux_desktop
