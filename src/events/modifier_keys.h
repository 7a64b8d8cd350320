// The held modifier keys and mouse buttons, as names in the system's fixed order.
#pragma once

#include "host/value.h"
#include "platform/screens.h"

namespace lumetto::events {

host::List getModsArray(const platform::InputState& input);

}  // namespace lumetto::events
