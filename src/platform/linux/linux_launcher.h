// Opening things for the user through GIO: URLs and files with their default
// applications, applications by their desktop entries, a file shown in the file manager
// (org.freedesktop.FileManager1), a search in the desktop's runner (KRunner) where there
// is one. Only what is named is handed on, as one argument; nothing goes through a shell.
#pragma once

#include <gio/gio.h>

#include <string>

#include "platform/launcher.h"
#include "platform/linux/linux_workspace.h"

namespace lumetto::platform::linux_desktop {

class LinuxLauncher final : public Launcher {
 public:
  // `bus` null: the session bus, connected when first needed.
  explicit LinuxLauncher(LinuxWorkspace& workspace, GDBusConnection* bus = nullptr);
  ~LinuxLauncher() override;
  LinuxLauncher(const LinuxLauncher&) = delete;
  LinuxLauncher& operator=(const LinuxLauncher&) = delete;

  bool openURL(const std::string& url) override;
  // The file manager shows the file selected; without one on the bus, the folder opens.
  bool selectFile(const std::string& path, const std::string& rootFolder) override;
  bool openFile(const std::string& path) override;
  // An application already running comes to the front instead of starting again.
  bool launchApplication(const std::string& name) override;
  // The desktop's runner shows the query where it has one; elsewhere refused.
  bool showSearchResults(const std::string& query) override;
  bool activateProcess(int processIdentifier) override;

 private:
  GDBusConnection* bus();

  LinuxWorkspace& workspace_;
  GDBusConnection* bus_ = nullptr;
  bool busTried_ = false;
};

}  // namespace lumetto::platform::linux_desktop
