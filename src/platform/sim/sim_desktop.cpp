// The simulated desktop's objects.

#include "platform/sim/sim_desktop.h"

#include <unistd.h>
#include <algorithm>

namespace lumetto::platform::sim {

// Builds the simulated desktop's starting state and does the work of its log, workspace lookups
// and sleep. The constructor fills in one screen and two running applications, an active editor
// and the applet itself; the lookups then walk the workspace's lists in order. Sleeping posts one
// notification before the loop sleeps and hands it the other to run on waking.
void SimSystemLog::log(std::string_view line) {
  // Stored before it is echoed, so an echo that reads lines() already finds this line.
  lines_.emplace_back(line);
  if (echo) echo(line);
}

std::vector<RunningApplication> SimWorkspace::runningApplicationsWithBundleIdentifier(
    const std::string& bundleIdentifier) const {
  std::vector<RunningApplication> out;
  for (const auto& a : apps)
    if (a.bundleIdentifier && *a.bundleIdentifier == bundleIdentifier) out.push_back(a);
  return out;
}

std::optional<std::string> SimWorkspace::fullPathForApplication(const std::string& name) const {
  if (name.empty()) return std::nullopt;
  for (const auto& path : installedApplications) {
    std::string file = path.substr(path.find_last_of('/') + 1);
    // "/Applications/TextEdit.app" gives the file "TextEdit.app" and the stem "TextEdit", and
    // either finds it. A path without a slash is taken whole, as npos + 1 wraps to 0.
    std::string stem = file.size() > 4 && file.compare(file.size() - 4, 4, ".app") == 0
                           ? file.substr(0, file.size() - 4)
                           : file;
    if (name == file || name == stem) return path;
  }
  return std::nullopt;
}

SimDesktop::SimDesktop(SimOptions options)
    : clock_(options.virtualClock, options.start), loop_(clock_), app_(loop_) {
  // One 1440 x 900 screen with the menu bar at its top.
  screens_.list.push_back(Screen{{0, 0, 1440, 900}, {0, 0, 1440, 900 - screens_.menuBar}});
  RunningApplication editor;
  editor.localizedName = "Editor";
  editor.bundleIdentifier = "org.lumetto.sim.Editor";
  editor.processIdentifier = 501;
  editor.bundlePath = "/usr/share/lumetto/sim/Editor.app";
  editor.active = true;
  workspace_.apps.push_back(editor);

  RunningApplication self;
  self.localizedName = options.appletName;
  // Left unset when empty, so that a lookup for an empty identifier does not find the applet.
  if (!options.appletBundleIdentifier.empty())
    self.bundleIdentifier = options.appletBundleIdentifier;
  self.processIdentifier = int(::getpid());
  if (!options.appletBundlePath.empty()) self.bundlePath = options.appletBundlePath;
  // The applet is stored twice, as separate copies: changing one leaves the other as it was.
  workspace_.self = self;
  workspace_.apps.push_back(self);
}

void SimDesktop::sleepAndWake(double seconds) {
  // The workspace itself posts these: their object is no text or number.
  workspaceCenter_.post(
      Notification{"NSWorkspaceWillSleepNotification", std::nullopt, host::Record{}, std::nullopt});
  loop_.sleepAndWake(Seconds(seconds), [this] {
    workspaceCenter_.post(
        Notification{"NSWorkspaceDidWakeNotification", std::nullopt, host::Record{}, std::nullopt});
  });
}

}  // namespace lumetto::platform::sim
