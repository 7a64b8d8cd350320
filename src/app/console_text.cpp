// Console commands for the catalogue of installed applications; the custom file icons
// in the state.

#include "app/console_text.h"

#include <algorithm>

namespace lumetto::app {

// Registers two console commands and one part of the state report. Both commands work directly on
// the simulated workspace's list of applications and answer with the whole list, while the state
// part rebuilds "fileIcons" from the simulated icons whenever it is called. The closures hold
// references to the console, the workspace and the icons, so these must outlive their use.
void addTextConsole(Console& console, platform::sim::SimDesktop& desktop,
                    host::QuenbyAppDelegate&) {
  auto& workspace = desktop.simWorkspace();
  console.addCommand("applications", "applications: the installed applications, as full paths",
                     [&console, &workspace](const std::vector<std::string>&) {
                       console.emit({{"applications", workspace.installedApplications}});
                     });
  console.addCommand("install-app",
                     "install-app PATH: add an application bundle path to the catalogue",
                     [&console, &workspace](const std::vector<std::string>& args) {
                       if (args.size() != 1 || args[0].empty()) {
                         console.emit({{"type", "error"}, {"message", "usage: install-app PATH"}});
                         return;
                       }
                       auto& apps = workspace.installedApplications;
                       // A path already listed is not added again: installing /A.app twice leaves
                       // one entry, and both calls answer with the same list.
                       if (std::find(apps.begin(), apps.end(), args[0]) == apps.end())
                         apps.push_back(args[0]);
                       console.emit({{"applications", apps}});
                     });
  auto& icons = desktop.simFileIcons();
  console.addStatePart([&icons](nlohmann::json& j) {
    // Made an object at once, so that with no custom icons the state shows {} and not null.
    nlohmann::json set = nlohmann::json::object();
    for (const auto& [path, icon] : icons.icons())
      set[path] = {{"source", icon.source}, {"width", icon.width}, {"height", icon.height}};
    j["fileIcons"] = set;
  });
}

}  // namespace lumetto::app
