// The simulated mouse and keyboard state, and the synthetic events posted to it, kept in
// a log in the system's own event numbers.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "platform/application_control.h"
#include "platform/input_synthesis.h"
#include "platform/screens.h"

namespace lumetto::platform::sim {

class SimWorkspace;

class SimInput final : public InputState {
 public:
  Point mouseLocation() const override { return mouse; }
  std::uint64_t modifierFlags() const override { return flags; }
  bool isKeyDown(std::uint16_t code) const override;
  bool isMouseButtonDown(int button) const override;

  Point mouse;
  std::uint64_t flags = 0;
  std::vector<std::uint16_t> keysDown;
  std::vector<int> buttonsDown;
};

struct PostedEvent {
  enum class Kind { Key, Mouse } kind = Kind::Key;
  // Key events.
  std::uint16_t keyCode = 0;
  bool keyDown = false;
  std::optional<int> targetProcess;  // none: wherever typing goes
  // Mouse events.
  MouseEvent mouse;
  double monotonicSeconds = 0;  // when it was posted
};

class SimClock;

// Posted events change the simulated state as real ones would: keys and buttons are held
// until released, modifier keys set their flags, mouse events move the pointer.
class SimInputSynthesis final : public InputSynthesis {
 public:
  SimInputSynthesis(SimInput& input, const SimClock& clock) : input_(input), clock_(clock) {}
  bool postKeyboardEvent(const KeyboardTarget& target, std::uint16_t virtualKeyCode,
                         bool keyDown) override;
  bool postMouseEvent(const MouseEvent& event) override;

  // Driver: a refused event is neither posted nor logged.
  std::function<bool(const PostedEvent&)> refuse;
  const std::vector<PostedEvent>& posted() const { return posted_; }
  void clearPosted() { posted_.clear(); }

 private:
  bool accept(PostedEvent e);

  SimInput& input_;
  const SimClock& clock_;
  std::vector<PostedEvent> posted_;
};

class SimApplicationControl final : public ApplicationControl {
 public:
  explicit SimApplicationControl(SimWorkspace& workspace) : workspace_(workspace) {}
  void setActivationPolicy(ActivationPolicy policy) override { policy_ = policy; }
  ActivationPolicy activationPolicy() const override { return policy_; }
  void activateIgnoringOtherApps(bool ignoringOtherApps) override;
  void deactivate() override;
  bool isActive() const override;

  // Driver: make another running application (by process) the active one; 0 makes none.
  void activateOther(int processIdentifier);

 private:
  void setActiveProcess(std::optional<int> pid);

  SimWorkspace& workspace_;
  ActivationPolicy policy_ = ActivationPolicy::Regular;
  std::optional<int> previous_;
};

}  // namespace lumetto::platform::sim
