// Console command for the variable store: shows its dictionaries as the user-defaults
// file writes them.
#pragma once

#include "app/console.h"

namespace lumetto::app {

void addStoreConsole(Console& console, platform::sim::SimDesktop& desktop,
                     host::QuenbyAppDelegate& delegate);

}  // namespace lumetto::app
