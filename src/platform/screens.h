// Screens (bottom-left frames, primary first) and the state of mouse and keyboard.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "platform/geometry.h"

namespace lumetto::platform {

struct Screen {
  Rect frame;
  Rect visibleFrame;
  bool operator==(const Screen&) const = default;
};

class Screens {
 public:
  virtual ~Screens() = default;
  virtual std::vector<Screen> screens() const = 0;
  virtual double menuBarHeight() const = 0;
  // Called on the main thread after the screens or their arrangement changed.
  virtual void setParametersChangedHandler(std::function<void()> handler) = 0;
};

// Modifier masks in the system's own event-flag numbers.
namespace modifier {
inline constexpr std::uint64_t kAlphaShift = 0x10000;
inline constexpr std::uint64_t kShift = 0x20000;
inline constexpr std::uint64_t kControl = 0x40000;
inline constexpr std::uint64_t kAlternate = 0x80000;
inline constexpr std::uint64_t kCommand = 0x100000;
inline constexpr std::uint64_t kSecondaryFn = 0x800000;
}  // namespace modifier

class InputState {
 public:
  virtual ~InputState() = default;
  virtual Point mouseLocation() const = 0;  // top-left convention
  virtual std::uint64_t modifierFlags() const = 0;
  virtual bool isKeyDown(std::uint16_t virtualKeyCode) const = 0;
  virtual bool isMouseButtonDown(int button) const = 0;  // 0 left, 1 right, 2 centre, 3...
};

}  // namespace lumetto::platform
