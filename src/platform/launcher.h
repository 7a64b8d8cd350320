// Opening things for the user: URLs, files, applications, a desktop search. Each answers
// whether the desktop accepted the request.
#pragma once

#include <string>

namespace lumetto::platform {

class Launcher {
 public:
  virtual ~Launcher() = default;
  virtual bool openURL(const std::string& url) = 0;
  // Shows the file selected in the file manager, in the folder `rootFolder`.
  virtual bool selectFile(const std::string& path, const std::string& rootFolder) = 0;
  virtual bool openFile(const std::string& path) = 0;
  virtual bool launchApplication(const std::string& name) = 0;
  virtual bool showSearchResults(const std::string& query) = 0;
  // Brings the process's windows to the front.
  virtual bool activateProcess(int processIdentifier) = 0;
};

}  // namespace lumetto::platform
