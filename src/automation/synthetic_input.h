// Key presses, mouse moves and clicks posted as if the user made them.
#pragma once

#include <optional>
#include <string>

#include "host/command_channel.h"
#include "host/value.h"

namespace lumetto::host {
class QuenbyAppDelegate;
}

namespace lumetto::events {
class KeyTables;
}

namespace lumetto::automation {

// How long a press is held, from a script's seconds: what is not a finite number of
// seconds or is negative counts as 0, and no press is held longer than a minute, since
// the whole applet waits meanwhile.
double pressDuration(double seconds);
inline constexpr double kMaxPressSeconds = 60;

class SyntheticInput {
 public:
  SyntheticInput(host::QuenbyAppDelegate& delegate, events::KeyTables& keyTables);

  std::optional<host::Value> handleAppleEvent_postKeyEvent(const host::CommandInput& in);
  std::optional<host::Value> handleAppleEvent_moveMouse(const host::CommandInput& in);
  std::optional<host::Value> handleAppleEvent_mouseClick(const host::CommandInput& in);

  // One press and one release of a mouse button at a point (top-left convention).
  int mouseClick(const std::string& button, std::int32_t clickCount, const std::string& modifiers,
                 float x, float y, double pressSec);

 private:
  host::QuenbyAppDelegate& delegate_;
  events::KeyTables& keyTables_;
};

}  // namespace lumetto::automation
