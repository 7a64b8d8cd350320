// One instance per applet on the real desktop, and `lumetto open`, which hands URLs and
// files to a running applet or starts it with them.
#pragma once

#include <string>
#include <vector>

#include "platform/linux/single_instance.h"

namespace lumetto::app {

// Runs the applet at `bundle` (absolute) on the Linux desktop, unless it runs already:
// then hands the running one `request` and answers 0 at once.
int launchOnLinuxDesktop(const std::string& bundle,
                         const platform::linux_desktop::InstanceRequest& request = {});

// lumetto open [--applet PATH] [--] URL...   lumetto open --applet PATH [--] FILE...
int openCommand(const std::vector<std::string>& args);

}  // namespace lumetto::app
