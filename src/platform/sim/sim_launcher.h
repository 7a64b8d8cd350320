// The simulated launcher: records what it was asked to open, and activating a process
// makes it the workspace's active application.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "platform/launcher.h"

namespace lumetto::platform::sim {

class SimWorkspace;

class SimLauncher final : public Launcher {
 public:
  explicit SimLauncher(SimWorkspace& workspace) : workspace_(workspace) {}

  bool openURL(const std::string& url) override;
  bool selectFile(const std::string& path, const std::string& rootFolder) override;
  bool openFile(const std::string& path) override;
  bool launchApplication(const std::string& name) override;
  bool showSearchResults(const std::string& query) override;
  bool activateProcess(int processIdentifier) override;

  struct Request {
    std::string action;  // "openURL", "selectFile", "openFile", "launchApplication", ...
    std::string target;
    bool operator==(const Request&) const = default;
  };
  // Driver: what was asked, in order, including refused requests.
  const std::vector<Request>& requests() const { return requests_; }
  void clearRequests() { requests_.clear(); }
  // Installed applications by name, without extension; running ones count too.
  std::set<std::string> applications;

 private:
  bool record(std::string action, std::string target, bool accepted);

  SimWorkspace& workspace_;
  std::vector<Request> requests_;
};

}  // namespace lumetto::platform::sim
