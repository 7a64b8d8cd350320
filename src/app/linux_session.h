// Running an applet on the real Linux desktop: its item in the panel's tray.
#pragma once

#include <string>

namespace lumetto::app {

// Whether this session has a tray to show the applet in.
bool linuxDesktopAvailable();

// Runs the applet at `bundle` (an absolute path) until it quits; the exit status.
int runOnLinuxDesktop(const std::string& bundle);

}  // namespace lumetto::app
