// Simulated input state, synthetic events and activation.

#include "platform/sim/sim_input.h"

#include <algorithm>

#include "platform/screens.h"
#include "platform/sim/sim_desktop.h"

namespace lumetto::platform::sim {

// Applies synthetic key and mouse events to the simulated input state, and decides which
// application is active. Each event goes through accept, which stamps, vets and logs it; only then
// does it change the keys, buttons, flags or pointer that SimInput answers from. Activation lives
// as a mark on the workspace's entries, and the process that was active before the applet is
// remembered so that deactivate can hand back to it.
bool SimInput::isKeyDown(std::uint16_t code) const {
  return std::find(keysDown.begin(), keysDown.end(), code) != keysDown.end();
}

bool SimInput::isMouseButtonDown(int button) const {
  return std::find(buttonsDown.begin(), buttonsDown.end(), button) != buttonsDown.end();
}

static std::uint64_t modifierFlagOfKey(std::uint16_t code) {
  switch (code) {
    case 54:
    case 55:
      return modifier::kCommand;
    case 56:
    case 60:
      return modifier::kShift;
    case 58:
    case 61:
      return modifier::kAlternate;
    case 59:
    case 62:
      return modifier::kControl;
    case 63:
      return modifier::kSecondaryFn;
    default:
      return 0;
  }
}

bool SimInputSynthesis::accept(PostedEvent e) {
  // Stamped first, so refuse sees the time as well.
  e.monotonicSeconds = clock_.monotonic().count();
  if (refuse && refuse(e)) return false;
  posted_.push_back(e);
  return true;
}

bool SimInputSynthesis::postKeyboardEvent(const KeyboardTarget& target, std::uint16_t code,
                                          bool keyDown) {
  PostedEvent e;
  e.kind = PostedEvent::Kind::Key;
  e.keyCode = code;
  e.keyDown = keyDown;
  // Only logged: the key counts as held whichever process it was sent to.
  e.targetProcess = target.processIdentifier;
  if (!accept(e)) return false;
  auto& keys = input_.keysDown;
  // Erasing first keeps each code in the list once, so a single release ends repeated presses.
  std::erase(keys, code);
  if (keyDown) keys.push_back(code);
  if (std::uint64_t flag = modifierFlagOfKey(code)) {
    // Two keys can share a flag. With 56 and 60 both down, releasing 56 leaves 60 in the list, so
    // Shift stays set until that goes up too.
    bool held = std::any_of(keys.begin(), keys.end(),
                            [flag](std::uint16_t k) { return modifierFlagOfKey(k) == flag; });
    input_.flags = held ? (input_.flags | flag) : (input_.flags & ~flag);
  }
  return true;
}

bool SimInputSynthesis::postMouseEvent(const MouseEvent& event) {
  PostedEvent e;
  e.kind = PostedEvent::Kind::Mouse;
  e.mouse = event;
  if (!accept(e)) return false;
  input_.mouse = event.location;
  auto& buttons = input_.buttonsDown;
  switch (event.type) {
    case mouse_event::kLeftMouseDown:
    case mouse_event::kRightMouseDown:
    case mouse_event::kOtherMouseDown:
      std::erase(buttons, event.button);
      buttons.push_back(event.button);
      break;
    case mouse_event::kLeftMouseUp:
    case mouse_event::kRightMouseUp:
    case mouse_event::kOtherMouseUp:
      std::erase(buttons, event.button);
      break;
    default:
      break;
  }
  return true;
}

bool SimApplicationControl::isActive() const {
  // The entry in apps decides; the copy in self counts only when the applet is not listed.
  for (const auto& a : workspace_.apps)
    if (a.processIdentifier == workspace_.self.processIdentifier) return a.active;
  return workspace_.self.active;
}

void SimApplicationControl::setActiveProcess(std::optional<int> pid) {
  // No pid clears every mark. The applet's copy in self is updated too, to keep both in step.
  for (auto& a : workspace_.apps) a.active = pid && a.processIdentifier == *pid;
  workspace_.self.active = pid && workspace_.self.processIdentifier == *pid;
}

void SimApplicationControl::activateIgnoringOtherApps(bool ignoringOtherApps) {
  if (isActive()) return;
  std::optional<int> other;
  for (const auto& a : workspace_.apps)
    if (a.active) other = a.processIdentifier;
  if (other && !ignoringOtherApps) return;
  // Empty when nothing was active, which leaves the choice to the search in deactivate.
  previous_ = other;
  setActiveProcess(workspace_.self.processIdentifier);
}

void SimApplicationControl::deactivate() {
  if (!isActive()) return;
  std::optional<int> next = previous_;
  // With only the starting applications this picks the editor, 501. If the applet is alone, next
  // stays empty and nothing is active.
  if (!next)
    for (const auto& a : workspace_.apps)
      if (a.processIdentifier != workspace_.self.processIdentifier) {
        next = a.processIdentifier;
        break;
      }
  previous_.reset();
  setActiveProcess(next);
}

void SimApplicationControl::activateOther(int processIdentifier) {
  // Forgotten so that a later deactivate does not return to an application from before this
  // switch.
  previous_.reset();
  setActiveProcess(processIdentifier ? std::optional<int>(processIdentifier) : std::nullopt);
}

}  // namespace lumetto::platform::sim
