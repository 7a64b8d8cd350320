// The simulated launcher.

#include "platform/sim/sim_launcher.h"

#include <filesystem>

#include "platform/sim/sim_desktop.h"

namespace lumetto::platform::sim {

namespace {
// The error-code overload makes a failed lookup answer false instead of throwing.
bool exists(const std::string& path) {
  std::error_code ec;
  return !path.empty() && std::filesystem::exists(path, ec);
}

std::string withoutAppExtension(std::string name) {
  constexpr std::string_view ext = ".app";
  // The strict comparison leaves a name that is just ".app" whole, while "Notes.app" becomes
  // "Notes".
  if (name.size() > ext.size() && name.compare(name.size() - ext.size(), ext.size(), ext) == 0)
    name.resize(name.size() - ext.size());
  return name;
}
}  // namespace

// The request is stored whatever the verdict, so callers work out acceptance first and pass it
// through here.
bool SimLauncher::record(std::string action, std::string target, bool accepted) {
  requests_.push_back({std::move(action), std::move(target)});
  return accepted;
}

bool SimLauncher::openURL(const std::string& url) {
  // Any URL with a scheme has a handler on the simulated desktop.
  auto colon = url.find(':');
  // At least one character must precede the colon: "a:b" is accepted, ":b" is refused.
  return record("openURL", url, colon != std::string::npos && colon > 0);
}

bool SimLauncher::selectFile(const std::string& path, const std::string& rootFolder) {
  // Both paths must exist, but only the file's path is recorded.
  return record("selectFile", path, exists(path) && exists(rootFolder));
}

bool SimLauncher::openFile(const std::string& path) {
  return record("openFile", path, exists(path));
}

bool SimLauncher::launchApplication(const std::string& name) {
  std::string bare = withoutAppExtension(name);
  bool known = applications.count(bare) > 0;
  // A running application is known even if it is not in the installed set. The request keeps the
  // name as given, with any extension.
  for (const auto& app : workspace_.apps) known = known || app.localizedName == bare;
  return record("launchApplication", name, known);
}

bool SimLauncher::showSearchResults(const std::string& query) {
  return record("showSearchResults", query, true);
}

bool SimLauncher::activateProcess(int processIdentifier) {
  bool found = false;
  for (auto& app : workspace_.apps) found = found || app.processIdentifier == processIdentifier;
  // The active marks change only when the process was found, so an unknown identifier leaves the
  // active application as it was.
  if (found)
    for (auto& app : workspace_.apps) app.active = app.processIdentifier == processIdentifier;
  return record("activateProcess", std::to_string(processIdentifier), found);
}

}  // namespace lumetto::platform::sim
