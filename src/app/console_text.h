// Console commands for the text commands' simulated surroundings: the catalogue of
// installed applications that "apppath" looks in, and the custom icons "seticon" gave.
#pragma once

#include "app/console.h"

namespace lumetto::app {

void addTextConsole(Console& console, platform::sim::SimDesktop& desktop,
                    host::QuenbyAppDelegate& delegate);

}  // namespace lumetto::app
