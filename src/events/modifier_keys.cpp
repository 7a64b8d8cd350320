// getModsArray.

#include "events/modifier_keys.h"

namespace lumetto::events {

// Turns the modifier flags, two key states and eight mouse buttons into a list of names, added in
// a fixed order; with nothing held the list is empty.
host::List getModsArray(const platform::InputState& input) {
  namespace m = platform::modifier;
  host::List out;
  // Read once, so the six flag tests below see the same moment.
  std::uint64_t flags = input.modifierFlags();
  if (flags & m::kControl) out.emplace_back("control");
  if (flags & m::kCommand) out.emplace_back("command");
  if (flags & m::kShift) out.emplace_back("shift");
  if (flags & m::kAlternate) out.emplace_back("option");
  if (flags & m::kSecondaryFn) out.emplace_back("fn");
  if (flags & m::kAlphaShift) out.emplace_back("caps");
  if (input.isKeyDown(102)) out.emplace_back("eisuu");
  if (input.isKeyDown(104)) out.emplace_back("kana");
  static const char* const kButtons[] = {"mouseButtonLeft", "mouseButtonRight", "mouseButtonCenter",
                                         "mouseButton4",    "mouseButton5",     "mouseButton6",
                                         "mouseButton7",    "mouseButton8"};
  // Button numbers count from 0 and index kButtons directly, so the bound and the array must
  // change together.
  for (int b = 0; b < 8; ++b)
    if (input.isMouseButtonDown(b)) out.emplace_back(kButtons[b]);
  return out;
}

}  // namespace lumetto::events
