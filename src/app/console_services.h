// Console commands for shell commands, sounds and user notifications: click a posted
// notification, finish a playing sound, and wait until the shell commands are done.
#pragma once

#include "app/console.h"

namespace lumetto::app {

void addServicesConsole(Console& console, platform::sim::SimDesktop& desktop,
                        host::QuenbyAppDelegate& delegate);

}  // namespace lumetto::app
