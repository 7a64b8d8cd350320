// The console's commands for the event sources: sleep and wake, notifications, network
// keys, folder changes and inbound requests; and the calendar options of `lumetto run`.
#pragma once

#include <optional>
#include <string>

#include "app/console.h"
#include "host/quenby_app_delegate.h"
#include "platform/sim/sim_desktop.h"

namespace lumetto::app {

void addEventsConsole(Console& console, platform::sim::SimDesktop& desktop,
                      host::QuenbyAppDelegate& delegate);

// The process's time zone, for the calendar and the C library; false for an unknown zone.
bool setProcessTimeZone(const std::string& zone);
// "YYYY-MM-DDTHH:MM:SS" in the process's time zone, or with a final "Z" in UTC.
std::optional<platform::WallTime> parseStartTime(const std::string& text);

}  // namespace lumetto::app
