// The headless console's status item commands: click, menu, choose, close-menu, and the
// "statusItem" and "openMenu" parts of the state line.
#pragma once

#include <nlohmann/json.hpp>

#include "app/console.h"

namespace lumetto::app {

void addMenusConsole(Console& console, platform::sim::SimDesktop& desktop,
                     host::QuenbyAppDelegate& delegate);

// The JSON forms the console prints.
nlohmann::json menuJson(const menus::Menu& menu);
nlohmann::json statusItemJson(const platform::sim::SimStatusItem& item);

}  // namespace lumetto::app
