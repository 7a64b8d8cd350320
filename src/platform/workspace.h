// Running applications, as the workspace lists them.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace lumetto::platform {

struct RunningApplication {
  std::optional<std::string> localizedName;
  std::optional<std::string> bundleIdentifier;
  int processIdentifier = 0;
  std::optional<std::string> bundlePath;  // absent for a process without a bundle
  bool active = false;
};

class Workspace {
 public:
  virtual ~Workspace() = default;
  // In the workspace's order.
  virtual std::vector<RunningApplication> runningApplications() const = 0;
  virtual RunningApplication currentApplication() const = 0;
  virtual std::vector<RunningApplication> runningApplicationsWithBundleIdentifier(
      const std::string& bundleIdentifier) const = 0;
  // The full path of an installed application named with or without its extension;
  // nothing when the workspace knows none.
  virtual std::optional<std::string> fullPathForApplication(const std::string& name) const {
    (void)name;
    return std::nullopt;
  }
};

}  // namespace lumetto::platform
