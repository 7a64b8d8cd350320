// Synthetic keyboard and mouse events that reach applications like real input. Event
// types and flags are the system's own numbers.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/geometry.h"

namespace lumetto::platform {

namespace mouse_event {
inline constexpr int kLeftMouseDown = 1;
inline constexpr int kLeftMouseUp = 2;
inline constexpr int kRightMouseDown = 3;
inline constexpr int kRightMouseUp = 4;
inline constexpr int kMouseMoved = 5;
inline constexpr int kOtherMouseDown = 25;
inline constexpr int kOtherMouseUp = 26;
}  // namespace mouse_event

struct MouseEvent {
  int type = mouse_event::kMouseMoved;
  Point location;  // top-left convention
  int button = 0;  // 0 left, 1 right, 2 middle
  std::int64_t clickState = 0;
  std::uint64_t flags = 0;
};

// Where key events go: one application (by process), or wherever typing would go.
struct KeyboardTarget {
  std::optional<int> processIdentifier;
};

class InputSynthesis {
 public:
  virtual ~InputSynthesis() = default;
  // Each answers false when the platform refuses to post. A backend that cannot address
  // one application posts nothing for an application target that is not frontmost.
  virtual bool postKeyboardEvent(const KeyboardTarget& target, std::uint16_t virtualKeyCode,
                                 bool keyDown) = 0;
  virtual bool postMouseEvent(const MouseEvent& event) = 0;
};

}  // namespace lumetto::platform
